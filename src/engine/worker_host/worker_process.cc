/*
 * Spawns a worker child, sends it framed requests through its stdin pipe and turns its stdout into
 * events or typed failures. The output has two possible readers, and turn_ says which one holds
 * the FrameStream: the reader thread while Idle, the owner's thread once it reaches Reading. A
 * turn runs begin_turn, then write_request and next_event as often as needed, then reset, whose
 * acknowledgement is what returns the stream. A passed deadline only kills the child; reaping it,
 * joining the reader and closing the pipes is left to terminate.
 */
#include "engine/worker_host/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/fatal.h"
#include "base/os_error.h"
#include "base/result.h"
#include "engine/proto/exception_wire.h"
#include "engine/proto/frame.h"
#include "engine/worker_host/frame_reader.h"

namespace jeq::engine {
namespace {

using Kind = WorkerFailureKind;

// What the reader thread starts with; it owns all of it.
struct ReaderStart {
  EventSender events;
  std::shared_ptr<const WorkerLimits> limits;
  std::shared_ptr<FrameStream> stream;
  Fd stop;
  // Only the number of the eventfd. The WorkerProcess owns the descriptor and keeps it open until
  // the thread has been joined.
  int wake;
};

void* reader_main(void* arg) {
  // Ownership is taken before anything else, so the block is freed however the thread ends.
  std::unique_ptr<ReaderStart> start(static_cast<ReaderStart*>(arg));
  // Linux keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), "jeq-tesk-worker");
  // An exception that leaves a thread's start function would end the whole host process, so an
  // InternalFault has to stop here.
  try {
    run_frame_reader(std::move(start->events), std::move(start->limits), std::move(start->stream),
                     std::move(start->stop), start->wake);
  } catch (const InternalFault&) {
    // The sender is gone with the frame that broke an invariant: the run
    // sees the channel disconnected and ends with the worker.
  }
  return nullptr;
}

TeskError frame_io(std::string text) { return worker_failure_clipped(Kind::Transport, "frame I/O error: " + text); }

// The outermost guard of this thread, and whether a write under it met a
// closed pipe.
struct SigpipeState {
  int depth = 0;
  bool raised = false;
  // A SIGPIPE that was already pending belongs to the code outside the guard and must still be
  // pending afterwards.
  bool pending_before = false;
  sigset_t old_mask;
};
thread_local SigpipeState t_sigpipe;

sigset_t sigpipe_set() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGPIPE);
  return s;
}

}  // namespace

SigpipeBlocked::SigpipeBlocked() {
  // An inner guard only counts. If it saved the mask again, old_mask would hold one with SIGPIPE
  // already blocked, and the outermost guard would restore that instead of the caller's.
  if (t_sigpipe.depth++ > 0) return;
  const sigset_t pipe = sigpipe_set();
  pthread_sigmask(SIG_BLOCK, &pipe, &t_sigpipe.old_mask);
  t_sigpipe.raised = false;
  // Only a thread that blocked SIGPIPE already can have one pending.
  t_sigpipe.pending_before = false;
  if (sigismember(&t_sigpipe.old_mask, SIGPIPE) == 1) {
    sigset_t pending;
    sigpending(&pending);
    t_sigpipe.pending_before = sigismember(&pending, SIGPIPE) == 1;
  }
}

SigpipeBlocked::~SigpipeBlocked() {
  if (--t_sigpipe.depth > 0) return;
  // The signal must be consumed while it is still blocked, since restoring the mask first would
  // deliver it. One successful wait is enough because pending SIGPIPEs do not queue.
  if (t_sigpipe.raised && !t_sigpipe.pending_before) {
    const sigset_t pipe = sigpipe_set();
    // With a zero timeout the wait returns at once with EAGAIN when nothing is pending, which ends
    // the loop.
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &t_sigpipe.old_mask, nullptr);
}

// Has an effect only under a live guard on the same thread, as the next outermost guard clears the
// flag.
void SigpipeBlocked::note_broken_pipe() { t_sigpipe.raised = true; }

TeskError worker_failure(WorkerFailureKind kind, std::string_view text) {
  return TeskError::worker(kind, std::string(text));
}

TeskError worker_failure_clipped(WorkerFailureKind kind, std::string text) {
  return TeskError::worker(kind, clip_failure_text(std::move(text)));
}

