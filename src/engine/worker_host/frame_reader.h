// The worker's standard output, frame by frame: a frame longer than the
// frame maximum is refused before its body is read, one longer than its
// kind's cap before it is decoded, and each body becomes one decoded event
// (or the one item that ends the stream). The limits are read afresh for
// every frame.
//
// Two threads read a worker's frames, one at a time: its reader thread,
// which hands each item to the worker's event channel, and, while a run
// holds the stream, the run's own thread, which then reads its replies
// without a hand-over between threads. The stream changes hands only
// between two frames, through the channel (EventSender::hold_while_claimed),
// with whatever was read ahead of the next frame still in its buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "base/fd.h"
#include "engine/worker_host/deadline.h"
#include "engine/worker_host/event_channel.h"
#include "engine/worker_host/worker_limits.h"

namespace jeq::engine {

class FrameStream {
 public:
  // Takes the read end of the worker's standard output and makes it
  // non-blocking: every wait happens in poll.
  explicit FrameStream(Fd worker_stdout);
  ~FrameStream();
  FrameStream(const FrameStream&) = delete;
  FrameStream& operator=(const FrameStream&) = delete;

  // How a read waits for bytes.
  struct Wait {
    const Deadline* deadline = nullptr;  // none: without a limit
    int stop = -1;                       // once readable, the read ends at once
    int wake = -1;                       // once readable, the read ends before a frame's first byte
    BriefPoll* spin = nullptr;           // polls briefly before each blocking wait
  };
  enum class Halt : uint8_t { Stopped, TimedOut, Woken };

  // The next item, or why the read ended without one. Stopped and TimedOut
  // may end it inside a frame, whose bytes are then lost: only a worker
  // that is being ended is read that way.
  std::variant<ReaderItem, Halt> next(const WorkerLimits& limits, const Wait& wait);

  // Bytes read ahead of the next frame, which a wait for the descriptor
  // would not see.
  bool read_ahead() const;
  int fd() const;

  struct Source;  // the descriptor and its buffer (frame_reader.cc)

 private:
  std::unique_ptr<Source> src_;
};

// Gives a claimed stream back to its reader thread. A parked reader waits
// on the descriptor, which does not show bytes read ahead into the buffer:
// `wake` then ends its wait.
void hand_back(EventReceiver& events, const FrameStream& stream, int wake);

// The body of a worker's reader thread: reads `stream` and sends each item
// on `events` until its terminal item, the receiver's end, or `stop`
// becomes readable; between two frames it lets a run that claims the
// stream read it (`wake` becomes readable when a claim is made; -1 when
// none will be).
void run_frame_reader(EventSender events, std::shared_ptr<const WorkerLimits> limits,
                      std::shared_ptr<FrameStream> stream, Fd stop, int wake);

}  // namespace jeq::engine
