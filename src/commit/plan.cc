/*
 * Turns a diff into an ordered list of host operations and writes that list as a little-endian
 * record with a checksum at the end. validate_commit_request must succeed before
 * CommitPlan::build, which treats a missing write precondition as fatal. The build emits
 * quarantines first, then directory creations, then installs and mode changes in diff order, with
 * slots numbered across quarantines and installs together. encode sums the exact size before it
 * writes, so the size helpers, the put functions and the decoder have to change together.
 */
#include "commit/plan.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/fatal.h"
#include "base/result.h"
#include "commit/checksum.h"

namespace jeq::commit {

using vfs::NodeKind;
using vfs::NodeObservation;
using vfs::VPath;
using Kind = PlanError::Kind;

namespace {

size_t depth(const VPath& p) {
  if (p.is_root()) return 0;
  return static_cast<size_t>(std::count(p.view().begin(), p.view().end(), '/')) + 1;
}

bool is_dir(const std::optional<NodeObservation>& o) { return o && o->kind == NodeKind::Directory; }

// A precondition may hold a host stamp where the diff holds a content digest. The two cannot be
// compared, so equal kind, size and mode are enough for that pairing. The reverse pairing does not
// agree.
bool precondition_agrees(const std::optional<NodeObservation>& pre, const std::optional<NodeObservation>& before) {
  if (!pre && !before) return true;
  if (!pre || !before) return false;
  if (*pre == *before) return true;
  return pre->kind == before->kind && pre->size == before->size && pre->mode == before->mode &&
         std::holds_alternative<vfs::FileStamp>(pre->content) &&
         std::holds_alternative<vfs::ContentDigest>(before->content);
}

// `earlier` is the root, equal to `p` or a proper ancestor of it.
bool covers(const VPath& earlier, const VPath& p) {
  if (earlier.is_root() || earlier == p) return true;
  const auto& a = earlier.text();
  const auto& b = p.text();
  // The slash test keeps siblings apart: "a" covers "a/b" but not "ab", whose second byte is not a
  // slash.
  return b.size() > a.size() && b.compare(0, a.size(), a) == 0 && b[a.size()] == '/';
}

// Writes into a buffer sized beforehand, so encoding never reallocates.
class Writer {
 public:
  explicit Writer(uint8_t* p) : p_(p) {}
  void u8(uint8_t v) { *p_++ = v; }
  template <class U>
  void le(U v) {
    // Lowest byte first, whatever the host's byte order: a 16-bit 0x0102 becomes 02 01.
    for (size_t i = 0; i < sizeof(U); ++i) *p_++ = static_cast<uint8_t>(v >> (8 * i));
  }
  void bytes(const void* d, size_t n) {
    std::memcpy(p_, d, n);
    p_ += n;
  }
  uint8_t* pos() const { return p_; }

