/*
 * Serves a run's tool calls, OS calls and printed text, and closes the run with its record. The
 * calls share one overlay, configuration and set of counters, and their denials gather in the
 * record. Either complete or fail ends the run through finish, which moves the record out, so a
 * host must not be used after that.
 */
#include "engine/bridge/run_host.h"

#include <utility>

#include "engine/bridge/admission.h"
#include "engine/bridge/os_bridge.h"
#include "engine/bridge/tools.h"

namespace jeq::engine {

FinishedCall RunHost::function_call(std::string name, bool method, std::span<const interp::TeskObject> positional,
                                    std::span<const interp::TeskPair> keywords) {
  // A method call ends the run with a failure rather than raising an exception in the program.
  if (method)
    return FinishedCall(FinishedCall::Fail{TeskError::unsupported(kUnsupportedExternalCall, std::move(name))});
  return serve_tool_call(name, positional, keywords, overlay_, config_, usage_, record_.denials);
}

FinishedCall RunHost::os_call(const interp::OsFunctionCall& call) {
  return serve_os_call(call, overlay_, config_, usage_, record_.denials);
}

std::optional<LimitExceeded> RunHost::print(std::string_view text) {
  // Charged before appending, so text that exceeds the limit never enters the record.
  if (auto over = usage_.charge_output(text.size())) return over;
  record_.printed.append(text);
  return std::nullopt;
}

RunRecord RunHost::complete(interp::TeskObject result) {
  auto size = check_result_size(result, config_.budget.max_result_bytes);
  // An oversized result turns the run into a failure, and the result is not stored.
  if (!size.ok()) return fail(TeskError::budget(size.error()));
  usage_.result_bytes = *size;
  record_.result = std::move(result);
  return finish();
}

RunRecord RunHost::fail(TeskError failure) {
  record_.failure = std::move(failure);
  return finish();
}

RunRecord RunHost::finish() {
  record_.counters = usage_;  // the counters, without the limits they were charged against
  return std::move(record_);
}

}  // namespace jeq::engine
