// The execution step of a run: the program run against the run's overlay,
// in a pooled worker process when the runtime has one, else in-process on
// the calling thread.
#pragma once

#include <string_view>

#include "engine/bridge/engine_config.h"
#include "engine/bridge/run_record.h"
#include "engine/worker_host/worker_pool.h"
#include "vfs/overlay.h"

namespace jeq::runtime {

// With a `pool`, in a worker taken from it, with the budget's duration plus
// one second as the host's deadline: the worker goes back to the pool after
// a result, the program's own failure or an unsupported request (once
// reset), and is stopped after any other failure; a worker found dead
// before it took the program is replaced by a new one. Without one, on the
// calling thread. `code` is within the budget's max_program_bytes.
engine::RunRecord execute_program(engine::WorkerPool* pool, std::string_view code, vfs::Overlay& overlay,
                                  const engine::EngineConfig& config);

}  // namespace jeq::runtime
