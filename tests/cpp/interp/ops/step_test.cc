#include "interp/ops/step.h"

#include <gtest/gtest.h>

#include "support/expect_fatal.h"

namespace jeq::interp {
namespace {

std::string memory_message(const Result<void, RunError>& r) {
  if (r.ok()) return "ok";
  const RunError& e = r.error();
  EXPECT_FALSE(e.is_catchable());
  EXPECT_EQ(e.raise().exc.exc_type, ExcType::MemoryError);
  return e.raise().exc.arg.value_or("");
}

TEST(AllocationEstimate, ComparesWithTheWholeLimitAbove100000Bytes) {
  ResourceTracker t;
  t.memory_limit = 50000;
  // Small requests are never checked, even above the limit.
  EXPECT_EQ(memory_message(check_allocation_estimate(t, 100000)), "ok");
  EXPECT_EQ(memory_message(check_allocation_estimate(t, 100001)),
            "memory limit exceeded: 100001 bytes > 50000 bytes");
  t.memory_limit = 1000000;
  EXPECT_EQ(memory_message(check_allocation_estimate(t, 1000000)), "ok");
  EXPECT_EQ(memory_message(check_allocation_estimate(t, 1000001)),
            "memory limit exceeded: 1000001 bytes > 1000000 bytes");
}

TEST(AllocationEstimate, BuiltInCeilingWithoutALimit) {
  ResourceTracker t;
  EXPECT_EQ(memory_message(check_allocation_estimate(t, 1073741824)), "ok");
  EXPECT_EQ(memory_message(check_allocation_estimate(t, UINT64_MAX)),
            "memory limit exceeded: 18446744073709551615 bytes > 1073741824 bytes");
  // A configured limit above the ceiling is honoured as given.
  t.memory_limit = uint64_t(1) << 40;
  EXPECT_EQ(memory_message(check_allocation_estimate(t, uint64_t(1) << 35)), "ok");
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
  EXPECT_EQ(compare_op_from_byte(10), std::nullopt);
  EXPECT_EQ(compare_op_from_byte(kAssertCompareBase), std::nullopt);
}

}  // namespace
}  // namespace jeq::interp
