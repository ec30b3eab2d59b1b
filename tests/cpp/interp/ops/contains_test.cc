// Membership tests on heap objects no program can build yet, and the
// limits a scan obeys.
#include "interp/ops/contains.h"

#include <gtest/gtest.h>

#include <cmath>

#include "../heap/test_util.h"

namespace jeq::interp {
namespace {

using testing::ScriptedContext;

// Builds ranges and lists directly on a heap and asks contains_op about them, comparing the answer
// as text: True, False or the exception with its message. keep() records each object so that
// TearDown can release it and then check that no slot stayed live. The depth and deadline tests
// set the heap's limits and the context's depth by hand before they scan a list.
class ContainsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (HeapId id : owned_) heap_.dec_ref(id);
    for (HeapId id = 1; id < heap_.next_id(); ++id) EXPECT_FALSE(heap_.is_live(id)) << "leaked slot " << id;
  }
  Value range(int64_t start, int64_t stop, int64_t step) {
    return keep(heap_.allocate_object(Range{start, stop, step}).value());
  }
  Value keep(HeapId id) {
    owned_.push_back(id);
    return Value::ref(id);
  }
  std::string in(const Value& container, const Value& item) {
    auto r = contains_op(ctx_, container, item);
    if (!r.ok()) {
      const RunError& e = r.error();
      return std::string(exc_type_name(e.raise().exc.exc_type)) + ": " + e.raise().exc.arg.value_or("");
    }
    return *r ? "True" : "False";
  }

  // The context is built from the heap and the interns, so both must be declared before it.
  Heap heap_;
  Interns interns_;
  ScriptedContext ctx_{heap_, interns_};
  std::vector<HeapId> owned_;
};

TEST_F(ContainsTest, RangesTestArithmetically) {
  const Value r5 = range(0, 5, 1);
  const Value down = range(0, -10, -3);
  // This range holds three values: INT64_MIN, then -1, then INT64_MAX - 1. For the last one, v -
  // start is 2^64 - 2, which does not fit a signed 64-bit integer.
  const Value big_step = range(INT64_MIN, INT64_MAX, INT64_MAX);
  struct Case {
    Value container, item;
    const char* expected;
  };
  const Case cases[] = {
      {r5, Value::floating(2.0), "True"},
      {r5, Value::floating(2.5), "False"},
      {r5, Value::floating(-0.0), "True"},
      {r5, Value::floating(std::nan("")), "False"},
      {r5, Value::floating(1e300), "False"},
      {r5, Value::boolean(true), "True"},
      {r5, Value::integer(5), "False"},
      {r5, Value::none(), "False"},
      {down, Value::integer(0), "True"},
      {down, Value::integer(-3), "True"},
      {down, Value::integer(-9), "True"},
      {down, Value::integer(-10), "False"},
      {down, Value::integer(-4), "False"},
      {down, Value::integer(1), "False"},
      // (v - start) must not wrap around 64 bits.
      {big_step, Value::integer(-1), "True"},
      {big_step, Value::integer(INT64_MAX - 1), "True"},
      {big_step, Value::integer(0), "False"},
      {big_step, Value::integer(INT64_MIN), "True"},
  };
  for (const Case& c : cases) EXPECT_EQ(in(c.container, c.item), c.expected) << value_debug(c.item);
}

TEST_F(ContainsTest, ScanCountsOneLevelOfDepth) {
  const Value list = keep(heap_.allocate_object(List{testing::values(heap_, {Value::integer(1)}), false}).value());
  heap_.tracker().recursion_limit = 3;
  ctx_.set_depth(3);
  // The scan needs one level of its own: at depth 3 of 3 there is none left, while at depth 2 it
  // fits. The final depth check shows that the level is given back.
  EXPECT_EQ(in(list, Value::integer(1)), "RecursionError: maximum recursion depth exceeded");
  ctx_.set_depth(2);
  EXPECT_EQ(in(list, Value::integer(1)), "True");
  EXPECT_EQ(ctx_.depth(), 2u);
}

TEST_F(ContainsTest, ScanMeetsAPassedDeadline) {
  // The list holds no 1, so the first search cannot end early and runs far enough to read the
  // clock. The time used, 2 ns, is already over the limit of 1 ns.
  std::vector<Value> zeros(200, Value::integer(0));
  const Value list = keep(heap_.allocate_object(List{testing::values(heap_, zeros), false}).value());
  heap_.tracker().time_limit = Duration::from_nanos(1);
  heap_.tracker().time_used_total = Duration::from_nanos(2);
  const std::string r = in(list, Value::integer(1));
  EXPECT_EQ(r.rfind("TimeoutError: time limit exceeded", 0), 0u) << r;
  // A match before the 64th item is found before any look at the clock.
  EXPECT_EQ(in(list, Value::integer(0)), "True");
}

}  // namespace
}  // namespace jeq::interp
