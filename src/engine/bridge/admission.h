// The bounds on what a program leaves behind. The exception that ended it
// and its result value are measured before the host keeps them, and a result
// must nest shallowly enough, and hold only type objects with a Python
// counterpart, for the host to turn it into Python objects. All walks use
// explicit stacks: values arrive from other processes and may nest deeply.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/result.h"
#include "engine/bridge/tesk_error.h"
#include "interp/value/run_error.h"
#include "interp/value/tesk_object.h"

namespace jeq::engine {

inline constexpr uint64_t kMaxResultDepth = 200;

// The accounted size of an exception: 72, its message, 88 and the texts of
// every frame, and the texts of its Unicode or JSON data; saturating.
uint64_t exception_size(const interp::TeskException& exception);

// The program's failure, admitted as TeskError::Interpreter when its
// accounted size is at most `max_exception_bytes`; otherwise the
// "exception bytes" budget failure, the exception being dropped.
TeskError exception_accounted_size(uint64_t max_exception_bytes, TeskPhase phase, interp::TeskException exception);

// The accounted size of a result (the estimated sizes of all its nodes), or
// the "result bytes" violation carrying the running sum at the node that
// went over the limit.
Result<uint64_t, LimitExceeded> check_result_size(const interp::TeskObject& value, uint64_t max_result_bytes);

struct ResultTooDeep {
  uint64_t limit = kMaxResultDepth;
  uint64_t depth = 0;
  friend bool operator==(const ResultTooDeep&, const ResultTooDeep&) = default;
};
struct UnprojectableType {
  std::string type_name;
  friend bool operator==(const UnprojectableType&, const UnprojectableType&) = default;
};
using ResultShapeError = std::variant<ResultTooDeep, UnprojectableType>;

// With `enabled`, refuses a result nested deeper than 200 levels (the
// result itself is level 1) or holding a type object without a faithful
// Python projection.
Result<void, ResultShapeError> check_result_depth(const interp::TeskObject& value, bool enabled);

}  // namespace jeq::engine