Result<std::unique_ptr<WorkerProcess>, TeskError> WorkerProcess::start(const std::string& path) {
  auto spawned = spawn_isolated(path, "subprocess", ChildInput::Pipe);
  if (!spawned.ok()) {
    return err(worker_failure_clipped(Kind::Spawn, "cannot start " + path + ": " + os_error_text(spawned.error())));
  }
  std::unique_ptr<WorkerProcess> w(new WorkerProcess());
  w->child_ = std::move(spawned->process);
  if (!spawned->stdin_pipe.valid()) {
    w->child_.kill_and_reap();
    return err(worker_failure(Kind::Spawn, "spawned worker has no stdin pipe"));
  }
  if (!spawned->stdout_pipe.valid()) {
    w->child_.kill_and_reap();
    return err(worker_failure(Kind::Spawn, "spawned worker has no stdout pipe"));
  }
  // From here on a failure must not leave the child running or unreaped, so each one goes through
  // this helper.
  auto reader_failed = [&](int e) {
    w->child_.kill_and_reap();
    return err(worker_failure_clipped(Kind::Spawn, "cannot start worker reader: " + os_error_text(e)));
  };
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) return reader_failed(errno);
  Fd stop_read(stop[0]);
  Fd stop_write(stop[1]);
  // Nonblocking, so that a wake-up written to a full counter fails instead of stalling the owner.
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return reader_failed(errno);
  auto [sender, receiver] = event_channel();
  w->limits_ = std::make_shared<WorkerLimits>();
  w->stream_ = std::make_shared<FrameStream>(std::move(spawned->stdout_pipe));
  // The new thread takes over this block only if pthread_create succeeds; on each failure before
  // that it is deleted here. The eventfd's number stays valid when `wake` is moved into the worker
  // below.
  auto* start = new ReaderStart{std::move(sender), w->limits_, w->stream_, std::move(stop_read), wake.get()};
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr)) {
    delete start;
    return reader_failed(e);
  }
  // Sized for the decoder's depth, whatever the process's default.
  int e = pthread_attr_setstacksize(&attr, kDecodeStackBytes);
  pthread_t reader;
  if (e == 0) e = pthread_create(&reader, &attr, reader_main, start);
  pthread_attr_destroy(&attr);
  if (e != 0) {
    delete start;
    return reader_failed(e);
  }
  // Set only once the thread exists, because terminate joins whenever reader_ holds a value.
  w->reader_ = reader;
  w->events_.emplace(std::move(receiver));
  w->stdin_ = std::move(spawned->stdin_pipe);
  // A full pipe then gives EAGAIN, which lets write_request wait in poll under its deadline rather
  // than block in write.
  set_nonblocking(w->stdin_.get());
  w->stop_reader_ = std::move(stop_write);
  w->wake_reader_ = std::move(wake);
  return w;
}

