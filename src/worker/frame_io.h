// The worker's ends of its two pipes: request frames from standard input,
// event frames to standard output. Both block: the worker has nothing else
// to do while it waits for the host (a reply's read polls briefly first).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/brief_poll.h"
#include "base/bytes.h"
#include "base/result.h"

namespace jeq::worker {

// Request frames from one descriptor, read through a buffer so that a small
// frame costs one read.
class FrameInput {
 public:
  explicit FrameInput(int fd) : fd_(fd) {}

  // The body of the next frame, none at the end of the input between two
  // frames, or the failure's text (a broken read, a frame ending early, a
  // frame over the 2^28-byte maximum). With `spin`, a read that would wait
  // polls the descriptor briefly first.
  Result<std::optional<Bytes>, std::string> next(BriefPoll* spin = nullptr);

 private:
  enum class Read : uint8_t { Done, End, Failed };
  // Copies exactly `n` bytes into `out`, the buffer first; `got` counts them.
  Read read_exact(uint8_t* out, size_t n, size_t& got, BriefPoll* spin);
  Read fill(BriefPoll* spin);

  int fd_;
  int error_ = 0;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint8_t buffer_[65536];
};

// Writes all of `bytes`; false when the host is gone.
bool write_all(int fd, ByteView bytes);

}  // namespace jeq::worker
