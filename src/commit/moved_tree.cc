#include "commit/moved_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "commit/apply.h"
#include "commit/observe.h"
#include "host/beneath.h"
#include "host/stamp.h"

namespace jeq::commit {

using K = PlanOperationKind;

namespace {

// A modification time a copy carried over: to the nanosecond, through a
// floating-point number of seconds (within a microsecond), or cut to whole
// seconds, as the archive formats keep it.
bool mtime_carried(__int128 recorded, __int128 now) {
  if (recorded == now) return true;
  const __int128 apart = recorded > now ? recorded - now : now - recorded;
  if (apart < 1000) return true;
  constexpr __int128 kSecond = 1000000000;
  __int128 part = recorded % kSecond;
  if (part < 0) part += kSecond;
  return now == recorded - part;
}

// When the node `name` beneath `dir` ("" for `dir` itself) came to be:
// none where it is absent, and an error where the host does not say.
Result<std::optional<__int128>, int> birth_at(int dir, const char* name) {
  struct statx stx {};
  const int flags = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(dir, name, flags, STATX_BTIME, &stx) != 0) {
    if (errno == ENOENT) return std::optional<__int128>();
    return err(errno);
  }
  if ((stx.stx_mask & STATX_BTIME) == 0) return err(ENOTSUP);
  return std::optional<__int128>(static_cast<__int128>(stx.stx_btime.tv_sec) * 1000000000 + stx.stx_btime.tv_nsec);
}

}  // namespace

// The quarantined original in a copied tree, where its identity is new: a
// recorded content digest must match, and a recorded host stamp must agree
// in all that a copy keeps (kind, size, mode and modification time).
Result<bool, host::HostError> carried_over(int dir, std::string_view name, const vfs::NodeObservation& expected) {
  const auto* want = std::get_if<vfs::FileStamp>(&expected.content);
  if (want == nullptr) {
    auto seen = observe_host_node(dir, name, expected);
    JEQ_TRY(seen);
    return seen->matches;
  }
  auto st = host::stamp_at(dir, name);
  JEQ_TRY(st);
  if (!st->has_value()) return false;
  const vfs::FileStamp& s = **st;
  return s.kind == want->kind && s.size == want->size && s.mode == want->mode &&
         mtime_carried(want->mtime_ns, s.mtime_ns);
}

// Whether the workspace and its runtime directory were moved to another
// file system or restored from a backup, as one, since the commit's last
// journal record: then every node the journal names by identity is a copy
// with an identity of its own (or, where the file system hands out freed
// inode numbers again, a copy that merely shares the number), and only the
// contents and ownership markers that travelled with it tell the commit's
// nodes and the originals apart. An inode number cannot show it, a birth
// time can: the journal keeps the time of its last record as its
// modification time, which a copy carries over, and a node born after that
// time cannot be one the journal names. The tree moved as a whole only
// where the workspace root, the journal and every node in a place the
// journal names (each parent, leaf, quarantine slot and staged name) were
// born after it. One node older than that is a tree that stayed, and a
// changed identity beside it is a node swapped by the host: a conflict, as
// always. A file system that keeps no birth times decides for the tree
// having stayed.
bool tree_copied(int root, const CommitPlan& plan, const JournalState& journal, int stage, int quarantine) {
  if (!journal.times || !journal.times->born_ns || journal.intents.empty()) return false;
  const __int128 written = journal.times->written_ns;
  if (*journal.times->born_ns <= written) return false;
  // Absent nodes prove nothing either way.
  auto born_after = [&](int dir, const std::string& name) {
    auto born = birth_at(dir, name.c_str());
    return born.ok() && (!born->has_value() || **born > written);
  };
  if (!born_after(root, "")) return false;
  for (const auto& [index, intent] : journal.intents) {
    if (index >= plan.operations.size()) return false;
    const PlanOperation& op = plan.operations[index];
    if (op.path.is_root()) return false;
    PathParts pp = split_path(op.path);
    // Looked up beneath the root without following a link; a parent gone
    // or no directory proves nothing.
    host::Fd opened;
    int parent = root;
    if (!pp.parent.is_root()) {
      auto fd = host::open_beneath(root, pp.parent.view(), O_RDONLY | O_DIRECTORY);
      if (!fd.ok()) {
        const int code = fd.error().os_code();
        if (code == ENOENT || code == ENOTDIR) continue;
        return false;
      }
      opened = std::move(*fd);
      parent = opened.get();
      if (!born_after(parent, "")) return false;
    }
    if (!born_after(parent, pp.leaf)) return false;
    bool staged_ok = true;
    switch (op.kind) {
      case K::Quarantine: staged_ok = born_after(quarantine, slot_name(op.parameter)); break;
      case K::InstallFile: staged_ok = born_after(stage, slot_name(op.parameter)); break;
      case K::InstallSymlink: staged_ok = born_after(stage, staged_link_name(op.parameter)); break;
      case K::CreateDirectory: staged_ok = born_after(stage, staged_directory_name(index)); break;
      case K::SetDirectoryMode: break;
    }
    if (!staged_ok) return false;
  }
  return true;
}

}  // namespace jeq::commit
