#include "commit/apply.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "base/result.h"
#include "commit/durable_file.h"
#include "commit/observe.h"
#include "commit/seam.h"
#include "host/beneath.h"
#include "host/stamp.h"
#include "host/text.h"

namespace jeq::commit {

using host::HostError;
using host::IoError;
using host::IoErrorKind;
using vfs::NodeKind;
using vfs::NodeObservation;

namespace {

CommitError at(const char* context, const vfs::VPath& path, IoError e) {
  return HostError::io(context, path.text(), std::move(e));
}

CommitError mismatch(const vfs::VPath& path, const std::optional<NodeObservation>& expected,
                     std::optional<NodeObservation> observed) {
  return VerificationFailed{NodeConflict{path, expected, std::move(observed)}};
}

CommitError vanished() {
  return IoStep{"stamp applied node", IoError::own(IoErrorKind::NotFound, "applied node disappeared")};
}

Result<FileStamp, CommitError> stamp_present(int dir, std::string_view name) {
  auto st = host::stamp_at(dir, name);
  JEQ_TRY(st);
  if (!st->has_value()) return err(vanished());
  return **st;
}

// The stamp observation of a node, or absent; what a failed precondition shows.
Result<std::optional<NodeObservation>, CommitError> stamped(int dir, std::string_view name) {
  auto st = host::stamp_at(dir, name);
  JEQ_TRY(st);
  if (!st->has_value()) return std::optional<NodeObservation>();
  return std::optional<NodeObservation>(stamp_observation(**st));
}

std::pair<uint64_t, uint64_t> identity(const vfs::PlatformFileId& id) { return {id.high, id.low}; }

// What the node must be before it is moved: as recorded, except that a
// node this commit already moved under another of its names carries the
// status-change time that move gave it.
NodeObservation before_quarantine(const NodeObservation& recorded, const QuarantinedNodes& quarantined) {
  NodeObservation expected = recorded;
  if (auto* stamp = std::get_if<FileStamp>(&expected.content)) {
    auto earlier = quarantined.find(identity(stamp->file_id));
    if (earlier != quarantined.end()) stamp->ctime_ns = earlier->second;
  }
  return expected;
}

Result<AppliedOperation, CommitError> quarantine(const PlanOperation& op, const PathParts& pp, int parent,
                                                 int quarantine_dir, QuarantinedNodes& quarantined) {
  auto seen = observe_host_node(parent, pp.leaf, before_quarantine(op.node, quarantined));
  JEQ_TRY(seen);
  if (!seen->matches) {
    auto now = stamped(parent, pp.leaf);
    JEQ_TRY(now);
    return err(mismatch(op.path, op.node, *now));
  }
  std::string slot = slot_name(op.parameter);
  seam::reach("before-quarantine-rename");
  auto renamed = host::rename_noreplace(parent, pp.leaf, quarantine_dir, slot);
  if (!renamed.ok()) return err(at("move old node to quarantine", op.path, renamed.error()));
  auto same = check_quarantine_witness(quarantine_dir, slot, op.node);
  JEQ_TRY(same);
  if (!*same) {
    auto now = stamped(quarantine_dir, slot);
    JEQ_TRY(now);
    return err(mismatch(op.path, op.node, *now));
  }
  // Destination first: the node is durable in the quarantine before its old
  // name may durably vanish, so no power loss leaves it under neither name.
  auto sq = host::sync_directory(quarantine_dir);
  if (!sq.ok()) return err(IoStep{"sync quarantine directory", sq.error()});
  // The old name is durably gone before the done record says so and before a
  // later operation installs a node at it.
  auto sp = host::sync_directory(parent);
  if (!sp.ok()) return err(at("sync committed parent directory", op.path, sp.error()));
  auto st = stamp_present(quarantine_dir, slot);
  JEQ_TRY(st);
  if (st->kind != NodeKind::Directory) quarantined[identity(st->file_id)] = st->ctime_ns;
  return AppliedOperation{witness_of(*st), {}};
}

// The directory was built whole in `stage`; it appears in the workspace with
// its ownership marker and final mode in one move.
Result<AppliedOperation, CommitError> create_directory(uint32_t index, const PlanOperation& op, const PathParts& pp,
                                                       int parent, int stage) {
  std::string staged = staged_directory_name(index);
  auto fd = host::open_beneath(stage, staged, O_RDONLY | O_DIRECTORY);
  if (!fd.ok()) return err(at("open committed directory", op.path, fd.error()));
  auto held = host::stamp_open_directory(fd->get(), op.path.view());
  JEQ_TRY(held);
  seam::reach("before-create-directory");
  auto moved = host::rename_noreplace(stage, staged, parent, pp.leaf);
  if (!moved.ok()) return err(at("create committed directory", op.path, moved.error()));
  auto seen = observe_host_node(parent, pp.leaf, op.node);
  JEQ_TRY(seen);
  if (!seen->matches) return err(mismatch(op.path, op.node, seen->observed));
  auto now = stamp_present(parent, pp.leaf);
  JEQ_TRY(now);
  if (!witness_matches(witness_of(*held), *now)) return err(mismatch(op.path, op.node, stamp_observation(*now)));
  // Destination first: the new entry is durable before a later operation
  // puts a node below it and before the done record names it.
  auto sp = host::sync_directory(parent);
  if (!sp.ok()) return err(at("sync committed parent directory", op.path, sp.error()));
  // Then the source: a staged name that outlived a power loss would make the
  // transaction directory's removal empty the committed directory.
  auto ss = host::sync_directory(stage);
  if (!ss.ok()) return err(IoStep{"sync commit staging directory", ss.error()});
  return AppliedOperation{witness_of(*now), std::move(*fd)};
}

Result<AppliedOperation, CommitError> install_file(const PlanOperation& op, const PathParts& pp, int parent,
                                                   int stage) {
  std::string slot = slot_name(op.parameter);
  auto linked = host::link_beneath(stage, slot, parent, pp.leaf);
  if (!linked.ok()) return err(at("install committed file", op.path, linked.error()));
  auto seen = observe_host_node(parent, pp.leaf, op.node);
  JEQ_TRY(seen);
  if (!seen->matches) return err(mismatch(op.path, op.node, seen->observed));
  auto fd = host::open_beneath(parent, pp.leaf, O_RDONLY | O_NONBLOCK);
  if (!fd.ok()) return err(at("open committed file", op.path, fd.error()));
  // The file itself needs no flush here: its bytes and mode were flushed
  // when it was staged and the link keeps that node. The new name (and with
  // it the link count, in the same metadata change) is durable before the
  // done record names it.
  auto sp = host::sync_directory(parent);
  if (!sp.ok()) return err(at("sync committed parent directory", op.path, sp.error()));
  auto st = host::stamp_open_file(fd->get(), op.path.view());
  JEQ_TRY(st);
  return AppliedOperation{witness_of(*st), {}};
}

Result<AppliedOperation, CommitError> install_symlink(const PlanOperation& op, const PathParts& pp, int parent,
                                                      int stage) {
  seam::reach("before-install-symlink");
  auto moved = host::rename_noreplace(stage, staged_link_name(op.parameter), parent, pp.leaf);
  if (!moved.ok()) return err(at("install committed symbolic link", op.path, moved.error()));
  auto seen = observe_host_node(parent, pp.leaf, op.node);
  JEQ_TRY(seen);
  if (!seen->matches) return err(mismatch(op.path, op.node, seen->observed));
  // Destination first: the link is durable at its new name before the done
  // record names it and before its staged name may durably vanish.
  auto sp = host::sync_directory(parent);
  if (!sp.ok()) return err(at("sync committed parent directory", op.path, sp.error()));
  // Then the source, so that the staged name is durably gone with the move.
  auto ss = host::sync_directory(stage);
  if (!ss.ok()) return err(IoStep{"sync commit staging directory", ss.error()});
  auto st = stamp_present(parent, pp.leaf);
  JEQ_TRY(st);
  return AppliedOperation{witness_of(*st), {}};
}

// The directory a mode change finds must be the recorded node with its old
// mode. Its times and size are not compared with a recorded stamp: earlier
// operations of the plan may have quarantined or created entries in it, and
// revalidation proved the whole stamp before the first change.
Result<bool, CommitError> directory_before_mode_change(int parent, std::string_view leaf, const NodeObservation& before,
                                                       std::optional<NodeObservation>& observed) {
  const auto* recorded = std::get_if<vfs::FileStamp>(&before.content);
  if (recorded == nullptr) {
    auto seen = observe_host_node(parent, leaf, before);
    JEQ_TRY(seen);
    observed = seen->observed;
    return seen->matches;
  }
  auto st = host::stamp_at(parent, leaf);
  JEQ_TRY(st);
  if (!st->has_value()) return false;
  observed = stamp_observation(**st);
  return (*st)->kind == NodeKind::Directory && (*st)->file_id == recorded->file_id && (*st)->mode == before.mode;
}

Result<AppliedOperation, CommitError> set_directory_mode(const PlanOperation& op, const PathParts& pp, int parent) {
  std::optional<NodeObservation> observed;
  auto same = directory_before_mode_change(parent, pp.leaf, op.node, observed);
  JEQ_TRY(same);
  if (!*same) return err(mismatch(op.path, op.node, std::move(observed)));
  auto fd = host::open_beneath(parent, pp.leaf, O_RDONLY | O_DIRECTORY);
  if (!fd.ok()) return err(at("open directory for metadata commit", op.path, fd.error()));
  auto m = host::set_mode(fd->get(), static_cast<mode_t>(op.parameter));
  if (!m.ok()) return err(at("set committed directory mode", op.path, m.error()));
  // The mode lives in the directory's own node: its flush makes it durable
  // before the done record says so. No entry of the parent changed.
  auto s = host::full_sync(fd->get());
  if (!s.ok()) return err(at("sync committed directory mode", op.path, s.error()));
  auto st = host::stamp_open_directory(fd->get(), op.path.view());
  JEQ_TRY(st);
  return AppliedOperation{witness_of(*st), {}};
}

Result<void, CommitError> stage_one(const store::BlobStore& blobs, const PlanOperation& op, int stage) {
  const auto* digest = std::get_if<vfs::ContentDigest>(&op.node.content);
  if (digest == nullptr) return err(PlanError::at(PlanError::Kind::AfterStateNotBlobBacked, op.path));
  auto bytes = blobs.read(*digest, vfs::kNoBlobLimit);
  JEQ_TRY(bytes);
  if (bytes->size() != op.node.size) {
    return err(store::BlobStoreError::corruption(blobs.root_path(), *digest, vfs::blake3_digest(*bytes)));
  }
  auto fd = host::create_file_beneath(stage, slot_name(op.parameter));
  if (!fd.ok()) return err(IoStep{"create staged content", fd.error()});
  auto w = host::write_all(fd->get(), bytes->data(), bytes->size());
  if (!w.ok()) return err(IoStep{"write staged content", w.error()});
  if (op.node.kind == NodeKind::File) {
    auto m = host::set_mode(fd->get(), static_cast<mode_t>(op.node.mode));
    if (!m.ok()) return err(IoStep{"set staged file mode", m.error()});
  }
  // The bytes and mode are durable before any name of the workspace can
  // point at this node: installing links it, and nothing flushes it again.
  auto s = host::full_sync(fd->get());
  if (!s.ok()) return err(IoStep{"sync staged content", s.error()});
  if (op.node.kind != NodeKind::Symlink) return {};
  std::string target(bytes->begin(), bytes->end());
  if (host::utf8_lossy(target) != target) return err(HostError::non_portable_symlink_target(op.path.text()));
  if (target.empty()) {
    return err(
        at("validate symlink target", op.path, IoError::own(IoErrorKind::InvalidInput, "symlink target is empty")));
  }
  for (char& c : target) {
    if (c == '\\') c = '/';
  }
  // Joined to its directory as text an absolute target would read as a
  // path inside it.
  auto joined = target.starts_with('/') ? Result<vfs::VPath, vfs::VPathError>(err(vfs::VPathError::Absolute))
                                        : vfs::VPath::join(split_path(op.path).parent, target);
  if (!joined.ok()) {
    return err(at("validate symlink target", op.path,
                  IoError::own(IoErrorKind::Other, std::string(vfs::vpath_error_text(joined.error())))));
  }
  auto linked = host::symlink_beneath(target, stage, staged_link_name(op.parameter));
  if (!linked.ok()) return err(at("create symbolic link", op.path, linked.error()));
  return {};
}

// Builds the directory a CreateDirectory operation will move into place.
Result<void, CommitError> stage_directory(const vfs::Digest& transaction, uint32_t index, const PlanOperation& op,
                                          int stage) {
  std::string name = staged_directory_name(index);
  auto made = host::mkdir_beneath(stage, name, 0777);
  if (!made.ok()) return err(at("create committed directory", op.path, made.error()));
  auto fd = host::open_beneath(stage, name, O_RDONLY | O_DIRECTORY);
  if (!fd.ok()) return err(at("open committed directory", op.path, fd.error()));
  // The marker goes in first: the final mode may deny writing into it.
  auto w = write_ownership_marker(fd->get(), transaction, index);
  if (!w.ok()) return err(at("write directory ownership marker", op.path, w.error()));
  auto m = host::set_mode(fd->get(), static_cast<mode_t>(op.node.mode));
  if (!m.ok()) return err(at("set committed directory mode", op.path, m.error()));
  // The marker's name and the final mode are durable before the directory
  // can appear in the workspace.
  auto s = host::full_sync(fd->get());
  if (!s.ok()) return err(at("sync committed directory", op.path, s.error()));
  return {};
}

}  // namespace

std::string slot_name(uint32_t slot) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", slot);
  return buf;
}

