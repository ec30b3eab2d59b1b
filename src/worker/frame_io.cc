#include "worker/frame_io.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>

#include "base/os_error.h"
#include "engine/proto/frame_error.h"

namespace jeq::worker {
namespace {

using engine::FrameError;

enum class Read : uint8_t { Done, End, Failed };

// Reads exactly `n` bytes; End when the input ends before the first byte
// of them or inside them (`got` tells which).
Read read_exact(int fd, uint8_t* out, size_t n, size_t& got, int& error) {
  got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, out + got, n - got < INT_MAX ? n - got : INT_MAX);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r == 0) {
      return Read::End;
    } else if (errno != EINTR) {
      error = errno;
      return Read::Failed;
    }
  }
  return Read::Done;
}

}  // namespace

Result<std::optional<Bytes>, std::string> read_frame(int fd) {
  uint8_t prefix[4];
  size_t got = 0;
  int error = 0;
  const Read p = read_exact(fd, prefix, 4, got, error);
  if (p == Read::End && got == 0) return std::optional<Bytes>();
  if (p == Read::End) return err(FrameError::stream_ended().text());
  if (p == Read::Failed) return err(FrameError::io(os_error_text(error)).text());
  const uint64_t n = uint64_t{prefix[0]} | uint64_t{prefix[1]} << 8 | uint64_t{prefix[2]} << 16 |
                     uint64_t{prefix[3]} << 24;
  if (auto fits = engine::check_frame_size(n); !fits.ok()) return err(fits.error().text());
  Bytes body;
  try {
    body.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return err(FrameError::io("cannot reserve a request frame of " + std::to_string(n) + " bytes").text());
  }
  const Read b = read_exact(fd, body.data(), body.size(), got, error);
  if (b == Read::End) return err(FrameError::stream_ended().text());
  if (b == Read::Failed) return err(FrameError::io(os_error_text(error)).text());
  return std::optional<Bytes>(std::move(body));
}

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
