#include "engine/worker_host/frame_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "base/os_error.h"

namespace jeq::engine {
namespace {

constexpr const char kShortRead[] = "failed to fill whole buffer";

// The worker's standard output through a buffer: many small frames cost few
// reads. Every read waits in poll on the pipe and on the stop descriptor.
class PipeSource {
 public:
  enum class Fill : uint8_t { Data, End, Stopped, Error };

  PipeSource(int fd, int stop) : fd_(fd), stop_(stop) {}

  size_t buffered() const { return end_ - pos_; }
  int error() const { return error_; }

  Fill fill() {
    pos_ = end_ = 0;
    return read_into(buffer_, sizeof buffer_, end_);
  }

  // Copies exactly `n` bytes into `out`, the buffer first.
  Fill read_exact(uint8_t* out, size_t n) {
    const size_t from_buffer = n < buffered() ? n : buffered();
    std::memcpy(out, buffer_ + pos_, from_buffer);
    pos_ += from_buffer;
    size_t done = from_buffer;
    while (done < n) {
      // Large remainders go straight into the body; small ones refill the buffer.
      if (n - done >= sizeof buffer_) {
        size_t got = 0;
        const Fill f = read_into(out + done, n - done, got);
        if (f != Fill::Data) return f;
        done += got;
        continue;
      }
      const Fill f = fill();
      if (f != Fill::Data) return f;
      const size_t take = n - done < buffered() ? n - done : buffered();
      std::memcpy(out + done, buffer_ + pos_, take);
      pos_ += take;
      done += take;
    }
    return Fill::Data;
  }

 private:
  // Waits first: the worker usually writes its next frame only after the
  // host has answered the last one.
  Fill read_into(uint8_t* out, size_t capacity, size_t& got) {
    for (;;) {
      switch (wait_for_fd(fd_, POLLIN, nullptr, stop_)) {
        case Readiness::Ready: break;
        case Readiness::Stopped: return Fill::Stopped;
        default:
          error_ = errno;
          return Fill::Error;
      }
      const ssize_t n = ::read(fd_, out, capacity);
      if (n > 0) {
        got = static_cast<size_t>(n);
        return Fill::Data;
      }
      if (n == 0) return Fill::End;
      if (errno != EINTR && errno != EAGAIN) {
        error_ = errno;
        return Fill::Error;
      }
    }
  }

  int fd_;
  int stop_;
  int error_ = 0;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint8_t buffer_[65536];
};

ReaderItem failed(std::string text) { return ReaderItem{ReaderItem::Failed{std::move(text)}}; }

// The failure text of a short or failed read inside a frame.
std::string inside_frame(const char* where, PipeSource::Fill f, const PipeSource& src) {
  return std::string("worker exited during frame ") + where + ": " +
         (f == PipeSource::Fill::Error ? os_error_text(src.error()) : std::string(kShortRead));
}

// The next item of the stream, or none when the reader was told to stop.
std::optional<ReaderItem> next_item(PipeSource& src, const WorkerLimits& limits) {
  using Fill = PipeSource::Fill;
  if (src.buffered() == 0) {
    const Fill f = src.fill();
    if (f == Fill::Stopped) return std::nullopt;
    if (f == Fill::End) return ReaderItem{ReaderItem::StreamClosed{}};
    if (f == Fill::Error) return failed("frame prefix read failed: " + os_error_text(src.error()));
  }
  uint8_t prefix[4];
  const Fill p = src.read_exact(prefix, 4);
  if (p == Fill::Stopped) return std::nullopt;
  if (p != Fill::Data) return failed(inside_frame("prefix", p, src));
  const uint32_t n = uint32_t{prefix[0]} | uint32_t{prefix[1]} << 8 | uint32_t{prefix[2]} << 16 |
                     uint32_t{prefix[3]} << 24;
  const uint32_t frame_max = limits.frame_max();
  if (n > frame_max) {
    return failed("worker frame of " + std::to_string(n) + " bytes exceeds request maximum of " +
                  std::to_string(frame_max) + " bytes");
  }
  std::unique_ptr<uint8_t[]> body(new (std::nothrow) uint8_t[n == 0 ? 1 : n]);
  if (!body) return failed("cannot reserve bounded worker frame");
  const Fill b = src.read_exact(body.get(), n);
  if (b == Fill::Stopped) return std::nullopt;
  if (b != Fill::Data) return failed(inside_frame("body", b, src));
  return decode_frame_body(ByteView(body.get(), n), limits.caps());
}

}  // namespace

void run_frame_reader(EventSender events, std::shared_ptr<const WorkerLimits> limits, Fd worker_stdout, Fd stop) {
  // Reads wait in poll, where the stop descriptor can end them: a process
  // the worker left behind may hold the pipe open after the worker died.
  set_nonblocking(worker_stdout.get());
  auto src = std::make_unique<PipeSource>(worker_stdout.get(), stop.get());
  for (;;) {
    std::optional<ReaderItem> item = next_item(*src, *limits);
    if (!item) return;
    const bool terminal = item->terminal();
    if (!events.send(std::move(*item)) || terminal) return;
  }
}

}  // namespace jeq::engine
