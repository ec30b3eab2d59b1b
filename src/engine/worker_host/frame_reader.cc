#include "engine/worker_host/frame_reader.h"

#include <poll.h>
#include <stdint.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "base/os_error.h"

namespace jeq::engine {

constexpr const char kShortRead[] = "failed to fill whole buffer";

// The worker's standard output through a buffer: many small frames cost few
// reads.
struct FrameStream::Source {
  enum class Fill : uint8_t { Data, Empty, End, Stopped, TimedOut, Woken, Error };

  explicit Source(Fd worker_stdout) : fd(std::move(worker_stdout)) {}

  size_t buffered() const { return end - pos; }

  // Refills the empty buffer; `wait.wake` counts only here, before a frame.
  Fill fill(const Wait& wait) {
    pos = end = 0;
    return read_into(buffer, sizeof buffer, end, wait, wait.wake);
  }

  // Copies exactly `n` bytes into `out`, the buffer first.
  Fill read_exact(uint8_t* out, size_t n, const Wait& wait) {
    const size_t from_buffer = n < buffered() ? n : buffered();
    std::memcpy(out, buffer + pos, from_buffer);
    pos += from_buffer;
    size_t done = from_buffer;
    while (done < n) {
      // Large remainders go straight into the body; small ones refill the buffer.
      if (n - done >= sizeof buffer) {
        size_t got = 0;
        const Fill f = read_into(out + done, n - done, got, wait, -1);
        if (f != Fill::Data) return f;
        done += got;
        continue;
      }
      pos = end = 0;
      const Fill f = read_into(buffer, sizeof buffer, end, wait, -1);
      if (f != Fill::Data) return f;
      const size_t take = n - done < buffered() ? n - done : buffered();
      std::memcpy(out + done, buffer + pos, take);
      pos += take;
      done += take;
    }
    return Fill::Data;
  }

  // One read of at most `capacity` bytes. It waits first: the worker
  // usually writes its next frame only after the host has answered the
  // last one.
  Fill read_into(uint8_t* out, size_t capacity, size_t& got, const Wait& wait, int wake) {
    for (;;) {
      switch (wait_for_fd(fd.get(), POLLIN, wait.deadline, wait.stop, wake, wait.spin)) {
        case Readiness::Ready: break;
        case Readiness::Stopped: return Fill::Stopped;
        case Readiness::Woken: return Fill::Woken;
        case Readiness::TimedOut: return Fill::TimedOut;
        case Readiness::Failed: error = errno; return Fill::Error;
      }
      const Fill f = try_read(out, capacity, got);
      if (f != Fill::Empty) return f;
    }
  }

  // One read that does not wait: Empty when nothing is there yet.
  Fill try_read(uint8_t* out, size_t capacity, size_t& got) {
    for (;;) {
      const ssize_t n = ::read(fd.get(), out, capacity < SSIZE_MAX ? capacity : SSIZE_MAX);
      if (n > 0) {
        got = static_cast<size_t>(n);
        return Fill::Data;
      }
      if (n == 0) return Fill::End;
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return Fill::Empty;
      error = errno;
      return Fill::Error;
    }
  }

