/*
 * Reads length-prefixed frames from a descriptor through a buffer, and writes byte runs out in
 * full. next asks read_exact for the four-byte prefix and then for the body, and read_exact
 * refills the buffer through fill when it runs dry. Bytes of a following frame may stay buffered
 * between calls, so one FrameInput has to do all the reading of its descriptor.
 */
#include "worker/frame_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "base/os_error.h"
#include "engine/proto/frame_error.h"

namespace jeq::worker {

using engine::FrameError;

// Discards the buffer's content, so it may be called only once pos_ has reached end_. A signal
// that interrupts the read just repeats it.
FrameInput::Read FrameInput::fill(BriefPoll* spin) {
  pos_ = end_ = 0;
  if (spin != nullptr) {
    // Whatever the spin finds (bytes, the end, an error), the read below
    // returns it without waiting; when it finds nothing, the read waits.
    pollfd input{fd_, POLLIN, 0};
    spin->poll(&input, 1);
  }
  for (;;) {
    const ssize_t r = ::read(fd_, buffer_, sizeof buffer_);
    if (r > 0) {
      end_ = static_cast<size_t>(r);
      return Read::Done;
    }
    if (r == 0) return Read::End;
    if (errno != EINTR) {
      error_ = errno;
      return Read::Failed;
    }
  }
}

FrameInput::Read FrameInput::read_exact(uint8_t* out, size_t n, size_t& got, BriefPoll* spin) {
  got = 0;
  while (got < n) {
    if (pos_ == end_) {
      // A large remainder goes straight into its place.
      if (n - got >= sizeof buffer_) {
        // Correct only while the buffer is empty, since buffered bytes come earlier in the stream.
        // This path does not use the spin.
        const ssize_t r = ::read(fd_, out + got, n - got < INT_MAX ? n - got : INT_MAX);
        if (r > 0) {
          got += static_cast<size_t>(r);
          continue;
        }
        if (r == 0) return Read::End;
        if (errno == EINTR) continue;
        error_ = errno;
        return Read::Failed;
      }
      if (const Read f = fill(spin); f != Read::Done) return f;
    }
    const size_t take = n - got < end_ - pos_ ? n - got : end_ - pos_;
    std::memcpy(out + got, buffer_ + pos_, take);
    pos_ += take;
    got += take;
  }
  return Read::Done;
}

Result<std::optional<Bytes>, std::string> FrameInput::next(BriefPoll* spin) {
  uint8_t prefix[4];
  size_t got = 0;
  const Read p = read_exact(prefix, 4, got, spin);
  // Ending before the first prefix byte is the normal end of input; ending after one to three
  // bytes is a broken frame.
  if (p == Read::End && got == 0) return std::optional<Bytes>();
  if (p == Read::End) return err(FrameError::stream_ended().text());
  if (p == Read::Failed) return err(FrameError::io(os_error_text(error_)).text());
  // The length is little-endian: bytes 5, 1, 0, 0 give 5 + 256 = 261.
  const uint64_t n =
      uint64_t{prefix[0]} | uint64_t{prefix[1]} << 8 | uint64_t{prefix[2]} << 16 | uint64_t{prefix[3]} << 24;
  // The size is checked before the allocation, so a refused length reserves no memory.
  if (auto fits = engine::check_frame_size(n); !fits.ok()) return err(fits.error().text());
  Bytes body;
  try {
    body.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return err(FrameError::io("cannot reserve a request frame of " + std::to_string(n) + " bytes").text());
  }
  const Read b = read_exact(body.data(), body.size(), got, spin);
  if (b == Read::End) return err(FrameError::stream_ended().text());
  if (b == Read::Failed) return err(FrameError::io(os_error_text(error_)).text());
  return std::optional<Bytes>(std::move(body));
}

// A short write continues from `done`. On false, part of the bytes may already have been written.
bool write_all(int fd, ByteView bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t left = bytes.size() - done;
    const ssize_t w = ::write(fd, bytes.data() + done, left < INT_MAX ? left : INT_MAX);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace jeq::worker
