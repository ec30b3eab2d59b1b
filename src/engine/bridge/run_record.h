// What one run produced, whichever way it ran (in-process or in a worker
// process): how it ended, the text it printed, the protected-path denials it
// met and its counters. The engine fills it, the runtime takes it over and
// moves its parts into the receipt, whose counters are these.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/bridge/execution_counters.h"
#include "engine/bridge/tesk_error.h"
#include "interp/value/tesk_object.h"
#include "policy/protected_paths.h"

namespace jeq::engine {

// One protected-path denial: the workspace-relative path that matched, the
// pattern's text and the access asked.
using DeniedAccess = policy::ProtectedMatch;

struct RunRecord {
  // Set exactly when the run did not complete with a result that passed
  // its checks. Printed text, denials and counters cover what was served
  // before the end either way.
  std::optional<TeskError> failure;
  interp::TeskObject result;          // the result of a completed run
  std::string printed;                // the text printed on stream 1, in order
  std::vector<DeniedAccess> denials;  // in the order met; the policy reads the first
  ExecutionCounters counters;

  bool completed() const { return !failure.has_value(); }
  // The exception the program raised or failed to compile with, when it was
  // admitted; null otherwise.
  const interp::TeskException* raised() const {
    const auto* e = failure ? failure->as<TeskError::Interpreter>() : nullptr;
    return e ? &e->exception : nullptr;
  }
};

}  // namespace jeq::engine
