/*
 * Checks unary minus and plus on heap integers: minus builds a new result, while plus hands back
 * the operand with one more reference. Both answer NotHandled for other kinds, and unary_op_error
 * supplies the TypeError text.
 */
#include "interp/ops/unary.h"
#include "../heap/test_util.h"
#include "ops_test_util.h"

namespace jeq::interp {
namespace {

using UnaryTest = testing::OpsTest;

TEST_F(UnaryTest, MinusOfBigIntegers) {
  // The operand is 2^63, one too large for a signed 64-bit integer, but its negation just fits.
  // The result is therefore a plain integer, shown without the L that marks a big one.
  EXPECT_EQ(show(unary_neg_heap(heap_, big("9223372036854775808").as_ref())), "-9223372036854775808");
  EXPECT_EQ(show(unary_neg_heap(heap_, big("18446744073709551616").as_ref())), "L-18446744073709551616");
  EXPECT_EQ(show(unary_neg_heap(heap_, big("-18446744073709551616").as_ref())), "L18446744073709551616");
}

TEST_F(UnaryTest, MinusMakesANewObjectAndLeavesTheOperand) {
  const Value x = big("-18446744073709551616");
  StepResult r = unary_neg_heap(heap_, x.as_ref());
  ASSERT_TRUE(r.is_value());
  EXPECT_NE(r.value().as_ref(), x.as_ref());
  EXPECT_EQ(text(x), "L-18446744073709551616");
  heap_.release(r.value());
}

TEST_F(UnaryTest, PlusIsTheSameObject) {
  const Value x = big("1267650600228229401496703205376");
  StepResult r = unary_pos_heap(heap_, x.as_ref());
  ASSERT_TRUE(r.is_value());
  EXPECT_EQ(r.value().as_ref(), x.as_ref());
  EXPECT_EQ(heap_.refcount(x.as_ref()), 2u);
  // Gives back the reference that plus added, which leaves the one x started with.
  heap_.release(r.value());
  EXPECT_EQ(heap_.refcount(x.as_ref()), 1u);
}

TEST_F(UnaryTest, OtherKindsAreNotHandled) {
  const Value list = keep(Value::ref(testing::new_list(heap_)));
  const Value str = keep(Value::ref(testing::new_str(heap_, "abc")));
  for (const Value& v : {list, str}) {
    EXPECT_EQ(show(unary_neg_heap(heap_, v.as_ref())), "NotHandled");
    EXPECT_EQ(show(unary_pos_heap(heap_, v.as_ref())), "NotHandled");
  }
  EXPECT_EQ(show(unary_op_error('-', "dict")), "TypeError: bad operand type for unary -: 'dict'");
  EXPECT_EQ(show(unary_op_error('+', "list")), "TypeError: bad operand type for unary +: 'list'");
}

}  // namespace
}  // namespace jeq::interp
