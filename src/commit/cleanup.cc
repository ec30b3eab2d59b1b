#include "commit/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "commit/apply.h"
#include "commit/durable_file.h"
#include "commit/journal.h"
#include "host/beneath.h"
#include "host/pin.h"

namespace jeq::commit {

using host::IoError;

// Sorted, so that every removal walks a tree in the same order.
Result<std::vector<std::string>, IoError> list_names(int dir) {
  std::vector<std::string> names;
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
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Empties the directory open as `dir`; `Gone` when something vanished.
enum class Removal { Done, Gone };

// At most this many levels of a walk below its top hold a descriptor. A
// tree in a transaction directory came from the host and may be deeper than
// the process may hold descriptors; a level whose descriptor was let go is
// opened again through ".." of the level below it when the walk climbs back.
constexpr size_t kHeldLevels = 32;

// One directory being emptied: its handle (none once let go), its identity,
// and its names, read first and the listing closed.
struct Level {
  int fd = -1;
  host::Fd owned;  // below the top
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> names;
  size_t next = 0;
};

Result<Level, IoError> enter(int dir, host::Fd owned) {
  struct stat own;
  if (::fstat(dir, &own) != 0) return err(host::last_error());
  // A quarantined directory may lack owner write or search permission;
  // one the process owns is its to open up. Another's must let it in
  // already: commits are refused before they move one that does not.
  if ((own.st_mode & 0700) != 0700 && own.st_uid == ::geteuid()) {
    JEQ_TRY(host::set_mode(dir, (own.st_mode & 07777) | 0700));
  }
  auto names = list_names(dir);
  JEQ_TRY(names);
  return Level{dir, std::move(owned), own.st_dev, own.st_ino, std::move(*names), 0};
}

// The handle of `parent` again, through ".." of its child `below`. It must
// be the very directory the walk came down through: a tree moved meanwhile
// would otherwise lead the walk out of what it was asked to delete.
Result<void, IoError> reopen_parent(Level& parent, const Level& below) {
  int up = ::openat(below.fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (up < 0) return err(host::last_error());
  host::Fd owned(up);
  struct stat st;
  if (::fstat(up, &st) != 0) return err(host::last_error());
  if (st.st_dev != parent.device || st.st_ino != parent.inode) {
    return err(IoError::own(host::IoErrorKind::NotFound, "a directory being removed was moved away"));
  }
  parent.fd = up;
  parent.owned = std::move(owned);
  return {};
}

// The walk keeps its path in memory, not on the native stack, and holds a
// bounded number of descriptors: a tree in the quarantine came from the
// host and may be deeper than any stack or descriptor table.
Result<Removal, IoError> empty_directory(int dir) {
  std::vector<Level> path;
  auto top = enter(dir, host::Fd());
  JEQ_TRY(top);
  path.push_back(std::move(*top));
  while (!path.empty()) {
    if (path.back().next == path.back().names.size()) {
      // Emptied: the directory goes from its parent.
      if (path.size() == 1) break;
      Level& parent = path[path.size() - 2];
      if (parent.fd < 0) JEQ_TRY(reopen_parent(parent, path.back()));
      path.pop_back();
      auto removed = host::unlink_beneath(parent.fd, parent.names[parent.next - 1], true);
      if (!removed.ok()) {
        if (removed.error().os_code() == ENOENT) return Removal::Gone;
        return err(removed.error());
      }
      continue;
    }
    Level& level = path.back();
    const std::string& n = level.names[level.next++];
    struct stat st;
    if (::fstatat(level.fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return Removal::Gone;
      return err(host::last_error());
    }
    if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(level.fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (errno == ENOENT) return Removal::Gone;
        return err(host::last_error());
      }
      host::Fd owned(sub);
      auto entered = enter(sub, std::move(owned));
      JEQ_TRY(entered);
      path.push_back(std::move(*entered));
      // The top's handle is the caller's and stays; a level further up than
      // the bound lets its handle go.
      if (path.size() > kHeldLevels + 1) {
        Level& far = path[path.size() - 1 - kHeldLevels];
        far.owned.reset();
        far.fd = -1;
      }
      continue;
    }
    auto removed = host::unlink_beneath(level.fd, n, false);
    if (!removed.ok()) {
      if (removed.error().os_code() == ENOENT) return Removal::Gone;
      return err(removed.error());
    }
  }
  return Removal::Done;
}

// Deletes `name` beneath `parent` with everything below it; gone is done.
Result<void, IoError> delete_tree(int parent, const std::string& name) {
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return err(host::last_error());
  }
  if (S_ISDIR(st.st_mode)) {
    int raw = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) {
      if (errno == ENOENT) return {};
      return err(host::last_error());
    }
    host::Fd dir(raw);
    auto r = empty_directory(dir.get());
    if (!r.ok()) return r.error().os_code() == ENOENT ? Result<void, IoError>() : err(r.error());
    if (*r == Removal::Gone) return {};
  }
  auto removed = host::unlink_beneath(parent, name, S_ISDIR(st.st_mode));
  if (!removed.ok() && removed.error().os_code() != ENOENT) return err(removed.error());
  return {};
}

IoStep step(const char* name, IoError e) { return IoStep{name, std::move(e)}; }

}  // namespace

