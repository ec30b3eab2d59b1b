// The worker's side of the protocol: it reads the host's requests from one
// descriptor and writes its events to another, running one program at a
// time. Configure stores the run's limits and is acknowledged; execute
// compiles and runs a program, sending each pause as its event and resuming
// with the host's reply, and ends with Complete or Error; reset drops the
// run, whatever state it is in, and is acknowledged. Printed text leaves as
// Print events before every pause and the end. What the worker holds for a
// run (the heap, the trees of exchange values, the frame of an event) stays
// within the run's memory bound: an event that would pass it ends the run
// with the MemoryError instead. Single-threaded.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/bridge/run_driver.h"
#include "engine/proto/event.h"
#include "engine/proto/request.h"
#include "interp/heap/resource.h"
#include "interp/vm/run.h"
#include "worker/frame_io.h"
#include "worker/print_buffer.h"

namespace jeq::worker {

class Session final : engine::PauseAnswers {
 public:
  Session(int requests_fd, int events_fd);

  // Serves requests until the input ends (0) or a failure that was reported
  // as a FatalError event (1): a malformed, unexpected or unsupported
  // request, or an event the worker cannot send. Also 1, without a report,
  // when the host can no longer be written to.
  int serve();

  // Reports a failure as a FatalError event, as far as that is possible.
  void report_fatal(std::string message);

  // The print() sink of the runs (shared by all runs of the session).
  PrintBuffer& print_buffer() { return print_; }

 private:
  struct Configuration {
    std::string script_name;
    interp::ResourceTracker tracker;
  };
  // What follows a step: the next request (Serving), or the end of the
  // worker (InputEnded, Failed).
  enum class Flow : uint8_t { Serving, InputEnded, Failed };

  Flow configure(const engine::ConfigureRequest& c);
  Flow run(engine::ExecuteRequest e);
  Flow finish(interp::RunProgress progress);
  // The end of a run: its exception as an Error event.
  Flow end_with(interp::TeskException exception);

  // A pause's answer is the host's reply to the pause's event. The print
  // buffer is flushed before each.
  bool before_pause() override;
  std::optional<interp::NameLookupResult> name_lookup(interp::NameLookupPause& pause, interp::PausedRun& run) override;
  std::optional<interp::NameLookupResult> attribute_lookup(interp::NameLookupPause& pause,
                                                           interp::PausedRun& run) override;
  std::optional<interp::ExternalResult> host_call(interp::FunctionCallPause& pause, interp::PausedRun& run) override;
  std::optional<interp::ExternalResult> host_method_call(interp::FunctionCallPause& pause,
                                                         interp::PausedRun& run) override;
  std::optional<interp::ExternalResult> os_call(interp::OsCallPause& pause, interp::PausedRun& run) override;
  void resolve_futures(interp::ResolveFuturesPause& pause, interp::PausedRun& run) override;

  // Sends a pause's event (`trees`: the bytes of the exchange values it
  // was built from) and reads the host's reply to it; none when the run
  // stops instead, `after_stop_` then saying what follows.
  std::optional<engine::WorkerRequest> exchange(const engine::ChildEvent& event, uint64_t trees,
                                                interp::PausedRun& run);
  std::optional<interp::ExternalResult> call_reply(const engine::ChildEvent& event, uint64_t trees, uint32_t call_id,
                                                   interp::PausedRun& run);
  std::optional<interp::NameLookupResult> lookup_reply(const engine::ChildEvent& event, interp::PausedRun& run);
  // Stops the run at its pause; `then` follows once the run is dropped.
  std::nullopt_t stop(std::function<Flow()> then);
  std::nullopt_t stop_unexpected(const engine::WorkerRequest& request);

  // The next request, none at the end of the input, or the failure text.
  Result<std::optional<engine::WorkerRequest>, std::string> next_request(BriefPoll* spin = nullptr);
  // Sends one event; false when it could not be sent (then reported).
  bool send(const engine::ChildEvent& event);
  Flow fail(std::string message);
  // The bound the run's memory is measured against.
  uint64_t memory_bound() const;

  FrameInput requests_;
  // A pause's reply is often a few microseconds away, and so is a run's
  // next request: their reads poll briefly before they block (apart, so
  // that an idle worker's empty polls do not rest the pauses').
  BriefPoll reply_spin_;
  BriefPoll request_spin_;
  int events_fd_;
  bool output_broken_ = false;
  std::optional<Configuration> config_;
  PrintBuffer print_;
  // The runs' print() sink, lent to every start and resume.
  interp::PrintWriter print_writer_;
  // What follows a run stopped at a pause.
  std::function<Flow()> after_stop_;
};

}  // namespace jeq::worker
