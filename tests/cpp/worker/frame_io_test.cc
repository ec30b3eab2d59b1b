// The worker's request frames, read with and without a brief poll before
// each wait: the poll changes nothing that is read.
#include "worker/frame_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/fd.h"
#include "engine/proto/frame_error.h"

namespace jeq::worker {
namespace {

using namespace std::chrono_literals;

Bytes framed(const std::string& body) {
  Bytes out{static_cast<uint8_t>(body.size()), 0, 0, 0};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Everything read from a pipe that holds `bytes` and whose writer is gone:
// each body, then "end" or the failure's text.
std::vector<std::string> read_all(const Bytes& bytes, BriefPoll* spin) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {"pipe"};
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  if (::write(write_end.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return {"write"};
  write_end.reset();
  FrameInput input(read_end.get());
  std::vector<std::string> seen;
  for (;;) {
    auto body = input.next(spin);
    if (!body.ok()) {
      seen.push_back(body.error());
      return seen;
    }
    if (!*body) {
      seen.push_back("end");
      return seen;
    }
    seen.emplace_back((*body)->begin(), (*body)->end());
  }
}

TEST(FrameInput, ABriefPollChangesNothingRead) {
  Bytes two = framed("ab");
  const Bytes empty = framed("");
  two.insert(two.end(), empty.begin(), empty.end());
  Bytes cut = framed("abc");
  cut.pop_back();
  const struct {
    Bytes bytes;
    std::vector<std::string> seen;
  } cases[] = {
      {{}, {"end"}},
      {two, {"ab", "", "end"}},
      {cut, {engine::FrameError::stream_ended().text()}},
      {Bytes{3, 0}, {engine::FrameError::stream_ended().text()}},
  };
  for (const auto& c : cases) {
    BriefPoll spin(1ms);
    EXPECT_EQ(read_all(c.bytes, nullptr), c.seen);
    EXPECT_EQ(read_all(c.bytes, &spin), c.seen);
  }
}

}  // namespace
}  // namespace jeq::worker
