#include "runtime/execute.h"

#include <utility>

#include "engine/bridge/in_process.h"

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

}  // namespace jeq::runtime