bool is_retired_name(std::string_view name) {
  return name.size() > kRetiredSuffix.size() && name.ends_with(kRetiredSuffix);
}

std::string_view unretired_name(std::string_view name) {
  while (is_retired_name(name)) name.remove_suffix(kRetiredSuffix.size());
  return name;
}

Result<void, CommitError> remove_transaction_workspace(int transactions, std::string_view name) {
  std::string n(name);
  struct stat st;
  if (::fstatat(transactions, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return err(step("remove transaction workspace", host::last_error()));
  }
  std::string retired = n;
  if (S_ISDIR(st.st_mode) && is_retired_name(n)) {
    // Already retired: deleted in place, never retired once more (a name
    // with a second suffix would name no transaction).
    auto deleted = delete_tree(transactions, n);
    if (!deleted.ok()) return err(step("remove transaction workspace", deleted.error()));
    return {};
  }
  if (S_ISDIR(st.st_mode)) {
    retired += kRetiredSuffix;
    auto moved = host::rename_noreplace(transactions, n, transactions, retired);
    if (!moved.ok() && moved.error().os_code() == EEXIST) {
      // A retired directory of the same name that an earlier removal left.
      auto old = delete_tree(transactions, retired);
      if (!old.ok()) return err(step("remove transaction workspace", old.error()));
      moved = host::rename_noreplace(transactions, n, transactions, retired);
    }
    if (!moved.ok()) {
      if (moved.error().os_code() == ENOENT) return {};
      return err(step("retire transaction workspace", moved.error()));
    }
  } else {
    auto removed = host::unlink_beneath(transactions, n);
    if (!removed.ok()) {
      if (removed.error().os_code() == ENOENT) return {};
      return err(step("remove transaction workspace", removed.error()));
    }
  }
  // The transaction directory is durably gone (or retired) before anything
  // relies on its removal; what follows deletes what recovery would delete.
  auto s = host::sync_directory(transactions);
  if (!s.ok()) return err(step("sync transaction cleanup", s.error()));
  if (retired == n) return {};
  auto deleted = delete_tree(transactions, retired);
  if (!deleted.ok()) return err(step("remove transaction workspace", deleted.error()));
  return {};
}

Result<void, CommitError> remove_retired_transaction_workspaces(int transactions) {
  auto names = list_names(transactions);
  if (!names.ok()) return err(step("enumerate retired transaction workspaces", names.error()));
  for (const auto& n : *names) {
    if (!is_retired_name(n)) continue;
    auto deleted = delete_tree(transactions, n);
    if (!deleted.ok()) return err(step("remove retired transaction workspace", deleted.error()));
  }
  return {};
}

Result<void, CommitError> remove_leftover_temporaries(int transaction_dir) {
  auto names = list_names(transaction_dir);
  if (!names.ok()) return err(step("enumerate transaction workspace", names.error()));
  for (const auto& n : *names) {
    if (!is_temporary_name(n)) continue;
    auto removed = host::unlink_beneath(transaction_dir, n);
    if (!removed.ok() && removed.error().os_code() != ENOENT) {
      return err(step("remove leftover temporary file", removed.error()));
    }
  }
  return {};
}

Result<bool, CommitError> commit_never_started(int transaction_dir) {
  auto names = list_names(transaction_dir);
  if (!names.ok()) return err(step("enumerate transaction workspace", names.error()));
  for (const auto& n : *names) {
    if (is_temporary_name(n)) continue;
    if (n != kPlanName && n != kJournalName && n != kStageName && n != kQuarantineName) return false;
    struct stat st;
    if (::fstatat(transaction_dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return err(step("inspect transaction workspace", host::last_error()));
    }
    if (n == kJournalName && (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kJournalMagic.size())) {
      return false;
    }
    if (n == kQuarantineName) {
      if (!S_ISDIR(st.st_mode)) return false;
      auto q = host::pin_internal_directory(transaction_dir, n);
      if (!q.ok()) return err(step("inspect transaction workspace", q.error()));
      auto held = list_names(q->get());
      if (!held.ok()) return err(step("inspect transaction workspace", held.error()));
      for (const std::string& h : *held) {
        if (!is_put_back_mark(h)) return false;
      }
    }
  }
  return true;
}

}  // namespace jeq::commit
