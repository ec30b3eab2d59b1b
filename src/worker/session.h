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

#include <optional>
#include <string>

#include "engine/proto/event.h"
#include "engine/proto/request.h"
#include "interp/heap/resource.h"
#include "interp/vm/run.h"
#include "worker/frame_io.h"
#include "worker/print_buffer.h"

namespace jeq::worker {

class Session {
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
  // What follows a step: the next request (Serving), more of the same run
  // (Resumed), or the end of the worker (InputEnded, Failed).
  enum class Flow : uint8_t { Serving, Resumed, InputEnded, Failed };

  Flow configure(const engine::ConfigureRequest& c);
  Flow run(engine::ExecuteRequest e);
  // Sends the pause's event and resumes the run with the host's reply
  // (Resumed, `progress` then its next state); a reset drops the run.
  Flow pause(interp::RunProgress& progress);
  Flow finish(interp::RunProgress progress);
  // The end of a run: its exception as an Error event.
  Flow end_with(interp::TeskException exception);

  // The next request, none at the end of the input, or the failure text.
  Result<std::optional<engine::WorkerRequest>, std::string> next_request();
  // Sends one event; false when it could not be sent (then reported).
  bool send(const engine::ChildEvent& event);
  Flow fail(std::string message);
  // The bound the run's memory is measured against.
  uint64_t memory_bound() const;

  FrameInput requests_;
  int events_fd_;
  bool output_broken_ = false;
  std::optional<Configuration> config_;
  PrintBuffer print_;
};

}  // namespace jeq::worker
