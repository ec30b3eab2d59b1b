/*
 * Checks repetition and addition of named tuples and deques, and which pairs of kinds the add
 * tables accept. Operands are built on the heap by the fixture's helpers, and results go through
 * shape, which renders the contents and releases them. The tests for tuples follow the two steps
 * of an addition: the left operand's kind is tried first, and where it answers NotHandled, the
 * reflected call starts from the right operand.
 */
#include "interp/ops/tuple_like.h"

#include "../heap/test_util.h"
#include "interp/ops/add.h"
#include "interp/ops/repeat.h"
#include "interp/ops/seq.h"
#include "ops_test_util.h"

namespace jeq::interp {
namespace {

class TupleLikeTest : public testing::OpsTest {
 protected:
  static std::vector<Value> ints(std::initializer_list<int64_t> xs) {
    std::vector<Value> out;
    for (int64_t x : xs) out.push_back(Value::integer(x));
    return out;
  }
  Value tuple(std::vector<Value> items) { return keep(Value::ref(testing::new_tuple(heap_, std::move(items)))); }
  Value list(std::vector<Value> items) { return keep(Value::ref(testing::new_list(heap_, std::move(items)))); }
  Value named(std::vector<Value> items) {
    NamedTuple n;
    n.type_name = "P";
    n.items = testing::values(heap_, items);
    return keep(Value::ref(heap_.allocate_object(std::move(n)).value()));
  }
  // A deque whose ring starts at `head`, so that wrapped storage is read in order.
  Value deque(std::vector<Value> ring, size_t head, std::optional<size_t> maxlen) {
    // The length is the whole ring, so there are no spare slots and a head above 0 makes the items
    // wrap past the end. Nothing trims them to maxlen, so a test can build a deque that holds more
    // than its maxlen.
    const size_t len = ring.size();
    bool refs = false;
    // The flag is worked out from the items, so that a deque holding heap references is built with
    // it set.
    for (const Value& v : ring) refs = refs || v.is(ValueKind::Ref);
    return keep(
        Value::ref(heap_.allocate_object(Deque{testing::values(heap_, ring), head, len, maxlen, 0, refs}).value()));
  }

