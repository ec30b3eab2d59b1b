/*
 * Builds exceptions for the program and turns the outcome of one call into what the interpreter
 * gets back. An outcome passes through finish_os_call, which records denials in the caller's
 * counters and list, and the FinishedCall it yields then goes to into_external_result. There a
 * value or an exception resumes the program, while a failure comes back as the error that ends the
 * run.
 */
#include "engine/bridge/outcome.h"

#include "engine/bridge/paths.h"

namespace jeq::engine {

OsCallOutcome OsCallOutcome::raise(interp::ExcType type, std::string message) {
  interp::TeskException e;
  e.exc_type = type;
  e.message = std::move(message);
  return raise(std::move(e));
}

FinishedCall finish_os_call(OsCallOutcome outcome, ExecutionUsage& usage, std::vector<DeniedAccess>& denials) {
  using R = FinishedCall;
  return std::visit(
      [&](auto&& o) -> FinishedCall {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, OsCallOutcome::Value>) {
          return R(R::Value{std::move(o.value)});
        } else if constexpr (std::is_same_v<T, OsCallOutcome::Raise>) {
          return R(R::Raise{std::move(o.exception)});
        } else if constexpr (std::is_same_v<T, OsCallOutcome::Denied>) {
          // The counter stops at its maximum instead of wrapping to zero.
          usage.denied_accesses = interp::saturating_add(usage.denied_accesses, 1);
          // The message names the workspace path that matched, not the
          // program's text: the denial is about the protected node.
          OsCallOutcome raised = errno_error(Errno::PermissionDenied, o.access.path);
          // This move must follow errno_error above, which reads the path out of `o.access` to
          // build the message.
          denials.push_back(std::move(o.access));
          return R(R::Raise{std::move(raised.as<OsCallOutcome::Raise>()->exception)});
        } else if constexpr (std::is_same_v<T, OsCallOutcome::Limit>) {
          return R(R::Fail{TeskError::budget(o.limit)});
        } else {
          // Only Vfs is left here, and its pointer must be set: a default-constructed
          // OsCallOutcome holds a null one, so it has to be assigned before it reaches this call.
          return R(R::Fail{TeskError::vfs(std::move(*o.error))});
        }
      },
      std::move(outcome.variant()));
}

Result<interp::ExternalResult, TeskError> into_external_result(FinishedCall call) {
  using interp::ExternalResult;
  if (auto* v = std::get_if<FinishedCall::Value>(&call.variant()))
    return ExternalResult{ExternalResult::Return{std::move(v->value)}};
  if (auto* r = std::get_if<FinishedCall::Raise>(&call.variant())) {
    r->exception.traceback.clear();
    return ExternalResult{ExternalResult::Error{std::move(r->exception)}};
  }
  return err(std::move(std::get<FinishedCall::Fail>(call.variant()).error));
}

}  // namespace jeq::engine
