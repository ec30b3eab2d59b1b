// What one operator step answers, the comparison codes, and the size check
// made before an allocation that grows with user data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/heap/resource.h"
#include "interp/value/kinds.h"
#include "interp/value/run_error.h"
#include "interp/value/value.h"

namespace jeq::interp {

// The answer of one operator step: a new value owned by the caller, "no rule
// for these operands" (the dispatcher goes on), or an error that ends the
// dispatch.
class StepResult {
 public:
  enum class State : uint8_t { Value, NotHandled, Error };

  StepResult(Value v) : state_(State::Value), value_(v) {}                // NOLINT: a value is a step's usual answer
  StepResult(RunError e) : state_(State::Error), error_(std::move(e)) {}  // NOLINT
  StepResult(Result<Value, RunError> r)  // NOLINT: a built result passes through as it is
      : state_(r.ok() ? State::Value : State::Error) {
    if (r.ok()) {
      value_ = *r;
    } else {
      error_.emplace(r.take_error());
    }
  }
  static StepResult not_handled() { return StepResult(); }

  State state() const { return state_; }
  bool is_value() const { return state_ == State::Value; }
  bool is_not_handled() const { return state_ == State::NotHandled; }
  bool is_error() const { return state_ == State::Error; }

  // The value; a fatal internal error in another state.
  Value value() const;
  const RunError& error() const;
  RunError take_error();

 private:
  // User-provided, so that not_handled() (a value-initialization) does not
  // zero the whole object before the members' own initializers run.
  StepResult() {}  // NOLINT(modernize-use-equals-default)
  State state_ = State::NotHandled;
  Value value_;
  // Made only for an error: the steps that answer a value or decline, the
  // usual ones, neither build nor destroy an error.
  std::optional<RunError> error_;
};

// The comparison code, in the order of the comparison opcodes.
enum class CompareOp : uint8_t { Eq = 0, Ne = 1, Lt = 2, Le = 3, Gt = 4, Ge = 5, Is = 6, IsNot = 7, In = 8, NotIn = 9 };
inline constexpr uint8_t kAssertCompareBase = 0x10;
// The code of a byte, none beyond NotIn.
std::optional<CompareOp> compare_op_from_byte(uint8_t b);
// The operator's Python text: "==", "!=", "<", "<=", ">", ">=", "is", "is not", "in", "not in".
std::string_view compare_op_symbol(CompareOp op);

// Requests up to this many bytes are never checked.
inline constexpr uint64_t kUncheckedAllocationBytes = 100000;

// Fails with the uncatchable MemoryError when `estimate` is above 100000
// bytes and above the run's memory limit, or above the built-in ceiling when
// the run has none: GMP and the containers end the process when an
// allocation fails, so an unbounded request must never reach them. Then,
// whatever its size, when the memory the run holds plus the estimate would
// pass that bound.
Result<void, RunError> check_allocation_estimate(Heap& heap, uint64_t estimate);

RunError zero_division_error();

}  // namespace jeq::interp
