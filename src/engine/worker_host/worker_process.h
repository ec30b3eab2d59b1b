// One running worker process, seen from the host: the child, the write end
// of its request pipe, the shared limits and the reader thread that turns its
// standard output into events. A WorkerProcess is owned by exactly one place
// at a time (the pool's idle stack, or the one run that acquired it) and used
// by that owner's thread only; its reader thread shares the limits and the
// event channel with it and nothing else.
//
// Every wait has a deadline: a write waits in poll for room in the pipe, a
// receive waits on the channel or, while a turn holds the worker's output,
// in poll on that pipe; a passed deadline kills the child. A worker whose
// stream has failed or ended serves no more events; the run terminates it.
// Dropping a WorkerProcess terminates it.
//
// Between turns the reader thread reads the worker's output, so that a
// worker that dies or speaks while idle is seen; during a turn the owner's
// thread reads the replies itself (begin_turn to the reset's
// acknowledgement), which spares each call a hand-over between threads, and
// polls briefly before it blocks (BriefPoll), which spares most a sleep.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/result.h"
#include "engine/bridge/tesk_error.h"
#include "engine/proto/event.h"
#include "engine/proto/request.h"
#include "engine/worker_host/child_process.h"
#include "engine/worker_host/deadline.h"
#include "engine/worker_host/event_channel.h"
#include "engine/worker_host/frame_reader.h"
#include "engine/worker_host/worker_limits.h"

namespace jeq::engine {

// A worker failure with a fixed text, and one with a text from outside
// (the system, the worker, a decoder), cut to 4096 bytes.
TeskError worker_failure(WorkerFailureKind kind, std::string_view text);
TeskError worker_failure_clipped(WorkerFailureKind kind, std::string text);

inline constexpr std::string_view kDeadlineExceeded = "worker wall-clock deadline exceeded";

// SIGPIPE blocked on this thread while it writes to workers, so that a dead
// worker is an EPIPE error and never ends the host; one raised by those
// writes is taken off before the old mask returns. Guards nest: the
// outermost one blocks and restores (a run keeps one for its whole turn).
class SigpipeBlocked {
 public:
  SigpipeBlocked();
  ~SigpipeBlocked();
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;
  void note_broken_pipe();
};

class WorkerProcess {
 public:
  // Starts `path subprocess` with its reader thread (Spawn failures).
  static Result<std::unique_ptr<WorkerProcess>, TeskError> start(const std::string& path);

  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;
  ~WorkerProcess() { terminate(); }

  pid_t pid() const { return child_.pid(); }
  WorkerLimits& limits() { return *limits_; }

  // The next event before `deadline`, or the failure of the stream.
  Result<ChildEvent, TeskError> next_event(const Deadline& deadline);
  // The next event must acknowledge `operation` ("configure" or "reset").
  Result<void, TeskError> expect_ack(const Deadline& deadline, std::string_view operation);
  // Writes one request frame, waiting for room in the pipe until `deadline`
  // (then the child is killed: Timeout). A dead worker is a Transport
  // failure; the host never receives SIGPIPE.
  Result<void, TeskError> write_request(const WorkerRequest& request, const Deadline& deadline);

  // How the host's own I/O last found the worker gone without a word from
  // it, if it did: its input closed before the pipe took any byte of a
  // request, or after it took some, or its output ended between frames.
  enum class Loss : uint8_t { None, InputClosedBeforeRequest, InputClosedMidRequest, OutputEnded };
  Loss loss() const { return loss_; }

  // Sends a reset and awaits its acknowledgement under a fresh deadline of
  // `timeout`; once acknowledged, the reader thread reads between turns again.
  Result<void, TeskError> reset(interp::Duration timeout);

  // From now on this thread reads the worker's events itself: first those
  // the reader thread has sent already, then, once it holds still between
  // two frames, the pipe. Does nothing when the turn has begun already.
  void begin_turn();

  // The child has not exited, no event waits and the reader is connected:
  // what an idle worker must be to serve a run.
  bool ready_for_run();

  // Drops the receiver, kills and reaps the child, stops and joins the
  // reader, closes the request pipe. Cannot fail; later calls do nothing.
  void terminate();

 private:
  WorkerProcess() = default;
  void kill_child() { child_.kill(); }
  // The next item: from the channel, or from the pipe once it is this
  // thread's.
  Result<ReaderItem, ReceiveFailure> next_item(const Deadline& deadline);
  // The reader thread reads the pipe again (after a turn that has not
  // ended the stream).
  void end_turn();

  // Where a turn's events come from.
  enum class Turn : uint8_t { Idle, Claimed, Reading, Ended };

  std::optional<EventReceiver> events_;
  std::shared_ptr<FrameStream> stream_;
  Fd wake_reader_;  // an eventfd the reader thread polls between frames
  Turn turn_ = Turn::Idle;
  Loss loss_ = Loss::None;
  // The turn's reads poll briefly before they block: the worker's next
  // event is often a few microseconds away.
  BriefPoll spin_;
  ChildProcess child_;
  std::shared_ptr<WorkerLimits> limits_;
  std::optional<pthread_t> reader_;
  Fd stdin_;
  Fd stop_reader_;  // the write end of the reader's stop pipe
};

}  // namespace jeq::engine