void WorkerProcess::begin_turn() {
  if (turn_ != Turn::Idle || !events_) return;
  // Set even when the claim does not succeed at once: in Claimed, items may still arrive through
  // the channel.
  turn_ = Turn::Claimed;
  // A reader parked between frames has handed the stream over already.
  if (events_->claim()) return;
  const uint64_t one = 1;
  // A full counter still wakes the reader: nothing is lost when this fails.
  while (::write(wake_reader_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void WorkerProcess::end_turn() {
  // A turn that is Ended is not handed back, as its stream has delivered its terminal item and has
  // nothing more to read.
  if (turn_ != Turn::Claimed && turn_ != Turn::Reading) return;
  hand_back(*events_, *stream_, wake_reader_.get());
  turn_ = Turn::Idle;
}

Result<ReaderItem, ReceiveFailure> WorkerProcess::next_item(const Deadline& deadline) {
  if (turn_ == Turn::Claimed) {
    // Gives either an item the reader thread had already sent or an empty value once the stream is
    // handed over. In the second case this same call goes on to read the pipe under the same
    // deadline.
    auto received = events_->receive_or_hand_over(deadline);
    JEQ_TRY(received);
    if (*received) return std::move(**received);
    turn_ = Turn::Reading;
  }
  if (turn_ == Turn::Ended) return err(ReceiveFailure::Disconnected);
  if (turn_ == Turn::Idle) return events_->receive_until(deadline);
  const FrameStream::Wait wait{&deadline, -1, -1, &spin_};
  auto next = stream_->next(*limits_, wait);
  if (std::holds_alternative<FrameStream::Halt>(next)) return err(ReceiveFailure::TimedOut);
  ReaderItem& item = std::get<ReaderItem>(next);
  // Nothing follows a terminal item, as nothing follows it on the channel.
  if (item.terminal()) turn_ = Turn::Ended;
  return std::move(item);
}

Result<ChildEvent, TeskError> WorkerProcess::next_event(const Deadline& deadline) {
  auto timed_out = [&] {
    kill_child();
    return err(worker_failure(Kind::Timeout, kDeadlineExceeded));
  };
  // Checked before receiving, so a late caller gets Timeout even if an event is already waiting.
  if (deadline.passed()) return timed_out();
  if (!events_) return err(worker_failure(Kind::Crashed, "worker reader is unavailable"));
  auto received = next_item(deadline);
  if (!received.ok()) {
    if (received.error() == ReceiveFailure::TimedOut) return timed_out();
    return err(worker_failure(Kind::Crashed, "worker reader disconnected"));
  }
  ReaderItem& item = *received;
  if (auto* e = std::get_if<ReaderItem::Event>(&item.item)) return std::move(e->event);
  if (std::holds_alternative<ReaderItem::StreamClosed>(item.item)) {
    loss_ = Loss::OutputEnded;
    return err(worker_failure(Kind::Crashed, "worker exited before a turn-ending event"));
  }
  if (auto* f = std::get_if<ReaderItem::Failed>(&item.item)) {
    return err(worker_failure_clipped(Kind::Transport, std::move(f->text)));
  }
  const auto& over = std::get<ReaderItem::KindOverCap>(item.item);
  // An oversized print, complete or error event is reported as a budget failure carrying the limit
  // and the actual size. A different kind, or an unset one, falls through to a Transport failure.
  if (over.kind == ChildEvent::field_of<PrintEvent>()) {
    return err(TeskError::budget({LimitKind::OutputBytes, limits_->output_limit(), over.size}));
  }
  if (over.kind == ChildEvent::field_of<CompleteEvent>()) {
    return err(TeskError::budget({LimitKind::ResultBytes, limits_->result_limit(), over.size}));
  }
  if (over.kind == ChildEvent::field_of<ErrorEvent>()) {
    return err(TeskError::budget({LimitKind::ExceptionBytes, limits_->exception_limit(), over.size}));
  }
  const std::string kind = over.kind ? "Some(" + std::to_string(*over.kind) + ")" : "None";
  return err(worker_failure_clipped(Kind::Transport, "worker event kind " + kind + " has " + std::to_string(over.size) +
                                                         " wire bytes; request maximum is " +
                                                         std::to_string(over.cap)));
}

Result<void, TeskError> WorkerProcess::expect_ack(const Deadline& deadline, std::string_view operation) {
  auto event = next_event(deadline);
  JEQ_TRY(event);
  // Exactly one event is consumed, and whatever is not an acknowledgement fails the operation.
  if (event->as<AckEvent>()) return {};
  if (const auto* fatal_error = event->as<FatalErrorEvent>()) {
    return err(worker_failure_clipped(Kind::Crashed, fatal_error->message));
  }
  return err(worker_failure_clipped(Kind::Protocol, "unexpected child response to " + std::string(operation)));
}

Result<void, TeskError> WorkerProcess::write_request(const WorkerRequest& request, const Deadline& deadline) {
  // The whole frame is encoded before the first write, so an encoding failure leaves the pipe
  // untouched.
  auto frame = encode_request_frame(request);
  if (!frame.ok()) return err(worker_failure_clipped(Kind::Transport, frame.error().text()));
  if (!stdin_.valid()) return err(frame_io(os_error_text(EBADF)));
  SigpipeBlocked blocked;
  const uint8_t* data = frame->data();
  size_t left = frame->size();
  while (left > 0) {
    const ssize_t n = ::write(stdin_.get(), data, left < INT_MAX ? left : INT_MAX);
    if (n > 0) {
      // A write may take only part of the frame. If the pipe takes 65536 bytes of a 100000-byte
      // frame, 34464 are left, and the next write meets EAGAIN until the worker reads.
      data += n;
      left -= static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return err(frame_io("failed to write whole buffer"));
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      const Readiness r = wait_for_fd(stdin_.get(), POLLOUT, &deadline);
      if (r == Readiness::TimedOut) {
        kill_child();
        return err(worker_failure(Kind::Timeout, kDeadlineExceeded));
      }
      if (r == Readiness::Failed) return err(frame_io(os_error_text(errno)));
      continue;
    }
    const int e = errno;
    if (e == EPIPE) {
      blocked.note_broken_pipe();
      // For a 100-byte frame, EPIPE with 100 left means the worker saw none of this request, and
      // with 40 left that the pipe took 60 bytes of it. The first case is what tells a caller that
      // the request never reached the worker.
      loss_ = left == frame->size() ? Loss::InputClosedBeforeRequest : Loss::InputClosedMidRequest;
    }
    return err(frame_io(os_error_text(e)));
  }
  return {};
}

Result<void, TeskError> WorkerProcess::reset(interp::Duration timeout) {
  // One deadline covers both the write and the wait for the acknowledgement. If either fails,
  // end_turn is skipped and the stream is not handed back to the reader thread.
  auto deadline = Deadline::after(timeout);
  if (!deadline) return err(worker_failure(Kind::Timeout, "reset deadline overflow"));
  JEQ_TRY(write_request(reset_request(), *deadline));
  JEQ_TRY(expect_ack(*deadline, "reset"));
  end_turn();
  return {};
}

bool WorkerProcess::ready_for_run() {
  auto exited = child_.poll_exit();
  // An exit status that cannot be read counts as not ready, just like an exit.
  if (!exited.ok() || *exited) return false;
  return events_ && events_->idle();
}

void WorkerProcess::terminate() {
  // The reader's next hand-over fails once the receiver is gone.
  events_.reset();
  child_.kill_and_reap();
  // A process the worker left behind may still hold its output pipe: the
  // stop pipe ends the reader's wait instead of the end of that stream.
  stop_reader_.reset();
  if (reader_) {
    // The join comes before the stream and the eventfd are released: the reader polls the eventfd
    // by number, and a closed number could be reused for another file.
    pthread_join(*reader_, nullptr);
    reader_.reset();
  }
  stream_.reset();
  wake_reader_.reset();
  turn_ = Turn::Idle;
  stdin_.reset();
}

}  // namespace jeq::engine
