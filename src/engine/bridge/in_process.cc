#include "engine/bridge/in_process.h"

#include <optional>
#include <string>
#include <utility>

#include "base/fatal.h"
#include "engine/bridge/admission.h"
#include "engine/bridge/run_driver.h"
#include "engine/bridge/run_host.h"
#include "engine/bridge/tool_table.h"
#include "interp/builtins/builtins.h"
#include "interp/compile/program.h"
#include "interp/modules/modules.h"
#include "interp/vm/run.h"

namespace jeq::engine {

using namespace interp;

namespace {

// The pauses of an in-process run, answered by the run's host; printed
// text over the output limit ends the run at the next pause.
class InProcessAnswers final : public PauseAnswers {
 public:
  InProcessAnswers(RunHost& host, const std::optional<LimitExceeded>& output_over)
      : host_(host), output_over_(output_over) {}

  // Why the run stopped at a pause.
  std::optional<TeskError> failure;

  bool before_pause() override { return !output_over_; }

  std::optional<NameLookupResult> name_lookup(NameLookupPause&, PausedRun&) override { return undefined(); }
  std::optional<NameLookupResult> attribute_lookup(NameLookupPause&, PausedRun&) override { return undefined(); }

  std::optional<ExternalResult> host_call(FunctionCallPause& c, PausedRun&) override {
    return answer(host_.function_call(std::move(c.name), false, c.args, c.kwargs));
  }
  std::optional<ExternalResult> host_method_call(FunctionCallPause& c, PausedRun&) override {
    return answer(host_.function_call(std::move(c.name), true, c.args, c.kwargs));
  }
  std::optional<ExternalResult> os_call(OsCallPause& o, PausedRun&) override {
    return answer(host_.os_call(o.request));
  }
  void resolve_futures(ResolveFuturesPause&, PausedRun&) override { failure = RunHost::futures_unsupported(); }

 private:
  static NameLookupResult undefined() { return NameLookupResult{NameLookupResult::Undefined{}}; }

  std::optional<ExternalResult> answer(FinishedCall finished) {
    auto result = into_external_result(std::move(finished));
    if (!result.ok()) {
      failure = result.take_error();
      return std::nullopt;
    }
    return std::move(*result);
  }

  RunHost& host_;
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

RunRecord execute_in_process(std::string_view source, vfs::Overlay& overlay, const EngineConfig& config) {
  return execute_in_process(source, overlay, config, tracker_for(config.budget));
}

RunRecord execute_in_process(std::string_view source, vfs::Overlay& overlay, const EngineConfig& config,
                             const ResourceTracker& tracker) {
  RunHost host(overlay, config);
  ToolTable tools = tool_table();
  auto program = CompiledProgram::compile(std::string(source), config.script_name, tools.names);
  if (!program.ok()) {
    return host.fail(
        exception_accounted_size(config.budget.max_exception_bytes, TeskPhase::Compile, program.take_error()));
  }
  // Programs call functions and read attributes through the builtins' table.
  install_builtins();
  install_modules();
  // Printed text is kept up to the output limit; the write that would pass
  // it raises in the program and the run ends over its budget at the next
  // pause or at its end, as a worker's run does.
  std::optional<LimitExceeded> output_over;
  PrintWriter print = PrintWriter::callback([&](std::string_view text) -> Result<void, SimpleException> {
    auto over = host.print(text);
    if (!over) return {};
    if (!output_over) output_over = over;
    return err(SimpleException{ExcType::MemoryError,
                               "memory limit exceeded: " + std::to_string(over->observed) + " bytes > " +
                                   std::to_string(over->max) + " bytes",
                               {}});
  });
  InProcessAnswers answers(host, output_over);
  std::optional<RunProgress> ended =
      drive_run(run_start(std::move(*program), std::move(tools.functions), tracker, print), answers, print);
  if (output_over) return host.fail(TeskError::budget(*output_over));
  if (!ended) {
    if (!answers.failure) fatal("an in-process run stopped at a pause without a failure");
    return host.fail(std::move(*answers.failure));
  }
  if (auto* done = ended->get<RunComplete>()) return host.complete(std::move(done->value));
  return host.fail(exception_accounted_size(config.budget.max_exception_bytes, TeskPhase::Runtime,
                                            std::move(*ended->get<TeskException>())));
}

}  // namespace jeq::engine
