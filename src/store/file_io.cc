/*
 * Turns POSIX calls that may stop early into operations that either finish or return an error. The
 * read and write loops carry on after short transfers and EINTR, and use explicit offsets, so the
 * descriptor's own file position is neither used nor moved. Nothing is rolled back on failure: a
 * buffer or file may be partly filled. Writes and truncations are not flushed here, so callers
 * order them with sync.
 */
#include "store/file_io.h"

#include <unistd.h>

#include <cerrno>

#include "host/beneath.h"
#include "host/fault.h"

namespace jeq::store {

using host::IoError;

// An n of 0 succeeds without a read, which prepare_state_control relies on for an empty lock file.
Result<void, StoreError> pread_exact(int fd, void* buf, size_t n, uint64_t at, const char* step) {
  if (host::fault_injected(step)) return err(StoreError::io(step, IoError::from_errno(EIO)));
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(at + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(StoreError::io(step, host::last_error()));
    }
    // End of file before n bytes is an error, so a caller never takes a partly filled buffer for a
    // full one.
    if (r == 0) return err(StoreError::io(step, host::IoErrorKind::UnexpectedEof));
    done += static_cast<size_t>(r);
  }
  return {};
}

Result<void, StoreError> pwrite_all(int fd, const void* buf, size_t n, uint64_t at, const char* step) {
  if (host::fault_injected(step)) return err(StoreError::io(step, IoError::from_errno(EIO)));
  const auto* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd, p + done, n - done, static_cast<off_t>(at + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(StoreError::io(step, host::last_error()));
    }
    // Zero progress must end the loop, or it would retry the same range forever.
    if (r == 0) return err(StoreError::io(step, host::IoErrorKind::WriteZero));
    done += static_cast<size_t>(r);
  }
  return {};
}

Result<uint64_t, StoreError> file_length(int fd, const char* step) {
  auto st = host::stat_fd(fd);
  if (!st.ok()) return err(StoreError::io(step, st.error()));
  return static_cast<uint64_t>(st->st_size);
}

Result<void, StoreError> sync(int fd, const char* step) {
  if (host::fault_injected(step)) return err(StoreError::io(step, IoError::from_errno(EIO)));
  auto r = host::full_sync(fd);
  if (!r.ok()) return err(StoreError::io(step, r.error()));
  return {};
}

// A size beyond the current end grows the file with zero bytes; prepare_state_control uses this to
// extend a short control file.
Result<void, StoreError> truncate_to(int fd, uint64_t size, const char* step) {
  if (host::fault_injected(step)) return err(StoreError::io(step, IoError::from_errno(EIO)));
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return err(StoreError::io(step, host::last_error()));
  }
  return {};
}

}  // namespace jeq::store
