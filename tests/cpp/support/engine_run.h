// Runs a whole program in-process against an overlay, serving every pause
// the way a run path must: the ten tools are the program's inputs; each OS
// call and tool call is counted against max_os_calls, run with the
// overlay's origin set, finished and answered, or ends the run; name
// lookups are answered as not defined; a call of anything but a tool, and a
// wait for futures, end the run as unsupported. The result and a raised
// exception pass their admission checks. Used by the engine tests and by
// tesk-dev; free of the test framework.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/bridge/admission.h"
#include "engine/bridge/os_bridge.h"
#include "engine/bridge/tools.h"
#include "interp/compile/program.h"
#include "interp/vm/run.h"
#include "policy/access.h"
#include "support/tesk_render.h"
#include "vfs/overlay.h"

namespace jeq::engine::testing {

struct EngineRun {
  std::optional<interp::TeskObject> result;        // the program completed
  std::optional<interp::TeskException> exception;  // the program raised or did not compile
  std::optional<TeskError> failure;                // the run ended with this failure
  ExecutionUsage usage;
  std::vector<DeniedAccess> denials;
  uint64_t result_bytes = 0;
};

inline interp::TeskException clone_exception(const interp::TeskException& e) {
  return interp::TeskException{e.exc_type, e.message, e.data.clone(), e.traceback};
}

// The interpreter's limits from the run's budget.
inline interp::ResourceTracker tracker_for(const EngineBudget& budget) {
  interp::ResourceTracker t;
  t.memory_limit = budget.max_memory_bytes;
  t.recursion_limit = budget.max_recursion_depth;
  t.time_limit = budget.max_duration;
  return t;
}

inline EngineRun run_engine_program(const std::string& source, vfs::Overlay& overlay, const EngineConfig& config,
                                    const interp::ResourceTracker& tracker) {
  using namespace interp;
  EngineRun run;
  run.usage = ExecutionUsage(config.budget);
  if (auto over = check_limit(LimitKind::ProgramBytes, config.budget.max_program_bytes, source.size())) {
    run.failure = TeskError::budget(*over);
    return run;
  }
  ToolTable tools = tool_table();
  auto program = CompiledProgram::compile(source, config.script_name, tools.names);
  if (!program.ok()) {
    run.exception = program.take_error();
    run.failure = exception_accounted_size(config.budget.max_exception_bytes, TeskPhase::Compile,
                                           clone_exception(*run.exception));
    return run;
  }
  RunProgress progress = run_start(std::move(*program), std::move(tools.functions), tracker);
  while (progress.is_paused()) {
    std::optional<FinishedCall> finished;
    if (progress.get<NameLookupPause>()) {
      progress = resume_lookup(std::move(progress), NameLookupResult{NameLookupResult::Undefined{}});
      continue;
    }
    if (const auto* c = progress.get<FunctionCallPause>()) {
      if (c->host_id) {
        run.failure = TeskError::unsupported(kUnsupportedExternalCall, c->name);
        return run;
      }
      finished = serve_tool_call(c->name, c->args, c->kwargs, overlay, config, run.usage, run.denials);
    } else if (const auto* o = progress.get<OsCallPause>()) {
      finished = serve_os_call(o->request, overlay, config, run.usage, run.denials);
    } else {
      run.failure = TeskError::unsupported(kUnsupportedFutureResolution);
      return run;
    }
    auto answer = into_external_result(std::move(*finished));
    if (!answer.ok()) {
      run.failure = answer.take_error();
      return run;
    }
    progress = apply_os_call_result(std::move(progress), std::move(*answer));
  }
  if (const auto* done = progress.get<RunComplete>()) {
    auto size = check_result_size(done->value, config.budget.max_result_bytes);
    if (!size.ok()) {
      run.failure = TeskError::budget(size.error());
      return run;
    }
    run.result_bytes = *size;
    run.result = done->value.clone();
    return run;
  }
  run.exception = clone_exception(*progress.get<TeskException>());
  run.failure = exception_accounted_size(config.budget.max_exception_bytes, TeskPhase::Runtime,
                                         clone_exception(*run.exception));
  return run;
}

// "<Type>: <message>", or the type alone without a message.
inline std::string exception_line(const interp::TeskException& e) {
  std::string out(interp::exc_type_name(e.exc_type));
  if (e.message) out += ": " + *e.message;
  return out;
}

// A raised exception as tesk-dev reports it: the traceback frames, then
// "error <Type>: <message>".
inline std::string exception_report(const interp::TeskException& e) {
  std::string out;
  for (const interp::StackFrame& f : e.traceback) interp::write_traceback_frame(f, out);
  if (!out.empty()) out = "Traceback (most recent call last):\n" + out;
  return out + "error " + exception_line(e) + "\n";
}

// The first line of a run's report: "ok <result>"; the traceback and
// "error <Type>: <message>" for the program's own exception; or
// "failed <text>" when anything else ended the run.
inline std::string engine_outcome_text(const EngineRun& run) {
  if (run.failure && !run.failure->as<TeskError::Interpreter>()) return "failed " + run.failure->text() + "\n";
  if (run.result) return "ok " + interp::testing::render_tesk(*run.result) + "\n";
  return exception_report(*run.exception);
}

// "denied <path> <pattern> <access>" for each denial.
inline std::string engine_denial_lines(const EngineRun& run) {
  std::string out;
  for (const DeniedAccess& d : run.denials)
    out += "denied " + d.path + " " + d.pattern + " " + std::string(policy::access_kind_name(d.access)) + "\n";
  return out;
}

// "diff <kind> <path>" for each entry of the canonical diff.
inline std::string engine_diff_lines(const vfs::Overlay& overlay) {
  auto diff = overlay.canonical_diff();
  if (!diff.ok()) return "diff failed: " + diff.error().text() + "\n";
  std::string out;
  for (const vfs::DiffEntry& e : diff->entries)
    out += "diff " + std::string(vfs::diff_kind_text(e.kind)) + " " + e.path.text() + "\n";
  return out;
}

}  // namespace jeq::engine::testing