  // Expects a value to be a heap reference, since it calls as_ref without looking at the kind.
  // Results that may be plain numbers go through show instead.
  std::string shape(StepResult r) {
    if (!r.is_value()) return show(std::move(r));
    const Value v = r.value();
    const HeapObject& o = heap_.get(v.as_ref());
    std::string out;
    if (const Tuple* t = o.get<Tuple>()) {
      out = v.as_ref() == Heap::kEmptyTuple ? "shared tuple" : "tuple";
      for (const Value& i : t->items) out += " " + text(i);
    } else if (const Deque* d = o.get<Deque>()) {
      out = "deque";
      // at counts from the head, so the text gives the logical order, not the storage order.
      for (size_t i = 0; i < d->len; ++i) out += " " + text(d->at(i));
      out += d->maxlen ? " maxlen " + std::to_string(*d->maxlen) : " unbounded";
    } else {
      out = std::string(heap_kind_name(o.kind()));
    }
    heap_.release(v);
    return out;
  }
  Interns interns_;
};

TEST_F(TupleLikeTest, NamedTuplesGivePlainTuples) {
  const Value p = named(ints({1, 2}));
  EXPECT_EQ(shape(mul_by_kind(heap_, p.as_ref(), Value::integer(2))), "tuple 1 2 1 2");
  // Zero repeats give the one shared empty tuple, not a new empty object.
  EXPECT_EQ(shape(mul_by_kind(heap_, p.as_ref(), Value::integer(0))), "shared tuple");
  EXPECT_EQ(shape(add_by_kind(heap_, interns_, p.as_ref(), tuple(ints({3})))), "tuple 1 2 3");
  EXPECT_EQ(shape(add_by_kind(heap_, interns_, p.as_ref(), p)), "tuple 1 2 1 2");
  EXPECT_EQ(shape(add_by_kind(heap_, interns_, p.as_ref(), list(ints({3})))), "NotHandled");
  // A tuple on the left declines a named tuple; the reflected step joins them.
  const Value t = tuple(ints({0}));
  EXPECT_EQ(shape(add_by_kind(heap_, interns_, t.as_ref(), p)), "NotHandled");
  // The first argument is the right operand and the second the left one, so the 0 from t comes
  // before the 1 and 2 from p.
  EXPECT_EQ(shape(radd_by_kind(heap_, p.as_ref(), t)), "tuple 0 1 2");
  // With a plain tuple on the right there is no reflected step, so it declines.
  EXPECT_EQ(shape(radd_by_kind(heap_, t.as_ref(), p)), "NotHandled");
}

TEST_F(TupleLikeTest, DequeRepetition) {
  // Two repeats make 1 2 3 1 2 3, and a maxlen of 4 keeps the last four items.
  EXPECT_EQ(shape(mul_by_kind(heap_, deque(ints({1, 2, 3}), 0, 4).as_ref(), Value::integer(2))),
            "deque 3 1 2 3 maxlen 4");
  // A maxlen of 0 keeps nothing, whatever the count.
  EXPECT_EQ(shape(mul_by_kind(heap_, deque(ints({1, 2}), 0, 0).as_ref(), Value::integer(5))), "deque maxlen 0");
  EXPECT_EQ(shape(mul_by_kind(heap_, deque(ints({1, 2}), 0, std::nullopt).as_ref(), Value::integer(2))),
            "deque 1 2 1 2 unbounded");
  // Ring storage [3, 1, 2] starting at position 1 holds 1 2 3.
  EXPECT_EQ(shape(mul_by_kind(heap_, deque(ints({3, 1, 2}), 1, 5).as_ref(), Value::integer(3))),
            "deque 2 3 1 2 3 maxlen 5");
  // A float is no repeat count, even when its value is whole.
  EXPECT_EQ(shape(mul_by_kind(heap_, deque(ints({1}), 0, 3).as_ref(), Value::floating(1.0))), "NotHandled");
  // A small maxlen never builds the whole repetition.
  EXPECT_EQ(shape(mul_by_kind(heap_, deque(ints({1, 2}), 0, 3).as_ref(), big("18446744073709551615"))),
            "deque 2 1 2 maxlen 3");
}

TEST_F(TupleLikeTest, DequeConcatenationKeepsTheLeftMaxlen) {
  const Value a = deque(ints({1, 2, 3}), 0, 3);
  const Value b = deque(ints({4}), 0, 1);
  // The joined items 1 2 3 4 are cut from the left to the maxlen of a, which leaves 2 3 4.
  EXPECT_EQ(shape(add_by_kind(heap_, interns_, a.as_ref(), b)), "deque 2 3 4 maxlen 3");
  // With b on the left its maxlen of 1 applies, so of 4 1 2 3 only the last item stays.
  EXPECT_EQ(shape(add_by_kind(heap_, interns_, b.as_ref(), a)), "deque 3 maxlen 1");
  EXPECT_EQ(shape(add_by_kind(heap_, interns_, a.as_ref(), list(ints({4})))), "NotHandled");
}

TEST_F(TupleLikeTest, DroppedDequeItemsAreReleased) {
  const Value inner = big("18446744073709551616");
  // The sum would be inner, 2, inner, 2, and a maxlen of 1 keeps only the last 2. Both uses of
  // inner are dropped, so any reference taken for them must be given back.
  const Value a = deque({clone_ref(inner, heap_), Value::integer(2)}, 0, 1);
  StepResult r = add_by_kind(heap_, interns_, a.as_ref(), a);
  ASSERT_TRUE(r.is_value());
  EXPECT_EQ(heap_.refcount(inner.as_ref()), 2u);  // the test's own and the operand's
  heap_.release(r.value());
}

TEST_F(TupleLikeTest, AddTablesDeclineOtherKinds) {
  const Value s = keep(Value::ref(testing::new_str(heap_, "ab")));
  EXPECT_EQ(show(add_by_kind(heap_, interns_, s.as_ref(), Value::integer(1))), "NotHandled");
  EXPECT_EQ(show(add_by_kind(heap_, interns_, list({}).as_ref(), tuple(ints({2})))), "NotHandled");
  EXPECT_EQ(show(radd_by_kind(heap_, list({}).as_ref(), Value::integer(1))), "NotHandled");
  // The boolean counts as 1, so 2^64 becomes 2^64 + 1.
  EXPECT_EQ(show(radd_by_kind(heap_, big("18446744073709551616").as_ref(), Value::boolean(true))),
            "L18446744073709551617");
  // The sum is a double, and near 2^64 a double cannot hold the added half, so the result prints
  // as 2^64 itself.
  EXPECT_EQ(show(add_by_kind(heap_, interns_, big("18446744073709551616").as_ref(), Value::floating(0.5))),
            "1.8446744073709552e+19");
  const Value l = list(ints({1}));
  testing::ScriptedContext ctx(heap_, interns_);
  auto r = iadd_by_kind(ctx, l.as_ref(), tuple(ints({2})));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  auto applied = iadd_by_kind(ctx, l.as_ref(), list(ints({2})));
  ASSERT_TRUE(applied.ok());
  EXPECT_TRUE(*applied);
  // One original item and one from the accepted list make two, so the declined tuple added
  // nothing.
  EXPECT_EQ(heap_.get(l.as_ref()).get<List>()->items.size(), 2u);
}

}  // namespace
}  // namespace jeq::interp