 private:
  uint8_t* p_;
};

// Must match put_node byte for byte. The fixed 14 bytes are kind 1, size 8, mode 4 and content tag
// 1. A digest adds 32; a stamp adds 46, or 62 with a ctime, which takes 16.
size_t node_size(const NodeObservation& n) {
  size_t s = 14;
  if (std::holds_alternative<vfs::ContentDigest>(n.content)) s += 32;
  if (const auto* st = std::get_if<vfs::FileStamp>(&n.content)) s += st->ctime_ns ? 62 : 46;
  return s;
}

void put_stamp(Writer& w, const vfs::FileStamp& s) {
  w.u8(static_cast<uint8_t>(s.kind) + 1);
  w.le<uint64_t>(s.size);
  w.le<uint32_t>(s.mode);
  // Times are signed. The cast keeps their two's complement bits and the decoder casts them back,
  // so negative values survive.
  w.le<unsigned __int128>(static_cast<unsigned __int128>(s.mtime_ns));
  w.u8(s.ctime_ns ? 1 : 0);
  if (s.ctime_ns) w.le<unsigned __int128>(static_cast<unsigned __int128>(*s.ctime_ns));
  w.le<uint64_t>(s.file_id.high);
  w.le<uint64_t>(s.file_id.low);
}

void put_node(Writer& w, const NodeObservation& n) {
  w.u8(static_cast<uint8_t>(n.kind) + 1);
  w.le<uint64_t>(n.size);
  w.le<uint32_t>(n.mode);
  if (const auto* d = std::get_if<vfs::ContentDigest>(&n.content)) {
    w.u8(1);
    w.bytes(d->data(), d->size());
  } else if (const auto* s = std::get_if<vfs::FileStamp>(&n.content)) {
    w.u8(2);
    put_stamp(w, *s);
  } else {
    w.u8(0);
  }
}

void put_path(Writer& w, const VPath& p) {
  w.le<uint32_t>(static_cast<uint32_t>(p.text().size()));
  w.bytes(p.text().data(), p.text().size());
}

// put_path stores the length in 32 bits. encode runs this check first, because the cast there
// would cut off a larger length.
Result<void, PlanError> check_path(const VPath& p) {
  if (p.text().size() > std::numeric_limits<uint32_t>::max()) {
    return err(PlanError::path_too_long(p, std::numeric_limits<uint32_t>::max()));
  }
  return {};
}

}  // namespace

// Puts an ancestor ahead of whatever lies beneath it, which build needs both to drop covered
// quarantines and to create parents before children. "b" at depth 1 sorts before "a/c" at depth 2.
bool path_order_less(const VPath& a, const VPath& b) {
  size_t da = depth(a), db = depth(b);
  if (da != db) return da < db;
  return a < b;
}

vfs::Digest plan_checksum(ByteView body) {
  static constexpr char kPrefix[] = "jeq\0commit-plan-v1";  // plus the terminating zero byte
  // The explicit length keeps the embedded and the final zero byte, 19 bytes in all. Built from
  // the pointer alone, the view would end after "jeq".
  return record_checksum(std::string_view(kPrefix, sizeof kPrefix), body, true);
}

Result<void, PlanError> validate_commit_request(const vfs::CanonicalDiff& diff, const vfs::ReadDependencies& reads,
                                                const vfs::WriteDependencies& writes,
                                                const vfs::TransactionBinding& binding) {
  if (diff.digest != binding.diff) return err(PlanError::plain(Kind::DiffDigestMismatch));
  if (vfs::read_set_digest(reads) != binding.read_set) return err(PlanError::plain(Kind::ReadSetDigestMismatch));
  if (vfs::write_set_digest(writes) != binding.write_set) return err(PlanError::plain(Kind::WriteSetDigestMismatch));
  static const VPath runtime = VPath::parse(".jeq-runtime").value();
  for (const auto& e : diff.entries) {
    if (e.path.is_root()) return err(PlanError::plain(Kind::RootMutation));
    if (e.path.is_within(runtime)) return err(PlanError::at(Kind::ReservedPath, e.path));
    VPath parent = e.path.parent().value_or(VPath::root());
    // pin_commit_parents treats a parent without recorded metadata as fatal, so the case is turned
    // into an ordinary error here.
    auto r = reads.find(parent);
    if (r == reads.end() || std::holds_alternative<vfs::Unobserved>(r->second.metadata)) {
      return err(PlanError::missing_parent_metadata(e.path, parent));
    }
    auto w = writes.find(e.path);
    if (w == writes.end()) return err(PlanError::at(Kind::MissingWritePrecondition, e.path));
    if (!precondition_agrees(w->second.state, e.before)) return err(PlanError::at(Kind::PreconditionMismatch, e.path));
    if (e.after && e.after->kind != NodeKind::Directory &&
        !std::holds_alternative<vfs::ContentDigest>(e.after->content)) {
      return err(PlanError::at(Kind::AfterStateNotBlobBacked, e.path));
    }
  }
  return {};
}

Result<CommitPlan, PlanError> CommitPlan::build(const std::vector<vfs::DiffEntry>& diff,
                                                const vfs::WriteDependencies& writes,
                                                const vfs::TransactionBinding& binding, uint64_t max_operations,
                                                uint64_t max_path_bytes) {
  CommitPlan plan;
  constexpr uint64_t kMaxIndex = std::numeric_limits<uint32_t>::max();

  std::vector<const VPath*> candidates;
  for (const auto& e : diff) {
    // An existing node is quarantined unless it is a directory both before and after. That takes
    // in deletions, replaced files and a directory turned into a file; a new path has nothing to
    // quarantine.
    if (e.before && !(is_dir(e.before) && is_dir(e.after))) candidates.push_back(&e.path);
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const VPath* a, const VPath* b) { return path_order_less(*a, *b); });
  std::vector<const VPath*> kept;
  for (const VPath* p : candidates) {
    // Sorting has put ancestors first, so a covering path is already in kept. Of "a", "ab" and
    // "a/b", the last is dropped because the quarantine of "a" covers it.
    bool inside = std::any_of(kept.begin(), kept.end(), [p](const VPath* k) { return covers(*k, *p); });
    if (!inside) kept.push_back(p);
  }
  for (const VPath* p : kept) {
    if (plan.operations.size() > kMaxIndex) return err(PlanError::plain(Kind::CountNotEncodable));
    auto w = writes.find(*p);
    if (w == writes.end() || !w->second.state) fatal("destructive diff entries have an existing precondition");
    plan.operations.push_back(PlanOperation{PlanOperationKind::Quarantine,
                                            static_cast<uint32_t>(plan.operations.size()), *p, *w->second.state});
  }
  const uint64_t quarantines = plan.operations.size();

