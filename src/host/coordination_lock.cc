#include "host/coordination_lock.h"

#include <sys/file.h>

#include "base/result.h"
#include "host/beneath.h"
#include "host/pin.h"
#include "host/take_back.h"

namespace jeq::host {

Result<CoordinationLock, IoError> acquire_coordination_lock(int runtime_dir, const vfs::PlatformFileId& expected,
                                                            LockMode mode, bool blocking) {
  // The file must be the one the open proved the caller's own (its identity
  // is compared below); a further name the owner gave it since (a copy of
  // the workspace made with hard links) changes nothing a lock does.
  OpenOptions o = OpenOptions::read_write();
  o.any_owner = true;
  for (;;) {
    auto fd = pin_internal_file(runtime_dir, kCoordinationFileName, o);
    JEQ_TRY(fd);
    auto st = stat_fd(fd->get());
    JEQ_TRY(st);
    if (static_cast<uint64_t>(st->st_dev) != expected.high || static_cast<uint64_t>(st->st_ino) != expected.low) {
      return err(invalid_data(kFileChanged));
    }
    int op = (mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH) | (blocking ? 0 : LOCK_NB);
    if (::flock(fd->get(), op) != 0) return err(last_error());
    // A lock on a file the name no longer holds orders nothing: looked up
    // again, the name then shows the file that replaced it.
    if (name_holds(runtime_dir, kCoordinationFileName, fd->get())) return CoordinationLock(std::move(*fd));
  }
}

}  // namespace jeq::host
