/*
 * Opens, inspects and changes files by names that are resolved beneath a directory handle without
 * following links. Opens go through resolve_open, which picks a plain openat for a single
 * component, openat2 for longer names, or a component walk where the kernel lacks openat2. Most
 * calls that change an entry resolve the parent first and then act on the leaf through that
 * handle, while renames and links accept single components only. Changes to entries, modes and
 * data, and flushes, pass through `observed`, where an installed observer can refuse or replace
 * them. Two process-wide atomics hold the resolver choice and the observer.
 */
#include "host/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/result.h"
#include "host/durable_seam.h"

namespace jeq::host {

namespace {

// Relaxed access is enough because no other data depends on the flag. A thread that misses the
// update just gets ENOSYS once more.
std::atomic<bool> g_no_openat2{false};
std::atomic<seam::DurableObserver*> g_durable_observer{nullptr};

using seam::DurableCall;
using seam::DurableOp;

// Makes a durable-relevant call through the observer, when one is installed.
template <class Fn>
Result<void, IoError> observed(const DurableCall& call, Fn&& make) {
  // Loaded once, so `before` and `after` reach the same observer even if another is installed
  // during the call. The acquire pairs with the release in set_durable_observer and makes the
  // observer's earlier setup visible.
  seam::DurableObserver* o = g_durable_observer.load(std::memory_order_acquire);
  if (o == nullptr) return make();
  // Fail returns EIO without making the call. Done also skips it, but reports success and still
  // runs `after`. Proceed makes the real call, and `after` then runs only if it succeeded.
  switch (o->before(call)) {
    case seam::Verdict::Fail: return err(IoError::from_errno(EIO));
    case seam::Verdict::Done: o->after(call); return {};
    case seam::Verdict::Proceed: break;
  }
  auto r = make();
  if (r.ok()) o->after(call);
  return r;
}

DurableCall entry_call(DurableOp op, int dir, std::string_view name, int to_dir = -1, std::string_view to_name = {}) {
  DurableCall c;
  c.op = op;
  c.dir = dir;
  c.name = name;
  c.to_dir = to_dir;
  c.to_name = to_name;
  return c;
}

DurableCall node_call(DurableOp op, int fd) {
  DurableCall c;
  c.op = op;
  c.fd = fd;
  return c;
}

Result<void, IoError> check(int rc) {
  if (rc != 0) return err(last_error());
  return {};
}

// "a", "." and the empty name pass; "..", "a/b" and "a/" do not.
bool is_simple(std::string_view name) { return name.find('/') == std::string_view::npos && name != ".."; }

// Without openat2 the tree is walked one component at a time, refusing every
// link on the way (a link where a directory is needed is "not a directory",
// as the resolver below reports it) and every "..".
Result<Fd, IoError> walk_open(int dir, std::string_view name, int flags, mode_t mode) {
  // An absolute name would make openat ignore `dir`. EXDEV is also what RESOLVE_BENEATH reports
  // for it.
  if (!name.empty() && name.front() == '/') return err(IoError::from_errno(EXDEV));
  Fd cur;
  int at = dir;
  size_t pos = 0;
  std::string last;
  for (;;) {
    size_t slash = name.find('/', pos);
    std::string comp(name.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    // A component is final when only slashes follow it. For "a//b/" the loop opens "a", skips the
    // empty component between the slashes, and leaves the loop with "b" as the last one.
    bool final = slash == std::string_view::npos || name.find_first_not_of('/', slash) == std::string_view::npos;
    if (comp == "..") return err(IoError::from_errno(EXDEV));
    if (final) {
      last = comp.empty() ? "." : comp;
      break;
    }
    if (!comp.empty() && comp != ".") {
      // O_PATH needs no read permission on the directory. Together, O_DIRECTORY and O_NOFOLLOW
      // make a link fail with ENOTDIR.
      int fd = ::openat(at, comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return err(last_error());
      // The old handle is closed by this assignment, which is why it comes after the openat that
      // used it.
      cur = Fd(fd);
      at = cur.get();
    }
    pos = slash + 1;
  }
  // O_NOFOLLOW guards only the last component of a path, and here the path is that single
  // component.
  int fd = ::openat(at, last.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return err(last_error());
  return Fd(fd);
}

// The resolver, confined beneath `dir` and following no link at all.
Result<Fd, IoError> resolve_beneath(int dir, const std::string& name, int flags, mode_t mode) {
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  // An escape from `dir` fails with EXDEV, and a link at any position with ELOOP.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
  if (fd >= 0) return Fd(static_cast<int>(fd));
  return err(last_error());
}

// The name without its last component, or empty for a single component.
std::string_view parent_part(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  // "a/b/" gives "a" and "/a" gives "/", keeping the leading slash so that an absolute name is
  // still seen as one.
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash == 0 ? 1 : slash);
}

Result<Fd, IoError> resolve_open(int dir, std::string_view name, int flags, mode_t mode) {
  // One component opened without following cannot leave the tree.
  if (is_simple(name)) {
    std::string n(name);
    int fd = ::openat(dir, n.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return err(last_error());
    return Fd(fd);
  }
  if (!g_no_openat2.load(std::memory_order_relaxed)) {
    auto opened = resolve_beneath(dir, std::string(name), flags, mode);
    if (opened.ok() || opened.error().os_code() != ENOSYS) {
      // The resolver refuses every link with ELOOP. Where a directory is
      // needed a link is simply not one; the last component alone may be
      // a link that a non-directory open refuses.
      if (opened.ok() || opened.error().os_code() != ELOOP) return opened;
      if ((flags & O_DIRECTORY) != 0) return err(IoError::from_errno(ENOTDIR));
      std::string_view parent = parent_part(name);
      if (parent.empty()) return opened;
      // Finds out where the link is. For "l/f" with `l` a link, opening the parent "l" fails with
      // ENOTDIR, and that is returned. For "d/l" the parent opens, so the link is the last
      // component and the original ELOOP stands. The nested call asks for a directory, so its own
      // ELOOP becomes ENOTDIR above and the recursion ends.
      auto above = resolve_open(dir, parent, O_PATH | O_DIRECTORY, 0);
      JEQ_TRY(above);
      return opened;
    }
    // Remembered for the whole process, so later opens go straight to the walk.
    g_no_openat2.store(true, std::memory_order_relaxed);
  }
  return walk_open(dir, name, flags, mode);
}

// Splits "a/b/c" into "a/b" and "c"; trailing slashes are dropped.
void split_leaf(std::string_view name, std::string_view& parent, std::string& leaf) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) {
    parent = {};
    leaf = std::string(name);
  } else {
    // "/a" splits into "/" and "a". The parent "/" is then refused with EXDEV when it is resolved.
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
  // The resolver sees only the parent, so a ".." at the end, as in "a/..", has to be refused here.
  if (leaf == "..") return err(IoError::from_errno(EXDEV));
  if (parent.empty()) return fn(dir, leaf);
  auto p = resolve_open(dir, parent, O_PATH | O_DIRECTORY, 0);
  JEQ_TRY(p);
  // The parent handle closes when this returns, so `fn` must not keep its number.
  return fn(p->get(), leaf);
}

}  // namespace

void seam::set_durable_observer(DurableObserver* observer) {
  g_durable_observer.store(observer, std::memory_order_release);
}

seam::DurableObserver* seam::durable_observer() { return g_durable_observer.load(std::memory_order_acquire); }

bool using_component_walk() { return g_no_openat2.load(std::memory_order_relaxed); }
// After switching it off, the next name with several components tries openat2 again, and an ENOSYS
// switches it back on.
void force_component_walk(bool on) { g_no_openat2.store(on, std::memory_order_relaxed); }

Result<Fd, IoError> open_beneath(int dir, std::string_view name, int flags, mode_t mode) {
  return resolve_open(dir, name, flags, mode);
}

Result<struct stat, IoError> stat_beneath(int dir, std::string_view name) {
  return with_parent(
      dir, name, [](int at, const std::string& leaf) -> Result<struct stat, IoError> {
        struct stat st;
        // For a final link this describes the link itself, so a dangling link still succeeds.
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
    DurableCall c = entry_call(DurableOp::Mkdir, at, leaf);
    // This is the requested mode; the kernel still applies the umask to the directory it makes.
    c.mode = mode;
    return observed(c, [&] { return check(::mkdirat(at, leaf.c_str(), mode)); });
  });
}

Result<Fd, IoError> create_file_beneath(int dir, std::string_view name, mode_t mode) {
  return with_parent(dir, name, [mode](int at, const std::string& leaf) -> Result<Fd, IoError> {
    DurableCall c = entry_call(DurableOp::Create, at, leaf);
    c.mode = mode;
    Fd made;
    auto r = observed(c, [&]() -> Result<void, IoError> {
      // O_EXCL makes an existing name fail with EEXIST, even when it is a dangling link.
      int fd = ::openat(at, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd < 0) return err(last_error());
      made = Fd(fd);
      // The observer is passed this same object, so `after` sees the new descriptor although
      // `before` could not.
      c.fd = fd;
      return {};
    });
    JEQ_TRY(r);
    // An observer that made the file itself hands over no descriptor.
    if (!made.valid()) return err(IoError::from_errno(EIO));
    return made;
  });
}

Result<void, IoError> symlink_beneath(std::string_view target, int dir, std::string_view name) {
  // The target is stored as given and is not resolved or confined; the opens here never follow it.
  std::string t(target);
  return with_parent(dir, name, [&t](int at, const std::string& leaf) -> Result<void, IoError> {
    DurableCall c = entry_call(DurableOp::Symlink, at, leaf);
    c.data = t.data();
    c.size = t.size();
    return observed(c, [&] { return check(::symlinkat(t.c_str(), at, leaf.c_str())); });
  });
}

Result<void, IoError> unlink_beneath(int dir, std::string_view name, bool directory) {
  return with_parent(dir, name, [directory](int at, const std::string& leaf) -> Result<void, IoError> {
    DurableCall c = entry_call(directory ? DurableOp::RemoveDirectory : DurableOp::Unlink, at, leaf);
    // AT_REMOVEDIR removes only an empty directory, and without it a directory is refused.
    return observed(c, [&] { return check(::unlinkat(at, leaf.c_str(), directory ? AT_REMOVEDIR : 0)); });
  });
}

Result<void, IoError> rename_beneath(int dir, std::string_view from, std::string_view to) {
  if (!is_simple(from) || !is_simple(to)) return err(IoError::from_errno(EXDEV));
  std::string f(from), t(to);
  DurableCall c = entry_call(DurableOp::Rename, dir, f, dir, t);
  // A plain rename atomically replaces a file already at `to`.
  return observed(c, [&] { return check(::renameat(dir, f.c_str(), dir, t.c_str())); });
}

Result<void, IoError> rename_noreplace(int from_dir, std::string_view from, int to_dir, std::string_view to) {
  if (!is_simple(from) || !is_simple(to)) return err(IoError::from_errno(EXDEV));
  std::string f(from), t(to);
  DurableCall c = entry_call(DurableOp::Rename, from_dir, f, to_dir, t);
  // The kernel checks and moves in one step, so no other process can create `to` in between. A
  // filesystem without support for the flag returns its error, with no fallback.
  return observed(c, [&] { return check(::renameat2(from_dir, f.c_str(), to_dir, t.c_str(), RENAME_NOREPLACE)); });
}

Result<void, IoError> link_beneath(int from_dir, std::string_view from, int to_dir, std::string_view to) {
  if (!is_simple(from) || !is_simple(to)) return err(IoError::from_errno(EXDEV));
  std::string f(from), t(to);
  DurableCall c = entry_call(DurableOp::Link, from_dir, f, to_dir, t);
  // Without AT_SYMLINK_FOLLOW, a `from` that is a link gets the second name itself.
  return observed(c, [&] { return check(::linkat(from_dir, f.c_str(), to_dir, t.c_str(), 0)); });
}

Result<void, IoError> set_mode(int fd, mode_t mode) {
  DurableCall c = node_call(DurableOp::Chmod, fd);
  // Masked as in the call below, so the observer sees the bits that are applied. Unlike a mode
  // given at creation, fchmod is not reduced by the umask.
  c.mode = mode & 07777;
  return observed(c, [&]() -> Result<void, IoError> {
    while (::fchmod(fd, mode & 07777) != 0) {
      if (errno != EINTR) return err(last_error());
    }
    return {};
  });
}

Result<void, IoError> full_sync(int fd) {
  DurableCall c = node_call(DurableOp::Sync, fd);
  return observed(c, [fd]() -> Result<void, IoError> {
    while (::fsync(fd) != 0) {
      if (errno != EINTR) return err(last_error());
    }
    return {};
  });
}

Result<void, IoError> sync_directory(int dir) {
  // fsync fails with EBADF on an O_PATH handle, so the directory is reopened for reading. The
  // observer therefore sees this new descriptor, not `dir`.
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(last_error());
  Fd owned(fd);
  return full_sync(owned.get());
}

Result<void, IoError> write_all(int fd, const void* data, size_t size) {
  // The observer sees one write of the full size, however many writes it takes. If one fails
  // midway, earlier bytes stay in the file and the error does not say how many. A size of zero
  // succeeds without writing.
  DurableCall c = node_call(DurableOp::Write, fd);
  c.data = data;
  c.size = size;
  return observed(c, [&]() -> Result<void, IoError> {
    const auto* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(last_error());
      }
      if (n == 0) return err(IoError::own(IoErrorKind::WriteZero, "failed to write whole buffer"));
      p += n;
      left -= static_cast<size_t>(n);
    }
    return {};
  });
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
    // End of file: a result below `size` means the file ended there. A read error instead drops
    // the count, although `data` may be partly filled.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace jeq::host
