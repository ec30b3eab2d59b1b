// The in-process execution of one program: compiled and run on the calling
// thread, its pauses driven by the run driver (run_driver.h) and answered by
// the run's host (run_host.h) against the run's overlay, as a worker's
// events are. The ten tools are the program's inputs. The result and a
// raised exception pass their admission checks. Every in-process run path
// comes here.
#pragma once

#include <string_view>

#include "engine/bridge/engine_config.h"
#include "engine/bridge/run_record.h"
#include "interp/heap/resource.h"
#include "vfs/overlay.h"

namespace jeq::engine {

// The interpreter's limits from the run's budget.
interp::ResourceTracker tracker_for(const EngineBudget& budget);

// Runs `source` (the run pipeline has checked it against max_program_bytes)
// against `overlay` under `config` (its budget and script name). `tracker`
// defaults to tracker_for(config.budget).
RunRecord execute_in_process(std::string_view source, vfs::Overlay& overlay, const EngineConfig& config);
RunRecord execute_in_process(std::string_view source, vfs::Overlay& overlay, const EngineConfig& config,
                             const interp::ResourceTracker& tracker);

}  // namespace jeq::engine
