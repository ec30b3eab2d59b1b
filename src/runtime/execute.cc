/*
 * Chooses where a program runs by whether a pool is given; the pooled path gets its own copy of
 * the code and a timeout derived from the budget's max_duration.
 */
#include "runtime/execute.h"

#include <string>
#include <utility>

#include "engine/bridge/in_process.h"
#include "engine/proto/engine_digest.h"
#include "engine/worker_host/execute.h"

namespace jeq::runtime {

engine::RunRecord execute_program(engine::WorkerPool* pool, std::string_view code, vfs::Overlay& overlay,
                                  const engine::EngineConfig& config) {
  if (pool == nullptr) return engine::execute_in_process(code, overlay, config);
  const interp::Duration timeout = engine::worker_timeout(config.budget.max_duration);
  return engine::execute_pooled(*pool, std::string(code), overlay, config, timeout);
}

}  // namespace jeq::runtime
