/*
 * Decides whether a node is the effective user's own and deals with one that is not. not_own is
 * the single test behind the refusals, the check of open handles and the settling of names.
 * settle_own applies it to a name and, as the policy allows, hands the node to set_aside or
 * refuses it. ensure_own_directory settles a foreign node first and only then creates, pins and
 * narrows the directory.
 */
#include "host/ownership.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "host/beneath.h"
#include "host/pin.h"

namespace jeq::host {

namespace {

// Inode numbers are unique only within one device, so both must match.
bool same_node(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when the directory holds no entry but "." and "..".
Result<bool, IoError> directory_empty(int dir, std::string_view name) {
  auto fd = open_beneath(dir, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  JEQ_TRY(fd);
  DIR* stream = ::fdopendir(fd->get());
  if (stream == nullptr) return err(last_error());
  // The stream owns the descriptor from here and closedir closes it; keeping it in the Fd as well
  // would close it twice.
  fd->release();
  bool empty = true;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const struct dirent* e = ::readdir(stream);
    if (e == nullptr) break;
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    empty = false;
    break;
  }
  // Saved first because closedir may change errno.
  const int read_errno = errno;
  ::closedir(stream);
  // One entry seen already settles the answer, so a read error counts only when none was found.
  if (empty && read_errno != 0) return err(IoError::from_errno(read_errno));
  return empty;
}

}  // namespace

std::string describe_user(uid_t uid) {
  std::string out = std::to_string(uid);
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A failed or empty lookup is no error: the bare number is returned.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    out += " (";
    out += found->pw_name;
    out += ")";
  }
  return out;
}

std::optional<std::string> not_own(const struct stat& st) {
  const uid_t caller = ::geteuid();
  if (st.st_uid != caller) {
    return "owned by uid " + describe_user(st.st_uid) + ", not by the caller, uid " + describe_user(caller);
  }
  // Limited to regular files because a directory's link count commonly exceeds one without any
  // second name.
  if (S_ISREG(st.st_mode) && st.st_nlink != 1) {
    return "a file with " + std::to_string(static_cast<uint64_t>(st.st_nlink)) +
           " links, so another name elsewhere shares it";
  }
  return std::nullopt;
}

IoError not_own_error(const struct stat& st) {
  std::string text = not_own(st).value_or("not this user's own");
  if (st.st_uid != ::geteuid()) {
    text += "; jeq uses nothing of its own that another user owns: remove it, or have uid " + describe_user(st.st_uid) +
            " remove it, then open again";
  } else {
    text +=
        "; jeq changes no file that has another name: put a copy with a single name in its place (or remove "
        "the other names) while no runtime uses it, then open again";
  }
  return IoError::own(IoErrorKind::PermissionDenied, std::move(text));
}

// The kind alone would not do: an EACCES from the system is also PermissionDenied, but it carries
// its number and so is not taken for a refusal.
bool is_not_own_error(const IoError& e) { return !e.is_os() && e.kind() == IoErrorKind::PermissionDenied; }

Result<void, IoError> prove_own_handle(int fd) {
  auto st = stat_fd(fd);
  JEQ_TRY(st);
  if (not_own(*st)) return err(not_own_error(*st));
  return {};
}

Result<void, IoError> set_aside(int dir, std::string_view name, const struct stat& seen) {
  const std::string base = std::string(name) + ".displaced";
  for (uint64_t n = 0;; ++n) {
    const std::string aside = n == 0 ? base : base + "." + std::to_string(n);
    // The move fails rather than replace an existing name, so a node set aside earlier is never
    // overwritten; EEXIST just leads to the next number.
    auto moved = rename_noreplace(dir, name, dir, aside);
    if (!moved.ok()) {
      if (moved.error().os_code() == ENOENT) return {};
      if (moved.error().os_code() == EEXIST) continue;
      return err(moved.take_error());
    }
    auto now = stat_beneath(dir, aside);
    // A moved node that cannot be read, or that is not the caller's own either, stays aside.
    if (now.ok() && !same_node(*now, seen) && !not_own(*now)) {
      // Another open of the caller's settled the name first and this one
      // moved its fresh node: it goes back unless the name was taken again.
      (void)rename_noreplace(dir, aside, dir, name);
    }
    return {};
  }
}

Result<void, IoError> settle_own(int dir, std::string_view name, ForeignNode policy) {
  auto st = stat_beneath(dir, name);
  if (!st.ok()) {
    if (st.error().os_code() == ENOENT) return {};
    return err(st.take_error());
  }
  if (!not_own(*st)) return {};
  // Under Refuse neither branch sets this, so the node is refused.
  bool movable = policy == ForeignNode::SetAside;
  if (policy == ForeignNode::SetAsideWhenEmpty) {
    if (S_ISDIR(st->st_mode)) {
      // One the caller cannot even list is refused as one that holds
      // something.
      auto empty = directory_empty(dir, name);
      movable = empty.ok() && *empty;
    } else {
      // Other kinds, such as a symlink or a socket, are never counted as empty and are refused.
      movable = S_ISREG(st->st_mode) && st->st_size == 0;
    }
  }
  if (!movable) return err(not_own_error(*st));
  return set_aside(dir, name, *st);
}

Result<Fd, IoError> ensure_own_directory(int dir, std::string_view name) {
  auto st = stat_beneath(dir, name);
  if (!st.ok() && st.error().os_code() != ENOENT) return err(st.take_error());
  // Only another user's node goes aside: one of the caller's at the name
  // (a kept original, say) stays where it is, and the pinning refuses it.
  if (st.ok() && st->st_uid != ::geteuid()) JEQ_TRY(settle_own(dir, name, ForeignNode::SetAsideWhenEmpty));
  auto fd = ensure_internal_directory(dir, name);
  JEQ_TRY(fd);
  // Works on the pinned handle, so a node swapped in at the name meanwhile is not the one changed.
  narrow_handle_to_owner(fd->get());
  return fd;
}

}  // namespace jeq::host
