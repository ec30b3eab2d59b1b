/*
 * Carries the outcome of an operator step in three states and gates large allocations. The
 * accessors on a result end the process through fatal when the state is wrong, so callers test the
 * state first.
 */
#include "interp/ops/step.h"

#include "base/fatal.h"

namespace jeq::interp {

Value StepResult::value() const {
  if (state_ != State::Value) fatal("StepResult::value on a result without a value");
  return value_;
}

const RunError& StepResult::error() const {
  if (state_ != State::Error) fatal("StepResult::error on a result without an error");
  return *error_;
}

// Moves the error out but leaves the state at Error, so a second call would hand back a moved-from
// error.
RunError StepResult::take_error() {
  if (state_ != State::Error) fatal("StepResult::error on a result without an error");
  return std::move(*error_);
}

std::optional<CompareOp> compare_op_from_byte(uint8_t b) {
  // The bound keeps the cast within the enum: 9 gives NotIn, 10 gives nullopt.
  if (b > static_cast<uint8_t>(CompareOp::NotIn)) return std::nullopt;
  return static_cast<CompareOp>(b);
}

std::string_view compare_op_symbol(CompareOp op) {
  static constexpr std::string_view kSymbols[] = {"==", "!=", "<", "<=", ">", ">=", "is", "is not", "in", "not in"};
  return kSymbols[static_cast<uint8_t>(op)];
}

Result<void, RunError> check_allocation_estimate(Heap& heap, uint64_t estimate) {
  // An estimate of exactly 100000 skips the tracker; 100001 asks it. The account check below runs
  // for both.
  if (estimate > kUncheckedAllocationBytes) {
    auto r = heap.tracker().check_memory(estimate);
    if (!r.ok()) return err(r.error().into_run_error());
  }
  auto total = heap.account().check(estimate);
  if (!total.ok()) return err(total.error().into_run_error());
  return {};
}

RunError zero_division_error() { return exc_error(ExcType::ZeroDivisionError, "division by zero"); }

}  // namespace jeq::interp
