#include "commit/parents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fatal.h"
#include "base/result.h"
#include "commit/apply.h"
#include "commit/observe.h"
#include "host/beneath.h"
#include "host/stamp.h"

namespace jeq::commit {

using host::HostError;
using host::IoError;
using host::IoErrorKind;

namespace {

IoStep invalid(const char* step, std::string text) {
  return IoStep{step, IoError::own(IoErrorKind::InvalidData, std::move(text))};
}

// Whether a kind form of a metadata dependency holds of a directory.
bool is_directory_form(const vfs::MetadataDependency& m) {
  if (const auto* as = std::get_if<vfs::PresentAs>(&m)) return as->kind == vfs::NodeKind::Directory;
  return std::holds_alternative<vfs::NonEmptyDirectory>(m);
}

}  // namespace

Result<PinnedParents, CommitError> pin_commit_parents(int root, const vfs::ReadDependencies& reads,
                                                      const std::vector<PlanOperation>& operations) {
  std::vector<vfs::VPath> parents;
  parents.reserve(operations.size());
  for (const auto& op : operations) {
    if (op.path.is_root()) fatal("commit operations cannot target the workspace root");
    parents.push_back(split_path(op.path).parent);
  }
  std::sort(parents.begin(), parents.end());
  parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
  // Directories the plan creates join the pinned parents when they are
  // made; what stands at such a path now (nothing, or a file or link the
  // plan quarantines first) is checked by its own write precondition.
  std::vector<vfs::VPath> created;
  for (const auto& op : operations) {
    if (op.kind == PlanOperationKind::CreateDirectory) created.push_back(op.path);
  }
  std::sort(created.begin(), created.end());
  PinnedParents pinned;
  std::vector<DependencyConflict> conflicts;
  for (const auto& p : parents) {
    auto dep = reads.find(p);
    if (dep == reads.end() || std::holds_alternative<vfs::Unobserved>(dep->second.metadata)) {
      fatal("validated commit plans have parent metadata dependencies");
    }
    const vfs::MetadataDependency& metadata = dep->second.metadata;
    if (std::holds_alternative<vfs::Absent>(metadata)) continue;
    if (std::binary_search(created.begin(), created.end(), p)) continue;
    // A parent recorded only as a directory (a new name's, or one the run
    // found not empty) is pinned as the directory there now: the run
    // depended on no more of it, and the dependency check proved the rest.
    const auto* recorded = std::get_if<vfs::NodeObservation>(&metadata);
    auto conflict = [&](std::optional<vfs::NodeObservation> observed) -> DependencyConflict {
      if (recorded) return NodeConflict{p, *recorded, std::move(observed)};
      return KindConflict{p, metadata, std::move(observed)};
    };
    host::Fd fd;
    if (p.is_root()) {
      int dup = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
      if (dup < 0) return err(HostError::io("pin workspace root for commit", ".", host::last_error()));
      fd = host::Fd(dup);
    } else {
      auto opened = host::open_beneath(root, p.view(), O_RDONLY | O_DIRECTORY);
      if (!opened.ok()) {
        auto st = host::stamp_at(root, p.view());
        JEQ_TRY(st);
        std::optional<vfs::NodeObservation> observed;
        if (st->has_value()) observed = stamp_observation(**st);
        conflicts.push_back(conflict(std::move(observed)));
        continue;
      }
      fd = std::move(*opened);
    }
    auto st = host::stamp_open_directory(fd.get(), p.view());
    JEQ_TRY(st);
    auto observed = stamp_observation(*st);
    const bool same = recorded ? observed == *recorded : is_directory_form(metadata);
    if (!same) {
      conflicts.push_back(conflict(std::move(observed)));
      continue;
    }
    pinned.emplace(p, std::move(fd));
  }
  if (!conflicts.empty()) return err(Stale{std::move(conflicts)});
  return pinned;
}

Result<std::optional<NodeConflict>, HostError> parent_moved(int root, const vfs::VPath& path, int dir) {
  if (path.is_root()) return std::optional<NodeConflict>();
  auto held = host::stamp_open_directory(dir, path.view());
  JEQ_TRY(held);
  auto now = host::stamp_at(root, path.view());
  std::optional<vfs::NodeObservation> observed;
  if (now.ok() && now->has_value()) {
    const vfs::FileStamp& there = **now;
    if (there.kind == vfs::NodeKind::Directory && there.file_id == held->file_id) return std::optional<NodeConflict>();
    observed = stamp_observation(there);
  }
  // A path that cannot be read from the root (a link on the way, a
  // component turned into a file) does not lead to the pinned directory
  // either.
  return std::optional<NodeConflict>(NodeConflict{path, stamp_observation(*held), std::move(observed)});
}

Result<void, CommitError> clear_ownership_markers(const vfs::Digest& transaction, uint32_t index,
                                                  const PlanOperation& op, const PinnedParents& parents,
                                                  const NodeWitness& witness) {
  if (op.kind != PlanOperationKind::CreateDirectory) return {};
  auto it = parents.find(op.path);
  if (it == parents.end()) {
    return err(invalid("locate pinned created directory", "created directory " + op.path.text() + " was not pinned"));
  }
  int dir = it->second.get();
  auto st = host::stamp_open_directory(dir, op.path.view());
  JEQ_TRY(st);
  if (!witness_matches(witness, *st)) {
    return err(invalid("created directory ownership witness mismatch", "ownership witness mismatch"));
  }
  auto ok = verify_ownership_marker(dir, transaction, index);
  if (!ok.ok()) return err(HostError::io("verify directory ownership marker", op.path.text(), ok.error()));
  if (!*ok) return err(invalid("directory ownership marker mismatch", "ownership marker mismatch"));
  auto removed = host::unlink_beneath(dir, kOwnerMarkerName);
  if (!removed.ok()) return err(HostError::io("remove directory ownership marker", op.path.text(), removed.error()));
  // The marker is durably gone before the completion marker is written: a
  // committed tree never shows it again.
  auto s = host::sync_directory(dir);
  if (!s.ok()) return err(HostError::io("sync directory ownership marker removal", op.path.text(), s.error()));
  return {};
}

Result<bool, IoError> verify_ownership_marker(int dir, const vfs::Digest& transaction, uint32_t index) {
  int raw = ::openat(dir, kOwnerMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ENOENT) return false;
    return err(host::last_error());
  }
  host::Fd fd(raw);
  uint8_t buf[kOwnerMarkerSize + 1];
  auto n = host::read_full(fd.get(), buf, sizeof buf);
  JEQ_TRY(n);
  Bytes want = ownership_marker_bytes(transaction, index);
  return *n == want.size() && std::equal(want.begin(), want.end(), buf);
}

}  // namespace jeq::commit
