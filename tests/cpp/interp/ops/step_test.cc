/*
 * Pins down the check of an allocation estimate against the memory limit, the states of a
 * StepResult and the mapping from bytes to comparison operators. The allocation tests build a heap
 * with a chosen limit, or none, and read each outcome as text through memory_message. StepResult
 * accessors are also called in the wrong state, which must be fatal.
 */
#include "interp/ops/step.h"

#include <gtest/gtest.h>

#include "support/expect_fatal.h"

namespace jeq::interp {
namespace {

// Besides giving the text, a failed check must be a MemoryError that cannot be caught, so each
// refusal below tests that too.
std::string memory_message(const Result<void, RunError>& r) {
  if (r.ok()) return "ok";
  const RunError& e = r.error();
  EXPECT_FALSE(e.is_catchable());
  EXPECT_EQ(e.raise().exc.exc_type, ExcType::MemoryError);
  return e.raise().exc.arg.value_or("");
}

Heap heap_with_limit(std::optional<uint64_t> limit) {
  ResourceTracker t;
  t.memory_limit = limit;
  return Heap(t);
}

TEST(AllocationEstimate, ComparesWithTheWholeLimitAbove100000Bytes) {
  {
    Heap h(heap_with_limit(200000));
    // The request alone is compared with the whole limit only above 100000
    // bytes; below, only the total the run would hold counts.
    ASSERT_TRUE(h.account().charge(150000).ok());
    // 150000 live bytes plus 50000 make exactly 200000 and pass; one byte more is reported as the
    // total, 200001.
    EXPECT_EQ(memory_message(check_allocation_estimate(h, 50000)), "ok");
    EXPECT_EQ(memory_message(check_allocation_estimate(h, 50001)),
              "memory limit exceeded: 200001 bytes > 200000 bytes");
    // The message gives the request alone, not 350001 with the live bytes added.
    EXPECT_EQ(memory_message(check_allocation_estimate(h, 200001)),
              "memory limit exceeded: 200001 bytes > 200000 bytes");
    // No object stands behind the charge, so it is credited back by hand.
    h.account().credit(150000);
  }
  Heap h(heap_with_limit(1000000));
  EXPECT_EQ(memory_message(check_allocation_estimate(h, 1000000)), "ok");
  EXPECT_EQ(memory_message(check_allocation_estimate(h, 1000001)),
            "memory limit exceeded: 1000001 bytes > 1000000 bytes");
  // The estimate is checked, not charged.
  EXPECT_EQ(h.account().live(), 0u);
}

TEST(AllocationEstimate, BuiltInCeilingWithoutALimit) {
  Heap h(heap_with_limit(std::nullopt));
  EXPECT_EQ(memory_message(check_allocation_estimate(h, 1073741824)), "ok");
  // The largest uint64_t must be refused with its full value, not wrap round to a small total.
  EXPECT_EQ(memory_message(check_allocation_estimate(h, UINT64_MAX)),
            "memory limit exceeded: 18446744073709551615 bytes > 1073741824 bytes");
  // A configured limit above the ceiling is honoured as given.
  Heap big(heap_with_limit(uint64_t(1) << 40));
  // 2^35 is 32 times the built-in ceiling of 2^30, yet passes under a limit of 2^40.
  EXPECT_EQ(memory_message(check_allocation_estimate(big, uint64_t(1) << 35)), "ok");
}

TEST(StepResultTest, States) {
  StepResult v = Value::integer(3);
  EXPECT_TRUE(v.is_value());
  EXPECT_EQ(v.value().as_int(), 3);
  EXPECT_FATAL(v.error(), "StepResult::error on a result without an error");
  StepResult n = StepResult::not_handled();
  EXPECT_TRUE(n.is_not_handled());
  EXPECT_FATAL(n.value(), "StepResult::value on a result without a value");
  StepResult e = zero_division_error();
  ASSERT_TRUE(e.is_error());
  RunError taken = e.take_error();
  EXPECT_EQ(taken.raise().exc.arg.value_or(""), "division by zero");
  EXPECT_TRUE(taken.is_catchable());
}

TEST(CompareOpTest, CodesInOpcodeOrder) {
  EXPECT_EQ(compare_op_from_byte(0), CompareOp::Eq);
  EXPECT_EQ(compare_op_from_byte(5), CompareOp::Ge);
  EXPECT_EQ(compare_op_from_byte(9), CompareOp::NotIn);
  // A byte without an operator gives nullopt, so the caller can tell it from a comparison.
  EXPECT_EQ(compare_op_from_byte(10), std::nullopt);
  EXPECT_EQ(compare_op_from_byte(kAssertCompareBase), std::nullopt);
}

}  // namespace
}  // namespace jeq::interp
