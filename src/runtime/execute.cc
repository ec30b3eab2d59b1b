#include "runtime/execute.h"

#include <utility>

#include "engine/bridge/in_process.h"
#include "engine/proto/engine_digest.h"
#include "engine/worker_host/execute.h"

namespace jeq::runtime {

Result<Execution, engine::TeskError> execute_here(std::string_view code, vfs::Overlay& overlay,
                                                  const engine::EngineConfig& config) {
  engine::InProcessExecution run = engine::execute_in_process(code, overlay, config);
  if (run.failure) return err(std::move(*run.failure));
  Execution out;
  out.stdout_text = std::move(run.stdout_text);
  out.denials = std::move(run.denials);
  out.result = std::move(*run.result);
  out.counters = store::ExecutionCounters{run.usage.os_calls,          run.usage.read_bytes, run.usage.write_bytes,
                                          run.usage.directory_entries, run.output_bytes,     run.usage.denied_accesses,
                                          run.result_bytes};
  return out;
}

Result<Execution, engine::TeskError> execute_in_worker(engine::WorkerPool& pool, std::string_view code,
                                                       vfs::Overlay& overlay, const engine::EngineConfig& config) {
  if (auto over = engine::check_limit(engine::LimitKind::ProgramBytes, config.budget.max_program_bytes, code.size()))
    return err(engine::TeskError::budget(*over));
  auto worker = pool.acquire();
  if (!worker.ok()) return err(worker.take_error());
  const interp::Duration timeout = engine::worker_timeout(config.budget.max_duration);
  auto outcome = engine::execute(**worker, std::string(code), overlay, config, timeout);
  outcome = engine::dispose_worker(pool, std::move(*worker), std::move(outcome), timeout);
  if (!outcome.ok()) return err(outcome.take_error());
  engine::ExecutionOutput& run = *outcome;
  Execution out;
  out.stdout_text = std::move(run.printed);
  out.denials = std::move(run.denials);
  out.result = std::move(run.result);
  out.counters = store::ExecutionCounters{run.os_calls,     run.read_bytes,      run.write_bytes, run.directory_entries,
                                          run.output_bytes, run.denied_accesses, run.result_bytes};
  return out;
}

}  // namespace jeq::runtime
