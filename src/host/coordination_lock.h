// The workspace coordination lock. flock belongs to an open file description,
// so one description shared by every thread would let a second thread "take"
// a lock its neighbour holds, or drop it. Every acquisition therefore opens
// its own description of the coordination file, checks that it is the file
// recorded when the runtime opened, and releases the lock by closing it.
// flock needs no write access, so the file is its owner's alone (made 0600
// in the owner-only runtime directory) and only ever locked through a
// description opened for writing: a user who could merely read it could
// otherwise hold the lock against every run and commit. One found open to
// others when the runtime opens is replaced by a fresh one
// (host/take_back.h), as a descriptor opened earlier keeps its lock.
#pragma once

#include "base/result.h"
#include "host/fd.h"
#include "host/io_error.h"
#include "vfs/observation.h"

namespace jeq::host {

inline constexpr const char* kCoordinationFileName = "commit.lock";

enum class LockMode { Shared, Exclusive };

class CoordinationLock {
 public:
  CoordinationLock() = default;
  explicit CoordinationLock(Fd fd) : fd_(std::move(fd)) {}
  bool held() const { return fd_.valid(); }
  void release() { fd_.reset(); }

 private:
  Fd fd_;
};

// Opens "commit.lock" beneath the runtime directory, requires the identity
// `expected`, and takes the lock, kept only while the name still holds the
// locked file. Blocking waits are not retried when a
// signal interrupts them; a non-blocking attempt on a held lock fails with
// kind "operation would block".
Result<CoordinationLock, IoError> acquire_coordination_lock(int runtime_dir, const vfs::PlatformFileId& expected,
                                                            LockMode mode, bool blocking);

inline Result<CoordinationLock, IoError> lock_exclusive(int runtime_dir, const vfs::PlatformFileId& expected) {
  return acquire_coordination_lock(runtime_dir, expected, LockMode::Exclusive, true);
}

}  // namespace jeq::host