bool is_put_back_mark(std::string_view name) {
  constexpr std::string_view kSuffix = ".back";
  if (name.size() != 8 + kSuffix.size() || !name.ends_with(kSuffix)) return false;
  return std::all_of(name.begin(), name.begin() + 8,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

PathParts split_path(const vfs::VPath& path) {
  PathParts pp;
  const std::string& t = path.text();
  size_t cut = t.rfind('/');
  if (cut == std::string::npos) {
    pp.leaf = t;
  } else {
    pp.parent = path.parent().value_or(vfs::VPath::root());
    pp.leaf = t.substr(cut + 1);
  }
  return pp;
}

Result<void, CommitError> write_durable_plan(int transaction_dir, ByteView bytes) {
  auto written = write_durable_file(transaction_dir, kPlanName, bytes);
  if (written.ok()) return {};
  using Step = DurableFileError::Step;
  // The name is created exclusively when the temporary moves to it.
  const char* step = "create durable commit plan";
  switch (written.error().step) {
    case Step::Create:
    case Step::Install: break;
    case Step::Write: step = "write durable commit plan"; break;
    case Step::Sync: step = "sync durable commit plan"; break;
    case Step::SyncDirectory: step = "sync durable commit-plan directory"; break;
  }
  return err(IoStep{step, written.error().error});
}

Result<void, CommitError> stage_commit_contents(const store::BlobStore& blobs, const vfs::Digest& transaction,
                                                const std::vector<PlanOperation>& operations, int stage) {
  for (size_t i = 0; i < operations.size(); ++i) {
    const PlanOperation& op = operations[i];
    Result<void, CommitError> r;
    if (op.kind == PlanOperationKind::InstallFile || op.kind == PlanOperationKind::InstallSymlink) {
      r = stage_one(blobs, op, stage);
    } else if (op.kind == PlanOperationKind::CreateDirectory) {
      if (i > std::numeric_limits<uint32_t>::max()) return err(PlanError::plain(PlanError::Kind::CountNotEncodable));
      r = stage_directory(transaction, static_cast<uint32_t>(i), op, stage);
    }
    JEQ_TRY(r);
  }
  return {};
}

Result<std::optional<NodeWitness>, HostError> check_staged_symlink(const PlanOperation& op, int stage) {
  if (op.kind != PlanOperationKind::InstallSymlink) return std::optional<NodeWitness>();
  auto st = host::stamp_at(stage, staged_link_name(op.parameter));
  JEQ_TRY(st);
  if (!st->has_value()) {
    return err(HostError::io("inspect staged symbolic link", op.path.text(),
                             IoError::own(IoErrorKind::NotFound, "staged symbolic link is missing")));
  }
  return std::optional<NodeWitness>(witness_of(**st));
}

Result<std::optional<NodeWitness>, HostError> check_staged_directory(uint32_t index, const PlanOperation& op,
                                                                     int stage) {
  if (op.kind != PlanOperationKind::CreateDirectory) return std::optional<NodeWitness>();
  auto st = host::stamp_at(stage, staged_directory_name(index));
  JEQ_TRY(st);
  if (!st->has_value() || (*st)->kind != NodeKind::Directory) {
    return err(HostError::io("inspect staged directory", op.path.text(),
                             IoError::own(IoErrorKind::NotFound, "staged directory is missing")));
  }
  return std::optional<NodeWitness>(witness_of(**st));
}

Result<AppliedOperation, CommitError> apply_plan_operation(uint32_t index, const PlanOperation& op, int parent,
                                                           int stage, int quarantine_dir,
                                                           QuarantinedNodes& quarantined) {
  PathParts pp = split_path(op.path);
  switch (op.kind) {
    case PlanOperationKind::Quarantine: return quarantine(op, pp, parent, quarantine_dir, quarantined);
    case PlanOperationKind::CreateDirectory: return create_directory(index, op, pp, parent, stage);
    case PlanOperationKind::InstallFile: return install_file(op, pp, parent, stage);
    case PlanOperationKind::InstallSymlink: return install_symlink(op, pp, parent, stage);
    case PlanOperationKind::SetDirectoryMode: return set_directory_mode(op, pp, parent);
  }
  return err(IoStep{"apply plan operation", IoError::own(IoErrorKind::InvalidData, "unknown plan operation kind")});
}

Result<bool, IoError> holds_only_marker(int dir) {
  int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return err(host::last_error());
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    IoError e = host::last_error();
    ::close(listing);
    return err(std::move(e));
  }
  bool only = true;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string_view n = e->d_name;
    if (n != "." && n != ".." && n != kOwnerMarkerName) only = false;
  }
  const int code = errno;
  ::closedir(d);
  if (code != 0) return err(IoError::from_errno(code));
  return only;
}

