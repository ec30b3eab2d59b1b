#include "host/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace jeq::host {

namespace {

std::atomic<bool> g_no_openat2{false};

bool is_simple(std::string_view name) {
  return name.find('/') == std::string_view::npos && name != "..";
}

// Without openat2 the tree is walked one component at a time, refusing every
// link on the way (stricter than the resolver, which allows links that stay
// inside the tree) and every "..".
Result<Fd, IoError> walk_open(int dir, std::string_view name, int flags, mode_t mode, bool follow_last) {
  if (!name.empty() && name.front() == '/') return err(IoError::from_errno(EXDEV));
  Fd cur;
  int at = dir;
  size_t pos = 0;
  std::string last;
  for (;;) {
    size_t slash = name.find('/', pos);
    std::string comp(name.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    bool final = slash == std::string_view::npos || name.find_first_not_of('/', slash) == std::string_view::npos;
    if (comp == "..") return err(IoError::from_errno(EXDEV));
    if (final) {
      last = comp.empty() ? "." : comp;
      break;
    }
    if (!comp.empty() && comp != ".") {
      int fd = ::openat(at, comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return err(last_error());
      cur = Fd(fd);
      at = cur.get();
    }
    pos = slash + 1;
  }
  (void)follow_last;  // the walk never follows a link, not even the last
  int fd = ::openat(at, last.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return err(last_error());
  return Fd(fd);
}

Result<Fd, IoError> resolve_open(int dir, std::string_view name, int flags, mode_t mode, bool follow_last) {
  int f = flags | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW);
  // One component opened without following cannot leave the tree.
  if (!follow_last && is_simple(name)) {
    std::string n(name);
    int fd = ::openat(dir, n.c_str(), f, mode);
    if (fd < 0) return err(last_error());
    return Fd(fd);
  }
  if (!g_no_openat2.load(std::memory_order_relaxed)) {
    std::string n(name);
    struct open_how how = {};
    how.flags = static_cast<uint64_t>(f);
    how.mode = (f & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
      fd = ::syscall(SYS_openat2, dir, n.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
    if (fd >= 0) return Fd(static_cast<int>(fd));
    if (errno != ENOSYS) return err(last_error());
    g_no_openat2.store(true, std::memory_order_relaxed);
  }
  return walk_open(dir, name, flags, mode, follow_last);
}

// Splits "a/b/c" into "a/b" and "c"; trailing slashes are dropped.
void split_leaf(std::string_view name, std::string_view& parent, std::string& leaf) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) {
    parent = {};
    leaf = std::string(name);
  } else {
    parent = name.substr(0, slash == 0 ? 1 : slash);
    leaf = std::string(name.substr(slash + 1));
  }
}

// Runs `fn(parent_fd, leaf)` with the parent resolved beneath `dir`.
template <class Fn>
auto with_parent(int dir, std::string_view name, Fn fn) -> decltype(fn(0, std::string())) {
  std::string_view parent;
  std::string leaf;
  split_leaf(name, parent, leaf);
  if (leaf == "..") return err(IoError::from_errno(EXDEV));
  if (parent.empty()) return fn(dir, leaf);
  auto p = resolve_open(dir, parent, O_PATH | O_DIRECTORY, 0, true);
  if (!p.ok()) return err(p.error());
  return fn(p->get(), leaf);
}

}  // namespace

bool using_component_walk() { return g_no_openat2.load(std::memory_order_relaxed); }
void force_component_walk(bool on) { g_no_openat2.store(on, std::memory_order_relaxed); }

Result<Fd, IoError> open_beneath(int dir, std::string_view name, int flags, mode_t mode) {
  return resolve_open(dir, name, flags, mode, false);
}

Result<struct stat, IoError> stat_beneath(int dir, std::string_view name) {
  return with_parent(dir, name, [](int at, const std::string& leaf) -> Result<struct stat, IoError> {
    struct stat st;
    if (::fstatat(at, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return err(last_error());
    return st;
  });
}

Result<struct stat, IoError> stat_fd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return err(last_error());
  return st;
}

Result<void, IoError> mkdir_beneath(int dir, std::string_view name, mode_t mode) {
  return with_parent(dir, name, [mode](int at, const std::string& leaf) -> Result<void, IoError> {
    if (::mkdirat(at, leaf.c_str(), mode) != 0) return err(last_error());
    return {};
  });
}

Result<void, IoError> unlink_beneath(int dir, std::string_view name, bool directory) {
  return with_parent(dir, name, [directory](int at, const std::string& leaf) -> Result<void, IoError> {
    if (::unlinkat(at, leaf.c_str(), directory ? AT_REMOVEDIR : 0) != 0) return err(last_error());
    return {};
  });
}

Result<void, IoError> rename_beneath(int dir, std::string_view from, std::string_view to) {
  if (!is_simple(from) || !is_simple(to)) return err(IoError::from_errno(EXDEV));
  std::string f(from), t(to);
  if (::renameat(dir, f.c_str(), dir, t.c_str()) != 0) return err(last_error());
  return {};
}

Result<void, IoError> full_sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return err(last_error());
  }
  return {};
}

Result<void, IoError> sync_directory(int dir) {
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(last_error());
  Fd owned(fd);
  return full_sync(owned.get());
}

Result<void, IoError> write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(last_error());
    }
    if (n == 0) return err(IoError::own(IoErrorKind::WriteZero, "failed to write whole buffer"));
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Result<size_t, IoError> read_full(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(last_error());
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace jeq::host
