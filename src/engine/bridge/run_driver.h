// The one driver of a run's pauses and resumptions. A run stops for the host
// at a name lookup, an attribute of a host object, a call of a host function
// or of a host object's method, an OS call, or a wait for futures; the driver
// asks its PauseAnswers for the answer to each, by kind, and resumes the run
// with it, until the run ends or an answer stops it. In-process runs answer
// from the run's own overlay, a worker process answers by asking the host
// over its pipes: that is all the two execution modes differ in.
// Single-threaded: the thread that drives a run answers its pauses.
#pragma once

#include <optional>

#include "interp/vm/run.h"

namespace jeq::engine {

class PauseAnswers {
 public:
  virtual ~PauseAnswers() = default;

  // Asked at every pause before it is answered; false stops the run there.
  virtual bool before_pause() { return true; }

  // Each answer resumes the run; none stops it (the answerer keeps why).
  // The pause's values may be moved out: a resume reads only which kind
  // of pause the run is in, and for a lookup the record the run holds.
  virtual std::optional<interp::NameLookupResult> name_lookup(interp::NameLookupPause& pause,
                                                              interp::PausedRun& run) = 0;
  // A lookup whose `attribute` names the host object asked.
  virtual std::optional<interp::NameLookupResult> attribute_lookup(interp::NameLookupPause& pause,
                                                                   interp::PausedRun& run) = 0;
  virtual std::optional<interp::ExternalResult> host_call(interp::FunctionCallPause& pause, interp::PausedRun& run) = 0;
  // A call whose `host_id` names the host object whose method it calls.
  virtual std::optional<interp::ExternalResult> host_method_call(interp::FunctionCallPause& pause,
                                                                 interp::PausedRun& run) = 0;
  virtual std::optional<interp::ExternalResult> os_call(interp::OsCallPause& pause, interp::PausedRun& run) = 0;
  // A run cannot resume from a wait for futures: it stops after this.
  virtual void resolve_futures(interp::ResolveFuturesPause& pause, interp::PausedRun& run) = 0;
};

// Drives `progress` until the run ends (RunComplete or TeskException) or an
// answer stops it (none; the paused run is dropped, freeing its heap, before
// this returns). Each resume borrows `print` for its stretch of the run.
std::optional<interp::RunProgress> drive_run(interp::RunProgress progress, PauseAnswers& answers,
                                             interp::PrintWriter& print);

}  // namespace jeq::engine
