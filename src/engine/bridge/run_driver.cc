#include "engine/bridge/run_driver.h"

#include <utility>

#include "base/fatal.h"

namespace jeq::engine {

using namespace interp;

namespace {

// Resumes `progress` with an answer; false when there is none.
bool resume(RunProgress& progress, std::optional<ExternalResult> answer, PrintWriter& print) {
  if (!answer) return false;
  progress = apply_os_call_result(std::move(progress), std::move(*answer), print);
  return true;
}
bool resume(RunProgress& progress, std::optional<NameLookupResult> answer, PrintWriter& print) {
  if (!answer) return false;
  progress = resume_lookup(std::move(progress), std::move(*answer), print);
  return true;
}

// Resumes `progress` with the answer to its pause; false when the answer
// stops the run there.
bool answer(RunProgress& progress, PauseAnswers& answers, PrintWriter& print) {
  PausedRun& run = *progress.paused();
  if (auto* call = progress.get<FunctionCallPause>()) {
    return resume(progress, call->host_id ? answers.host_method_call(*call, run) : answers.host_call(*call, run),
                  print);
  }
  if (auto* os = progress.get<OsCallPause>()) return resume(progress, answers.os_call(*os, run), print);
  if (auto* lookup = progress.get<NameLookupPause>()) {
    return resume(progress,
                  lookup->attribute ? answers.attribute_lookup(*lookup, run) : answers.name_lookup(*lookup, run),
                  print);
  }
  if (auto* futures = progress.get<ResolveFuturesPause>()) {
    answers.resolve_futures(*futures, run);
    return false;
  }
  fatal("a paused run holds no pause");
}

}  // namespace

std::optional<RunProgress> drive_run(RunProgress progress, PauseAnswers& answers, PrintWriter& print) {
  while (progress.is_paused()) {
    if (!answers.before_pause() || !answer(progress, answers, print)) {
      // Dropped here, before the answerer reports why the run stopped.
      progress.take_paused();
      return std::nullopt;
    }
  }
  return progress;
}

}  // namespace jeq::engine
