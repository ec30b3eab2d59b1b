// The execution step of a run: the program run against the run's overlay,
// in a pooled worker process when the runtime has one, else in-process on
// the calling thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/bridge/engine_config.h"
#include "engine/bridge/outcome.h"
#include "engine/bridge/tesk_error.h"
#include "engine/worker_host/worker_pool.h"
#include "interp/value/tesk_object.h"
#include "store/artifact/receipt.h"
#include "vfs/overlay.h"

namespace jeq::runtime {

struct Execution {
  std::string stdout_text;
  std::vector<engine::DeniedAccess> denials;  // in the order met; the policy reads the first
  interp::TeskObject result;
  store::ExecutionCounters counters;
};

// On the calling thread.
Result<Execution, engine::TeskError> execute_here(std::string_view code, vfs::Overlay& overlay,
                                                  const engine::EngineConfig& config);

// In a worker taken from `pool`, with the budget's duration plus one second
// as the host's deadline. The worker goes back to the pool after a result,
// the program's own failure or an unsupported request (once reset), and is
// stopped after any other failure.
Result<Execution, engine::TeskError> execute_in_worker(engine::WorkerPool& pool, std::string_view code,
                                                       vfs::Overlay& overlay, const engine::EngineConfig& config);

}  // namespace jeq::runtime