  std::vector<const vfs::DiffEntry*> creations;
  for (const auto& e : diff) {
    if (is_dir(e.after) && !is_dir(e.before)) creations.push_back(&e);
  }
  std::sort(creations.begin(), creations.end(),
            [](const vfs::DiffEntry* a, const vfs::DiffEntry* b) { return path_order_less(a->path, b->path); });
  for (const auto* e : creations) {
    // Only the mode is taken from the diff. The parameter stays 0 because encode leaves it out for
    // this kind.
    NodeObservation n;
    n.kind = NodeKind::Directory;
    n.mode = e->after->mode;
    n.size = 0;
    n.content = vfs::NoContent{};
    plan.operations.push_back(PlanOperation{PlanOperationKind::CreateDirectory, 0, e->path, n});
  }

  // Installs continue the numbering where quarantines stopped: after quarantines in slots 0 and 1,
  // the first install uses slot 2.
  uint64_t slot = quarantines;
  for (const auto& e : diff) {
    if (!e.after) continue;
    if (e.after->kind == NodeKind::Directory) {
      // A directory that stays one gets an operation only when its mode changes. The node is the
      // state expected before the change, the new mode travels in the parameter, and no slot is
      // used.
      if (is_dir(e.before) && e.before->mode != e.after->mode) {
        auto w = writes.find(e.path);
        if (w == writes.end() || !w->second.state) fatal("directory metadata change has a precondition");
        plan.operations.push_back(
            PlanOperation{PlanOperationKind::SetDirectoryMode, e.after->mode, e.path, *w->second.state});
      }
      continue;
    }
    if (slot > kMaxIndex) return err(PlanError::plain(Kind::CountNotEncodable));
    auto kind = e.after->kind == NodeKind::Symlink ? PlanOperationKind::InstallSymlink : PlanOperationKind::InstallFile;
    plan.operations.push_back(PlanOperation{kind, static_cast<uint32_t>(slot), e.path, *e.after});
    ++slot;
  }

  if (plan.operations.size() > max_operations) {
    return err(PlanError::too_many_operations(plan.operations.size(), max_operations));
  }
  for (const auto& op : plan.operations) {
    if (op.path.text().size() > max_path_bytes) return err(PlanError::path_too_long(op.path, max_path_bytes));
  }
  plan.expected_states.reserve(diff.size());
  for (const auto& e : diff) {
    std::optional<NodeObservation> state = e.after;
    // The decoder accepts a directory without content only if its size is 0, so both are cleared
    // together. A deleted path keeps an empty state.
    if (state && state->kind == NodeKind::Directory) {
      state->content = vfs::NoContent{};
      state->size = 0;
    }
    plan.expected_states.push_back(ExpectedState{e.path, std::move(state)});
  }
  plan.transaction = vfs::transaction_digest(binding);
  plan.base_snapshot = binding.base_snapshot;
  return plan;
}

Result<Bytes, PlanError> CommitPlan::encode(const CommitPlan& plan) {
  constexpr uint64_t kMaxCount = std::numeric_limits<uint32_t>::max();
  if (plan.operations.size() > kMaxCount || plan.expected_states.size() > kMaxCount) {
    return err(PlanError::plain(Kind::CountNotEncodable));
  }
  size_t size = 8 + 32 + 32 + 4 + 4;
  for (const auto& op : plan.operations) {
    JEQ_TRY(check_path(op.path));
    // Creating "a/b" takes 22 bytes: kind 1, length 4, path 3, node 14. Other kinds add 4 for the
    // parameter.
    size +=
        1 + 4 + op.path.text().size() + node_size(op.node) + (op.kind != PlanOperationKind::CreateDirectory ? 4 : 0);
  }
  for (const auto& s : plan.expected_states) {
    JEQ_TRY(check_path(s.path));
    size += 4 + s.path.text().size() + 1 + (s.state ? node_size(*s.state) : 0);
  }
  // The extra 32 bytes hold the checksum, which covers only what comes before it.
  Bytes out(size + 32);
  Writer w(out.data());
  w.bytes(kPlanMagic.data(), kPlanMagic.size());
  w.bytes(plan.transaction.data(), plan.transaction.size());
  w.bytes(plan.base_snapshot.data(), plan.base_snapshot.size());
  w.le<uint32_t>(static_cast<uint32_t>(plan.operations.size()));
  for (const auto& op : plan.operations) {
    w.u8(static_cast<uint8_t>(op.kind) + 1);
    put_path(w, op.path);
    put_node(w, op.node);
    if (op.kind != PlanOperationKind::CreateDirectory) w.le<uint32_t>(op.parameter);
  }
  w.le<uint32_t>(static_cast<uint32_t>(plan.expected_states.size()));
  for (const auto& s : plan.expected_states) {
    put_path(w, s.path);
    w.u8(s.state ? 1 : 0);
    if (s.state) put_node(w, *s.state);
  }
  if (w.pos() != out.data() + size) fatal("plan encoding size was miscounted");
  vfs::Digest sum = plan_checksum(ByteView(out.data(), size));
  w.bytes(sum.data(), sum.size());
  return out;
}

}  // namespace jeq::commit