  Fd fd;
  int error = 0;
  size_t pos = 0;
  size_t end = 0;
  uint8_t buffer[65536];
};

namespace {

using Fill = FrameStream::Source::Fill;
using Halt = FrameStream::Halt;

ReaderItem failed(std::string text) { return ReaderItem{ReaderItem::Failed{std::move(text)}}; }

// The failure text of a short or failed read inside a frame.
std::string inside_frame(const char* where, Fill f, const FrameStream::Source& src) {
  return std::string("worker exited during frame ") + where + ": " +
         (f == Fill::Error ? os_error_text(src.error) : std::string(kShortRead));
}

// Why a read that brought no bytes ended, when it was not the stream's doing.
std::optional<Halt> halt_of(Fill f) {
  switch (f) {
    case Fill::Stopped: return Halt::Stopped;
    case Fill::TimedOut: return Halt::TimedOut;
    case Fill::Woken: return Halt::Woken;
    default: return std::nullopt;
  }
}

}  // namespace

FrameStream::FrameStream(Fd worker_stdout) : src_(new Source(std::move(worker_stdout))) {
  set_nonblocking(src_->fd.get());
}

FrameStream::~FrameStream() = default;

bool FrameStream::read_ahead() const { return src_->buffered() != 0; }

int FrameStream::fd() const { return src_->fd.get(); }

std::variant<ReaderItem, Halt> FrameStream::next(const WorkerLimits& limits, const Wait& wait) {
  Source& src = *src_;
  if (src.buffered() == 0) {
    const Fill f = src.fill(wait);
    if (auto halt = halt_of(f)) return *halt;
    if (f == Fill::End) return ReaderItem{ReaderItem::StreamClosed{}};
    if (f == Fill::Error) return failed("frame prefix read failed: " + os_error_text(src.error));
  }
  uint8_t prefix[4];
  const Fill p = src.read_exact(prefix, 4, wait);
  if (auto halt = halt_of(p)) return *halt;
  if (p != Fill::Data) return failed(inside_frame("prefix", p, src));
  const uint32_t n =
      uint32_t{prefix[0]} | uint32_t{prefix[1]} << 8 | uint32_t{prefix[2]} << 16 | uint32_t{prefix[3]} << 24;
  const uint32_t frame_max = limits.frame_max();
  if (n > frame_max) {
    return failed("worker frame of " + std::to_string(n) + " bytes exceeds request maximum of " +
                  std::to_string(frame_max) + " bytes");
  }
  std::unique_ptr<uint8_t[]> body(new (std::nothrow) uint8_t[n == 0 ? 1 : n]);
  if (!body) return failed("cannot reserve bounded worker frame");
  const Fill b = src.read_exact(body.get(), n, wait);
  if (auto halt = halt_of(b)) return *halt;
  if (b != Fill::Data) return failed(inside_frame("body", b, src));
  return decode_frame_body(ByteView(body.get(), n), limits.caps());
}

void hand_back(EventReceiver& events, const FrameStream& stream, int wake) {
  // Looked at before the release: afterwards the stream is the reader's.
  const bool ahead = stream.read_ahead();
  events.release();
  if (!ahead) return;
  const uint64_t one = 1;
  // A full counter still wakes the reader: nothing is lost when this fails.
  while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void run_frame_reader(EventSender events, std::shared_ptr<const WorkerLimits> limits,
                      std::shared_ptr<FrameStream> stream, Fd stop, int wake) {
  // Reads wait in poll, where the stop descriptor can end them: a process
  // the worker left behind may hold the pipe open after the worker died.
  const FrameStream::Wait wait{nullptr, stop.get(), wake};
  auto drain_wake = [wake] {
    uint64_t count = 0;
    while (::read(wake, &count, sizeof count) < 0 && errno == EINTR) {
    }
  };
  for (;;) {
    // Between two frames: a run that claimed the stream reads it now.
    if (stream->read_ahead()) {
      if (!events.hold_while_claimed()) return;
    } else {
      // Parked while it waits, so that a claim need not wake this thread.
      if (!events.park()) return;
      const Readiness ready = wait_for_fd(stream->fd(), POLLIN, nullptr, stop.get(), wake, nullptr);
      switch (events.unpark()) {
        case EventSender::Unparked::ReceiverGone: return;
        case EventSender::Unparked::Claimed:
          if (ready == Readiness::Woken) drain_wake();
          if (ready == Readiness::Stopped) return;
          continue;
        case EventSender::Unparked::ReadOn: break;
      }
      if (ready == Readiness::Stopped) return;
      if (ready == Readiness::Woken) {
        drain_wake();
        continue;
      }
      // Ready, or a failed wait that the read below reports as the stream's.
    }
    auto next = stream->next(*limits, wait);
    if (const Halt* halt = std::get_if<Halt>(&next)) {
      if (*halt != Halt::Woken) return;
      drain_wake();
      continue;
    }
    ReaderItem& item = std::get<ReaderItem>(next);
    const bool terminal = item.terminal();
    if (!events.send(std::move(item)) || terminal) return;
  }
}

}  // namespace jeq::engine
