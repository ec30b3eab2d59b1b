// Binary dispatch on heap objects no program can build yet, and the rows of
// the operator TypeError.
#include <gtest/gtest.h>

#include "interp/ops/dispatch.h"
#include "ops_test_util.h"

namespace jeq::interp {
namespace {

using testing::OpsTest;

// Checks binary operators on heap objects by comparing a short text of the result, or the
// exception type and message that this helper joins. One test calls binary_op_error directly with
// chosen type codes and names. The others go through DispatchTest::run, which passes the operands
// to binary_value and so also covers the choice between the left operand's step and the right
// one's reflected step.
std::string message(const RunError& e) {
  return std::string(exc_type_name(e.raise().exc.exc_type)) + ": " + e.raise().exc.arg.value_or("");
}

TEST(BinaryOpError, RowIsChosenByTheLeftType) {
  // The left type alone selects the wording, while l and r are just the names filled in. The deque
  // row shows the difference: its name is collections.deque, yet the concatenation message says
  // deque.
  struct Row {
    std::string_view symbol;
    Type left;
    std::string l, r, expected;
  };
  const Row rows[] = {
      {"+", TypeCode::Str, "str", "int", "TypeError: can only concatenate str (not \"int\") to str"},
      {"+=", TypeCode::List, "list", "tuple", "TypeError: can only concatenate list (not \"tuple\") to list"},
      {"+", TypeCode::Deque, "collections.deque", "list",
       "TypeError: can only concatenate deque (not \"list\") to deque"},
      {"+", TypeCode::Tuple, "tuple", "list", "TypeError: unsupported operand type(s) for +: 'tuple' and 'list'"},
      {"-", TypeCode::Str, "str", "int", "TypeError: unsupported operand type(s) for -: 'str' and 'int'"},
      // A class named like a built-in type keeps the plain row.
      {"+", Type::instance(7), "str", "int", "TypeError: unsupported operand type(s) for +: 'str' and 'int'"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(message(binary_op_error(row.symbol, row.left, row.l, row.r)), row.expected) << row.symbol;
  }
}

class DispatchTest : public OpsTest {
 protected:
  Value deque_of(std::vector<Value> items) {
    Deque d;
    // The length is a field of its own beside the ring, so it has to be set to match the items.
    d.len = items.size();
    d.ring = testing::values(heap_, items);
    return keep(Value::ref(heap_.allocate_object(std::move(d)).value()));
  }
  std::string run(BinaryOp op, const Value& l, const Value& r) {
    auto v = binary_value(heap_, interns_, op, l, r);
    if (!v.ok()) return message(v.error());
    return show(StepResult(*v));
  }
  Interns interns_;
};

TEST_F(DispatchTest, DequeTakesTheConcatenationRow) {
  const Value d = deque_of({Value::integer(1)});
  const Value l =
      keep(Value::ref(heap_.allocate_object(List{testing::values(heap_, {Value::integer(2)}), false}).value()));
  EXPECT_EQ(run(BinaryOp::Add, d, l), "TypeError: can only concatenate deque (not \"list\") to deque");
  EXPECT_EQ(run(BinaryOp::Add, d, d), "<heap Deque>");
  // The integer is on the left here, so the deque supplies the repetition from the right.
  EXPECT_EQ(run(BinaryOp::Mul, Value::integer(2), d), "<heap Deque>");
  EXPECT_EQ(run(BinaryOp::Sub, d, d),
            "TypeError: unsupported operand type(s) for -: 'collections.deque' and 'collections.deque'");
}

TEST_F(DispatchTest, ReflectedStepRunsAfterTheLeftDeclines) {
  // The left list declines a big integer, which then takes its reflected
  // repetition; an error from the reflected step ends the dispatch.
  const Value l =
      keep(Value::ref(heap_.allocate_object(List{testing::values(heap_, {Value::integer(2)}), false}).value()));
  // The count is 2^64, one more than the largest unsigned 64-bit value, so it cannot serve as a
  // repeat count.
  EXPECT_EQ(run(BinaryOp::Mul, big("18446744073709551616"), l),
            "OverflowError: cannot fit 'int' into an index-sized integer");
  EXPECT_EQ(run(BinaryOp::Sub, Value::integer(1), big("18446744073709551616")), "L-18446744073709551615");
  // A negative exponent gives a float, and 2 to the power of -2^64 is far below the smallest
  // double, so it becomes 0.0.
  EXPECT_EQ(run(BinaryOp::Pow, Value::integer(2), big("-18446744073709551616")), "0.0");
}

}  // namespace
}  // namespace jeq::interp
