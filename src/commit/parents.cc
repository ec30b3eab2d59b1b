#include "commit/parents.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fatal.h"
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

// Empties the directory open as `dir`; `Gone` when something vanished.
enum class Removal { Done, Gone };

Result<Removal, IoError> empty_directory(int dir) {
  struct stat own;
  if (::fstat(dir, &own) != 0) return err(host::last_error());
  // A quarantined directory may lack owner write or search permission;
  // it is ours to delete either way.
  if ((own.st_mode & 0700) != 0700 && ::fchmod(dir, (own.st_mode & 07777) | 0700) != 0) {
    return err(host::last_error());
  }
  // The names are read first and the listing closed, so a deep tree holds
  // one descriptor per level while it is removed.
  std::vector<std::string> names;
  {
    int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return err(host::last_error());
    DIR* d = ::fdopendir(copy);
    if (d == nullptr) {
      IoError e = host::last_error();
      ::close(copy);
      return err(e);
    }
    struct Closer {
      DIR* d;
      ~Closer() { ::closedir(d); }
    } closer{d};
    for (;;) {
      errno = 0;
      struct dirent* e = ::readdir(d);
      if (e == nullptr) {
        if (errno != 0) return err(host::last_error());
        break;
      }
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
  }
  for (const auto& n : names) {
    struct stat st;
    if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return Removal::Gone;
      return err(host::last_error());
    }
    if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (errno == ENOENT) return Removal::Gone;
        return err(host::last_error());
      }
      host::Fd owned(sub);
      auto r = empty_directory(owned.get());
      if (!r.ok()) return err(r.error());
      if (*r == Removal::Gone) return Removal::Gone;
    }
    if (::unlinkat(dir, n.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
      if (errno == ENOENT) return Removal::Gone;
      return err(host::last_error());
    }
  }
  return Removal::Done;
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
  PinnedParents pinned;
  std::vector<DependencyConflict> conflicts;
  for (const auto& p : parents) {
    auto dep = reads.find(p);
    if (dep == reads.end() || std::holds_alternative<vfs::Unobserved>(dep->second.metadata)) {
      fatal("validated commit plans have parent metadata dependencies");
    }
    if (std::holds_alternative<vfs::Absent>(dep->second.metadata)) continue;
    const auto& recorded = std::get<vfs::NodeObservation>(dep->second.metadata);
    host::Fd fd;
    if (p.is_root()) {
      int dup = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
      if (dup < 0) return err(HostError::io("pin workspace root for commit", ".", host::last_error()));
      fd = host::Fd(dup);
    } else {
      auto opened = host::open_beneath(root, p.view(), O_RDONLY | O_DIRECTORY);
      if (!opened.ok()) {
        auto st = host::stamp_at(root, p.view());
        if (!st.ok()) return err(st.error());
        std::optional<vfs::NodeObservation> observed;
        if (st->has_value()) observed = stamp_observation(**st);
        conflicts.push_back(NodeConflict{p, recorded, observed});
        continue;
      }
      fd = std::move(*opened);
    }
    auto st = host::stamp_open_directory(fd.get(), p.view());
    if (!st.ok()) return err(st.error());
    auto observed = stamp_observation(*st);
    if (!(observed == recorded)) {
      conflicts.push_back(NodeConflict{p, recorded, observed});
      continue;
    }
    pinned.emplace(p, std::move(fd));
  }
  if (!conflicts.empty()) return err(Stale{std::move(conflicts)});
  return pinned;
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
  if (!st.ok()) return err(st.error());
  if (!witness_matches(witness, *st)) {
    return err(invalid("created directory ownership witness mismatch", "ownership witness mismatch"));
  }
  auto ok = verify_ownership_marker(dir, transaction, index);
  if (!ok.ok()) return err(HostError::io("verify directory ownership marker", op.path.text(), ok.error()));
  if (!*ok) return err(invalid("directory ownership marker mismatch", "ownership marker mismatch"));
  if (::unlinkat(dir, kOwnerMarkerName, 0) != 0) {
    return err(HostError::io("remove directory ownership marker", op.path.text(), host::last_error()));
  }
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
  if (!n.ok()) return err(n.error());
  Bytes want = ownership_marker_bytes(transaction, index);
  return *n == want.size() && std::equal(want.begin(), want.end(), buf);
}

Result<void, CommitError> remove_transaction_workspace(int transactions, std::string_view name) {
  std::string n(name);
  auto fail = [](IoError e) -> Result<void, CommitError> { return err(IoStep{"remove transaction workspace", e}); };
  struct stat st;
  if (::fstatat(transactions, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail(host::last_error());
  }
  if (S_ISDIR(st.st_mode)) {
    int raw = ::openat(transactions, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) {
      if (errno == ENOENT) return {};
      return fail(host::last_error());
    }
    host::Fd dir(raw);
    auto r = empty_directory(dir.get());
    if (!r.ok()) {
      if (r.error().os_code() == ENOENT) return {};
      return fail(r.error());
    }
    if (*r == Removal::Gone) return {};
  }
  if (::unlinkat(transactions, n.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    if (errno == ENOENT) return {};
    return fail(host::last_error());
  }
  auto s = host::sync_directory(transactions);
  if (!s.ok()) return err(IoStep{"sync transaction cleanup", s.error()});
  return {};
}

}  // namespace jeq::commit
