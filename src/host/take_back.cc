#include "host/take_back.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "host/beneath.h"
#include "host/ownership.h"
#include "host/pin.h"

namespace jeq::host {

namespace {

constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;
constexpr size_t kCopyChunk = 1 << 16;

bool is_same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

Result<void, IoError> flock_waiting(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return err(last_error());
  }
  return {};
}

// The claim on a name, locked and still at its own name; none when what was
// found there is gone or was set aside, and the caller looks again.
Result<std::optional<Fd>, IoError> take_claim(int dir, const std::string& claim) {
  Fd fd;
  auto made = open_beneath(dir, claim, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, kOwnerOnlyFile);
  if (made.ok()) {
    fd = std::move(*made);
  } else if (made.error().os_code() != EEXIST) {
    return err(made.take_error());
  } else {
    auto seen = stat_beneath(dir, claim);
    if (!seen.ok()) {
      if (seen.error().os_code() == ENOENT) return std::optional<Fd>();
      return err(seen.take_error());
    }
    // Only a claim nobody but the caller's own processes can have open is
    // waited on; anything else there is moved aside, never deleted.
    if (!S_ISREG(seen->st_mode) || not_own(*seen) || (seen->st_mode & kOthersBits) != 0) {
      JEQ_TRY(set_aside(dir, claim, *seen));
      return std::optional<Fd>();
    }
    auto found = open_beneath(dir, claim, O_RDWR | O_NONBLOCK);
    if (!found.ok()) {
      if (found.error().os_code() == ENOENT) return std::optional<Fd>();
      return err(found.take_error());
    }
    fd = std::move(*found);
  }
  JEQ_TRY(flock_waiting(fd.get()));
  // Its holder renamed it over the name, gave it up, or it was set aside.
  if (!name_holds(dir, claim, fd.get())) return std::optional<Fd>();
  return std::optional<Fd>(std::move(fd));
}

// The bytes of `from` into `to` (emptied first: a claim taken over may hold
// a part of an earlier copy), with the owner's bits of `mode`, flushed.
Result<void, IoError> copy_bytes_into(int from, int to, mode_t mode) {
  while (::ftruncate(to, 0) != 0) {
    if (errno != EINTR) return err(last_error());
  }
  std::vector<char> buffer(kCopyChunk);
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(last_error());
    }
    if (n == 0) break;
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::pwrite(to, buffer.data() + done, static_cast<size_t>(n - done), at + done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return err(last_error());
      }
      done += w;
    }
    at += n;
  }
  JEQ_TRY(set_mode(to, mode & 07777 & ~kOthersBits));
  return full_sync(to);
}

IoError not_taken_back(std::string_view name, const IoError& cause) {
  return IoError::own(cause.kind(), std::string(name) +
                                        " was open to other users and could not be replaced by an owner-only copy (" +
                                        cause.text() +
                                        "); it is unchanged and unused: make room on its device, or give its owner "
                                        "read access to it, then open again");
}

// One replacement under the claim `fill`: false when the name was found
// settled meanwhile.
Result<bool, IoError> replace_under_claim(int dir, std::string_view name, const std::string& claim, int fill) {
  auto source = open_beneath(dir, name, O_RDONLY | O_NONBLOCK);
  if (!source.ok() && source.error().os_code() != ENOENT) return err(source.take_error());
  std::optional<struct stat> from;
  if (source.ok()) {
    auto st = stat_fd(source->get());
    JEQ_TRY(st);
    auto named = stat_beneath(dir, name);
    if (named.ok() && is_same_file(*st, *named) && open_to_others(*st)) from = *st;
  }
  if (!from) {
    // Another replacer was first: the claim goes, and the name is looked at
    // again.
    (void)unlink_beneath(dir, claim);
    return false;
  }
  JEQ_TRY(copy_bytes_into(source->get(), fill, from->st_mode));
  JEQ_TRY(rename_beneath(dir, claim, name));
  JEQ_TRY(sync_directory(dir));
  return true;
}

}  // namespace

bool open_to_others(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 && (st.st_mode & kOthersBits) != 0;
}

bool name_holds(int dir, std::string_view name, int fd) {
  auto held = stat_fd(fd);
  auto named = stat_beneath(dir, name);
  return held.ok() && named.ok() && is_same_file(*held, *named);
}

Result<bool, IoError> take_back_file(int dir, std::string_view name) {
  const std::string claim = std::string(name) + std::string(kTakingBackSuffix);
  for (;;) {
    auto seen = stat_beneath(dir, name);
    if (!seen.ok()) {
      if (seen.error().os_code() == ENOENT) return false;
      return err(seen.take_error());
    }
    if (!open_to_others(*seen)) return false;
    auto held = take_claim(dir, claim);
    if (!held.ok()) return err(not_taken_back(name, held.error()));
    if (!*held) continue;
    auto replaced = replace_under_claim(dir, name, claim, (*held)->get());
    if (!replaced.ok()) {
      // Nothing was renamed: the claim, still this one's, goes.
      (void)unlink_beneath(dir, claim);
      return err(not_taken_back(name, replaced.error()));
    }
    if (*replaced) return true;
  }
}

Result<Fd, IoError> lock_own_file(int dir, std::string_view name, bool create) {
  for (;;) {
    JEQ_TRY(take_back_file(dir, name));
    OpenOptions options = OpenOptions::read_write();
    options.create = create;
    auto fd = open_stable_file(dir, name, options);
    JEQ_TRY(fd);
    JEQ_TRY(prove_own_handle(fd->get()));
    auto st = stat_fd(fd->get());
    JEQ_TRY(st);
    // Opened to others since it was looked at: taken back first.
    if (open_to_others(*st)) continue;
    JEQ_TRY(flock_waiting(fd->get()));
    if (name_holds(dir, name, fd->get())) return std::move(*fd);
  }
}

}  // namespace jeq::host
