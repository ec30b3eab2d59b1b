#include "runtime/reservation_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "host/beneath.h"
#include "host/ownership.h"
#include "host/pin.h"
#include "runtime/dir_stream.h"
#include "vfs/digest.h"

namespace jeq::runtime {

ReservationHold::~ReservationHold() {
  // The name goes first, while the lock still keeps every other holder out.
  if (fd_.valid()) (void)::unlinkat(dir_, name_.c_str(), 0);
}

Result<std::optional<ReservationHold>, host::IoError> ReservationHold::acquire(int reservations,
                                                                               const store::TransactionId& id,
                                                                               bool wait) {
  const std::string name = vfs::digest_hex(id);
  for (;;) {
    // Non-blocking, so that a FIFO planted at the name cannot hang the open.
    // Owner-only: a lock another user could open, they could hold for ever.
    const int raw = ::openat(reservations, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (raw < 0) return err(host::last_error());
    host::Fd fd(raw);
    auto own = host::stat_fd(fd.get());
    if (!own.ok()) return err(own.take_error());
    if (!S_ISREG(own->st_mode)) return err(host::invalid_data(host::kNotRealFile));
    // Another user's file is never waited on: its lock could be theirs.
    if (host::not_own(*own)) return err(host::not_own_error(*own));
    while (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK && !wait) return std::optional<ReservationHold>();
      return err(host::last_error());
    }
    // A holder that was waiting on a file its predecessor removed starts
    // again on the file the name holds now.
    struct stat by_name;
    if (::fstatat(reservations, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return err(host::last_error());
    }
    if (by_name.st_dev != own->st_dev || by_name.st_ino != own->st_ino) continue;
    return std::optional<ReservationHold>(ReservationHold(reservations, name, std::move(fd)));
  }
}

Result<ReservationHold, host::IoError> ReservationHold::take(int reservations, const store::TransactionId& id) {
  auto hold = acquire(reservations, id, true);
  JEQ_TRY(hold);
  return std::move(**hold);
}

Result<std::optional<ReservationHold>, host::IoError> ReservationHold::try_take(int reservations,
                                                                                const store::TransactionId& id) {
  return acquire(reservations, id, false);
}

Result<std::vector<store::TransactionId>, host::IoError> list_holds(int reservations) {
  auto listing = host::open_beneath(reservations, ".", O_RDONLY | O_DIRECTORY);
  if (!listing.ok()) return err(listing.take_error());
  auto stream = DirStream::open(std::move(*listing));
  if (!stream.ok()) return err(stream.take_error());
  std::vector<store::TransactionId> ids;
  for (;;) {
    auto next = stream->next();
    if (!next.ok()) return err(next.take_error());
    if (*next == nullptr) break;
    const std::string_view name(*next);
    auto id = vfs::digest_from_hex(name);
    if (id && vfs::digest_hex(*id) == name) ids.push_back(*id);
  }
  return ids;
}

}  // namespace jeq::runtime
