// The in-process execution of one program: compiled and run on the calling
// thread, every pause served here against the run's overlay. The ten tools
// are the program's inputs; each OS call and tool call is counted against
// max_os_calls, run with the overlay's origin set, finished and answered, or
// ends the run; name lookups are answered as not defined; a call of anything
// but a tool, and a wait for futures, end the run as unsupported. The
// result and a raised exception pass their admission checks. Every
// in-process run path comes here; the pauses go through the run driver
// (run_driver.h), as those of a run in a worker process do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bridge/engine_config.h"
#include "engine/bridge/outcome.h"
#include "engine/bridge/tesk_error.h"
#include "engine/bridge/usage.h"
#include "interp/heap/resource.h"
#include "interp/value/tesk_object.h"
#include "vfs/overlay.h"

namespace jeq::engine {

// What one execution leaves. The result is set exactly when the run
// completed and passed its checks; otherwise `failure` says why it ended.
// Usage and denials cover the calls served before the end either way.
struct InProcessExecution {
  std::optional<interp::TeskObject> result;
  std::optional<TeskError> failure;
  std::string stdout_text;
  ExecutionUsage usage;
  std::vector<DeniedAccess> denials;
  uint64_t output_bytes = 0;
  uint64_t result_bytes = 0;

  // The exception the program raised or failed to compile with, when it was
  // admitted; null otherwise.
  const interp::TeskException* raised() const {
    const auto* e = failure ? failure->as<TeskError::Interpreter>() : nullptr;
    return e ? &e->exception : nullptr;
  }
};

// The interpreter's limits from the run's budget.
interp::ResourceTracker tracker_for(const EngineBudget& budget);

// Runs `source` against `overlay` under `config` (its budget and script
// name). `tracker` defaults to tracker_for(config.budget).
InProcessExecution execute_in_process(std::string_view source, vfs::Overlay& overlay, const EngineConfig& config);
InProcessExecution execute_in_process(std::string_view source, vfs::Overlay& overlay, const EngineConfig& config,
                                      const interp::ResourceTracker& tracker);

}  // namespace jeq::engine