Bytes ownership_marker_bytes(const vfs::Digest& transaction, uint32_t index) {
  Bytes m;
  put_bytes(m, kOwnerMagic);
  put_bytes(m, ByteView(transaction.data(), transaction.size()));
  put_u32(m, index);
  return m;
}

Result<void, IoError> write_ownership_marker(int dir, const vfs::Digest& transaction, uint32_t index) {
  auto placed = place_durable_file(dir, kOwnerMarkerName, ownership_marker_bytes(transaction, index));
  if (!placed.ok()) return err(placed.error().error);
  return {};
}

Result<bool, HostError> check_quarantine_witness(int quarantine_dir, std::string_view slot,
                                                 const NodeObservation& expected) {
  auto st = host::stamp_at(quarantine_dir, slot);
  JEQ_TRY(st);
  if (!st->has_value()) return false;
  const auto* want = std::get_if<vfs::FileStamp>(&expected.content);
  if (want == nullptr) {
    auto seen = observe_host_node(quarantine_dir, slot, expected);
    JEQ_TRY(seen);
    return seen->matches;
  }
  const vfs::FileStamp& s = **st;
  return s.kind == want->kind && s.size == want->size && s.mode == want->mode && s.mtime_ns == want->mtime_ns &&
         s.file_id == want->file_id;
}

Result<void, CommitError> verify_committed_state(int root, const std::vector<ExpectedState>& states) {
  for (const auto& s : states) {
    auto seen = observe_host_node(root, s.path.view(), s.state);
    JEQ_TRY(seen);
    if (!seen->matches) return err(mismatch(s.path, s.state, seen->observed));
  }
  return {};
}

}  // namespace jeq::commit
