#include "host/pin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/result.h"
#include "host/beneath.h"
#include "host/ownership.h"

namespace jeq::host {

namespace {

std::atomic<seam::PinHook> g_pin_hook{nullptr};
std::atomic<void*> g_pin_context{nullptr};

void run_pin_seam() {
  if (auto hook = g_pin_hook.load()) hook(g_pin_context.load());
}

bool same_node(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The proof of what an opened handle holds (see pin.h).
Result<void, IoError> prove_held(const struct stat& held, int flags, bool any_owner) {
  if (any_owner) return {};
  const bool may_write = (flags & O_ACCMODE) != O_RDONLY;
  if (held.st_uid != ::geteuid() || (may_write && not_own(held))) return err(not_own_error(held));
  return {};
}

// The shared pinning steps: first reading for the type only, open, identity
// of the handle, second reading, comparison; then the proof of the handle,
// so that a node swapped in after the readings cannot pass.
Result<Fd, IoError> pin(int dir, std::string_view name, bool directory, int flags, mode_t mode, bool any_owner) {
  auto is_kind = [directory](const struct stat& st) { return directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode); };
  auto first = stat_beneath(dir, name);
  JEQ_TRY(first);
  if (!is_kind(*first)) return err(invalid_data(directory ? kNotRealDirectory : kNotRealFile));
  auto fd = open_beneath(dir, name, flags, mode);
  JEQ_TRY(fd);
  auto opened = stat_fd(fd->get());
  JEQ_TRY(opened);
  run_pin_seam();
  auto second = stat_beneath(dir, name);
  JEQ_TRY(second);
  if (!is_kind(*second) || !is_kind(*opened) || !same_node(*opened, *second)) {
    return err(invalid_data(directory ? kDirectoryChanged : kFileChanged));
  }
  JEQ_TRY(prove_held(*opened, flags, any_owner));
  return std::move(*fd);
}

}  // namespace

IoError invalid_data(std::string_view text) { return IoError::own(IoErrorKind::InvalidData, std::string(text)); }

int OpenOptions::flags() const {
  int f = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (create_new) {
    f |= O_CREAT | O_EXCL;
  } else if (create) {
    f |= O_CREAT;
  }
  if (truncate) f |= O_TRUNC;
  return f;
}

Result<Fd, IoError> pin_internal_directory(int dir, std::string_view name) {
  return pin(dir, name, true, O_RDONLY | O_DIRECTORY, 0, false);
}

Result<Fd, IoError> ensure_internal_directory(int dir, std::string_view name) {
  auto made = mkdir_beneath(dir, name, kOwnerOnlyDirectory);
  if (!made.ok() && made.error().os_code() != EEXIST) return err(made.error());
  return pin_internal_directory(dir, name);
}

Result<Fd, IoError> pin_internal_file(int dir, std::string_view name, const OpenOptions& options) {
  return pin(dir, name, false, options.flags() | O_NONBLOCK, options.mode, options.any_owner);
}

Result<Fd, IoError> open_stable_file(int dir, std::string_view name, const OpenOptions& options) {
  auto fd = open_beneath(dir, name, options.flags() | O_NONBLOCK, options.mode);
  JEQ_TRY(fd);
  auto opened = stat_fd(fd->get());
  JEQ_TRY(opened);
  auto named = stat_beneath(dir, name);
  JEQ_TRY(named);
  if (!S_ISREG(opened->st_mode) || !S_ISREG(named->st_mode) || !same_node(*opened, *named)) {
    return err(invalid_data(kNotStableFile));
  }
  JEQ_TRY(prove_held(*opened, options.flags(), options.any_owner));
  return std::move(*fd);
}

Result<Fd, IoError> ensure_store_directory(int parent, std::string_view name) {
  return ensure_internal_directory(parent, name);
}

namespace {

constexpr mode_t kGroupOrOthers = S_IRWXG | S_IRWXO;

// Only a directory or a regular file of the caller's, and only when wider
// than its owner. A file with further links is never changed: its mode is
// that of a name elsewhere too.
bool wants_narrowing(const struct stat& st) {
  const bool single = S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink == 1);
  return single && st.st_uid == ::geteuid() && (st.st_mode & kGroupOrOthers) != 0;
}

}  // namespace

bool narrow_handle_to_owner(int fd) {
  auto st = stat_fd(fd);
  if (!st.ok() || !wants_narrowing(*st)) return false;
  return set_mode(fd, st->st_mode & 07777 & ~kGroupOrOthers).ok();
}

bool narrow_to_owner(int dir, std::string_view name) {
  auto named = stat_beneath(dir, name);
  if (!named.ok() || !wants_narrowing(*named)) return false;
  // Non-blocking and only after the name showed a directory or a regular
  // file: nothing planted at the name can hang or be woken by this open.
  auto fd = open_beneath(dir, name, O_RDONLY | O_NONBLOCK | (S_ISDIR(named->st_mode) ? O_DIRECTORY : 0));
  if (!fd.ok()) return false;
  auto held = stat_fd(fd->get());
  if (!held.ok() || !same_node(*held, *named)) return false;
  return narrow_handle_to_owner(fd->get());
}

bool same_file_identity(uint64_t device, uint64_t inode, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  Fd owned(fd);
  auto st = stat_fd(owned.get());
  return st.ok() && static_cast<uint64_t>(st->st_dev) == device && static_cast<uint64_t>(st->st_ino) == inode;
}

IoError not_real_directory_io_error() { return invalid_data(kNotRealDirectory); }
IoError directory_changed_io_error() { return invalid_data(kDirectoryChanged); }

void seam::set_after_pin_open(PinHook hook, void* context) {
  g_pin_context.store(context);
  g_pin_hook.store(hook);
}

}  // namespace jeq::host
