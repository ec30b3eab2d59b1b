#include "engine/bridge/in_process.h"

#include <string>
#include <utility>

#include "engine/bridge/admission.h"
#include "engine/bridge/os_bridge.h"
#include "engine/bridge/run_driver.h"
#include "engine/bridge/tools.h"
#include "interp/builtins/builtins.h"
#include "interp/modules/modules.h"
#include "interp/compile/program.h"
#include "interp/vm/run.h"

namespace jeq::engine {

using namespace interp;

namespace {

// The pauses of an in-process run, answered against its overlay: no name is
// defined, a tool call and an OS call are served, anything else ends the run
// as unsupported. So does printed text over the output limit, at the next
// pause.
class InProcessAnswers final : public PauseAnswers {
 public:
  InProcessAnswers(vfs::Overlay& overlay, const EngineConfig& config, InProcessExecution& run,
                   const std::optional<LimitExceeded>& output_over)
      : overlay_(overlay), config_(config), run_(run), output_over_(output_over) {}

  bool before_pause() override { return !output_over_; }

  std::optional<NameLookupResult> name_lookup(NameLookupPause&, PausedRun&) override { return undefined(); }
  std::optional<NameLookupResult> attribute_lookup(NameLookupPause&, PausedRun&) override { return undefined(); }

  std::optional<ExternalResult> host_call(FunctionCallPause& c, PausedRun&) override {
    return answer(serve_tool_call(c.name, c.args, c.kwargs, overlay_, config_, run_.usage, run_.denials));
  }
  std::optional<ExternalResult> host_method_call(FunctionCallPause& c, PausedRun&) override {
    run_.failure = TeskError::unsupported(kUnsupportedExternalCall, std::move(c.name));
    return std::nullopt;
  }
  std::optional<ExternalResult> os_call(OsCallPause& o, PausedRun&) override {
    return answer(serve_os_call(o.request, overlay_, config_, run_.usage, run_.denials));
  }
  void resolve_futures(ResolveFuturesPause&, PausedRun&) override {
    run_.failure = TeskError::unsupported(kUnsupportedFutureResolution);
  }

 private:
  static NameLookupResult undefined() { return NameLookupResult{NameLookupResult::Undefined{}}; }

  std::optional<ExternalResult> answer(FinishedCall finished) {
    auto result = into_external_result(std::move(finished));
    if (!result.ok()) {
      run_.failure = result.take_error();
      return std::nullopt;
    }
    return std::move(*result);
  }

  vfs::Overlay& overlay_;
  const EngineConfig& config_;
  InProcessExecution& run_;
  const std::optional<LimitExceeded>& output_over_;
};

}  // namespace

ResourceTracker tracker_for(const EngineBudget& budget) {
  ResourceTracker t;
  t.memory_limit = budget.max_memory_bytes;
  t.recursion_limit = budget.max_recursion_depth;
  t.time_limit = budget.max_duration;
  return t;
}

InProcessExecution execute_in_process(std::string_view source, vfs::Overlay& overlay, const EngineConfig& config) {
  return execute_in_process(source, overlay, config, tracker_for(config.budget));
}

InProcessExecution execute_in_process(std::string_view source, vfs::Overlay& overlay, const EngineConfig& config,
                                      const ResourceTracker& tracker) {
  InProcessExecution run;
  run.usage = ExecutionUsage(config.budget);
  if (auto over = check_limit(LimitKind::ProgramBytes, config.budget.max_program_bytes, source.size())) {
    run.failure = TeskError::budget(*over);
    return run;
  }
  ToolTable tools = tool_table();
  auto program = CompiledProgram::compile(std::string(source), config.script_name, tools.names);
  if (!program.ok()) {
    run.failure = exception_accounted_size(config.budget.max_exception_bytes, TeskPhase::Compile, program.take_error());
    return run;
  }
  // Programs call functions and read attributes through the builtins' table.
  install_builtins();
  install_modules();
  // Printed text is kept up to the output limit; the write that would pass
  // it raises in the program and the run ends over its budget at the next
  // pause or at its end, as a worker's run does.
  std::optional<LimitExceeded> output_over;
  PrintWriter print = PrintWriter::callback([&](std::string_view text) -> Result<void, SimpleException> {
    uint64_t total = 0;
    if (__builtin_add_overflow(run.output_bytes, text.size(), &total)) total = UINT64_MAX;
    if (auto over = check_limit(LimitKind::OutputBytes, config.budget.max_output_bytes, total)) {
      if (!output_over) output_over = over;
      return err(SimpleException{ExcType::MemoryError,
                                  "memory limit exceeded: " + std::to_string(total) + " bytes > " +
                                      std::to_string(over->max) + " bytes",
                                  {}});
    }
    run.stdout_text.append(text);
    run.output_bytes = total;
    return {};
  });
  InProcessAnswers answers(overlay, config, run, output_over);
  std::optional<RunProgress> ended =
      drive_run(run_start(std::move(*program), std::move(tools.functions), tracker, print), answers, print);
  if (output_over) {
    run.failure = TeskError::budget(*output_over);
    return run;
  }
  if (!ended) return run;  // the answer that stopped it set the failure
  if (auto* done = ended->get<RunComplete>()) {
    auto size = check_result_size(done->value, config.budget.max_result_bytes);
    if (!size.ok()) {
      run.failure = TeskError::budget(size.error());
      return run;
    }
    run.result_bytes = *size;
    run.result = std::move(done->value);
    return run;
  }
  run.failure = exception_accounted_size(config.budget.max_exception_bytes, TeskPhase::Runtime,
                                         std::move(*ended->get<TeskException>()));
  return run;
}

}  // namespace jeq::engine
