/*
 * Checks multiplication of heap values by a count: the repeated contents, which counts are
 * accepted, the references the copies own, and the limits on memory and time. Most tests pass the
 * left operand's heap id to mul_by_kind and hand the result to shape(), which turns it into text
 * and releases it. Tests that look inside a result hold it themselves and must release it before
 * they end, or TearDown reports a leaked slot. Operands are kept by the fixture and released
 * there.
 */
#include "interp/ops/repeat.h"

#include "../heap/test_util.h"
#include "interp/ops/seq.h"
#include "ops_test_util.h"

namespace jeq::interp {
namespace {

class RepeatTest : public testing::OpsTest {
 protected:
  explicit RepeatTest(std::optional<uint64_t> limit = std::nullopt) : OpsTest(limit) {}

  // The new list takes over the references in `items`. A value that is also kept must go in as
  // clone_ref(v, heap_), or it would be released once too often.
  Value list(std::vector<Value> items) { return keep(Value::ref(testing::new_list(heap_, std::move(items)))); }
  Value tuple(std::vector<Value> items) { return keep(Value::ref(testing::new_tuple(heap_, std::move(items)))); }
  Value str(std::string t) { return keep(Value::ref(testing::new_str(heap_, std::move(t)))); }

  // The shape of a result: its kind, length and, for short ones, its text.
  std::string shape(StepResult r) {
    // Errors and NotHandled hold no value to release, so show() words them.
    if (!r.is_value()) return show(std::move(r));
    const Value v = r.value();
    std::string out;
    if (v.is(ValueKind::InternString)) {
      out = "interned " + std::to_string(v.as_string_id());
    } else if (v.is(ValueKind::Ref)) {
      const HeapObject& o = heap_.get(v.as_ref());
      if (const HeapStr* s = o.get<HeapStr>()) out = "str " + s->text;
      if (const HeapBytes* b = o.get<HeapBytes>()) out = "bytes " + b->bytes;
      if (const List* l = o.get<List>()) {
        out = "list";
        for (const Value& i : l->items) out += " " + text(i);
      }
      if (const Tuple* t = o.get<Tuple>()) {
        // Only the heap id tells the shared empty tuple from a new one, as both would print no
        // items.
        out = v.as_ref() == Heap::kEmptyTuple ? "shared tuple" : "tuple";
        for (const Value& i : t->items) out += " " + text(i);
      }
    } else {
      out = text(v);
    }
    // The release comes last because the texts and items above are read from inside the object.
    heap_.release(v);
    return out;
  }
};

TEST_F(RepeatTest, Counts) {
  // repeat_count has three outcomes: an error, an empty optional for an operand that is no count,
  // or the count itself.
  auto count_text = [&](const Value& v) -> std::string {
    auto r = repeat_count(heap_, v);
    if (!r.ok()) return show(r.take_error());
    return r->has_value() ? std::to_string(**r) : "NotHandled";
  };
  EXPECT_EQ(count_text(Value::boolean(true)), "1");
  EXPECT_EQ(count_text(Value::integer(-3)), "0");
  EXPECT_EQ(count_text(Value::floating(2.0)), "NotHandled");
  EXPECT_EQ(count_text(Value::none()), "NotHandled");
  // This is 2^64 - 1, the largest count that fits. One more overflows, while a negative count of
  // any size becomes 0.
  EXPECT_EQ(count_text(big("18446744073709551615")), "18446744073709551615");
  EXPECT_EQ(count_text(big("-18446744073709551616")), "0");
  EXPECT_EQ(count_text(big("18446744073709551616")), "OverflowError: cannot fit 'int' into an index-sized integer");
}

TEST_F(RepeatTest, Strings) {
  const Value ab = str("ab");
  EXPECT_EQ(shape(mul_by_kind(heap_, ab.as_ref(), Value::integer(3))), "str ababab");
  EXPECT_EQ(shape(mul_by_kind(heap_, ab.as_ref(), Value::integer(0))), "interned 1000");
  EXPECT_EQ(shape(mul_by_kind(heap_, ab.as_ref(), Value::boolean(true))), "str ab");
  // A single ASCII character comes back interned under its code, 97 for "a", and not as a heap
  // str.
  EXPECT_EQ(shape(str_repeat_value(heap_, "a", 1)), "interned 97");
  EXPECT_EQ(shape(mul_by_kind(heap_, ab.as_ref(), Value::floating(2.0))), "NotHandled");
  EXPECT_EQ(shape(mul_by_kind(heap_, ab.as_ref(), big("1180591620717411303424"))),
            "OverflowError: cannot fit 'int' into an index-sized integer");
  // Long repetitions are exact, not just sized.
  StepResult r = str_repeat_value(heap_, "xyz", 100001);
  ASSERT_TRUE(r.is_value());
  // `t` refers into the heap object, so it is valid only until the release below. The length is 3
  // * 100001, and the last six characters show that the pattern is still in step at the end.
  const std::string& t = heap_.get(r.value().as_ref()).get<HeapStr>()->text;
  EXPECT_EQ(t.size(), 300003u);
  EXPECT_EQ(t.find_first_not_of("xyz"), std::string::npos);
  EXPECT_EQ(t.substr(299997), "xyzxyz");
  heap_.release(r.value());
}

TEST_F(RepeatTest, BytesAreAlwaysNew) {
  const Value b = keep(Value::ref(heap_.allocate_object(HeapBytes{"x", 0}).value()));
  EXPECT_EQ(shape(mul_by_kind(heap_, b.as_ref(), Value::integer(1))), "bytes x");
  EXPECT_EQ(shape(mul_by_kind(heap_, b.as_ref(), Value::integer(-1))), "bytes ");
}

TEST_F(RepeatTest, ListsAndTuples) {
  const Value l = list({Value::integer(1), Value::integer(2)});
  EXPECT_EQ(shape(mul_by_kind(heap_, l.as_ref(), Value::integer(3))), "list 1 2 1 2 1 2");
  EXPECT_EQ(shape(mul_by_kind(heap_, l.as_ref(), Value::integer(-3))), "list");
  EXPECT_EQ(shape(mul_by_kind(heap_, l.as_ref(), Value::none())), "NotHandled");
  EXPECT_EQ(shape(mul_by_kind(heap_, l.as_ref(), big("18446744073709551616"))),
            "OverflowError: cannot fit 'int' into an index-sized integer");
  const Value t = tuple({Value::integer(1), Value::integer(2)});
  EXPECT_EQ(shape(mul_by_kind(heap_, t.as_ref(), Value::integer(0))), "shared tuple");
  EXPECT_EQ(shape(mul_by_kind(heap_, Heap::kEmptyTuple, Value::integer(9))), "shared tuple");
  EXPECT_EQ(shape(mul_by_kind(heap_, t.as_ref(), Value::integer(2))), "tuple 1 2 1 2");
  // An empty list repeated a huge number of times costs nothing.
  EXPECT_EQ(shape(mul_by_kind(heap_, list({}).as_ref(), big("18446744073709551615"))), "list");
}

TEST_F(RepeatTest, RepeatedItemsOwnTheirReferences) {
  const Value inner = big("18446744073709551616");
  const Value l = list({clone_ref(inner, heap_)});
  StepResult r = list_mul(heap_, l.as_ref(), Value::integer(5));
  ASSERT_TRUE(r.is_value());
  // One reference is the fixture's, one is in `l` and five are in the result.
  EXPECT_EQ(heap_.refcount(inner.as_ref()), 7u);
  EXPECT_TRUE(heap_.get(r.value().as_ref()).get<List>()->has_refs);
  heap_.release(r.value());
  EXPECT_EQ(heap_.refcount(inner.as_ref()), 2u);
}

TEST_F(RepeatTest, DeadlineDiscardsThePartialCopy) {
  const Value inner = big("18446744073709551616");
  const Value l = list({clone_ref(inner, heap_)});
  // The time is already used up, so the first look at the clock fails. Each result below thus
  // shows whether the clock was read at all.
  heap_.tracker().time_limit = Duration{0, 0};
  heap_.tracker().time_used_total = Duration{1, 0};
  StepResult r = list_mul(heap_, l.as_ref(), Value::integer(100));
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::TimeoutError);
  // The references cloned before the timeout have been given back, leaving the fixture's and the
  // one in `l`.
  EXPECT_EQ(heap_.refcount(inner.as_ref()), 2u);
  // A list without references is copied in blocks of 4096 items, the clock
  // read after every 64th block.
  const Value zero = list({Value::integer(0)});
  StepResult blocks = list_mul(heap_, zero.as_ref(), Value::integer(4096 * 64));
  ASSERT_TRUE(blocks.is_error());
  EXPECT_EQ(blocks.error().raise().exc.exc_type, ExcType::TimeoutError);
  StepResult fewer = list_mul(heap_, zero.as_ref(), Value::integer(4096 * 63));
  ASSERT_TRUE(fewer.is_value());
  heap_.release(fewer.value());
  // Fewer than 64 repetitions never look at the clock.
  StepResult quick = list_mul(heap_, l.as_ref(), Value::integer(63));
  ASSERT_TRUE(quick.is_value());
  heap_.release(quick.value());
}

TEST_F(RepeatTest, CeilingWithoutALimit) {
  const Value l = list({Value::integer(0)});
  // At 16 bytes an item, 2^63 items need 2^67 bytes, so the size stops at 2^64 - 1 instead of
  // wrapping to a small number that would pass. The str below needs 2 * (2^63 - 1) bytes, which
  // still fits and is shown exactly.
  EXPECT_EQ(shape(mul_by_kind(heap_, l.as_ref(), big("9223372036854775808"))),
            "!MemoryError: memory limit exceeded: 18446744073709551615 bytes > 1073741824 bytes");
  EXPECT_EQ(shape(mul_by_kind(heap_, str("ab").as_ref(), Value::integer(INT64_MAX))),
            "!MemoryError: memory limit exceeded: 18446744073709551614 bytes > 1073741824 bytes");
}

class RepeatLimitTest : public RepeatTest {
 protected:
  RepeatLimitTest() : RepeatTest(1000000) {}
};

TEST_F(RepeatLimitTest, ItemEstimate) {
  const Value l = list({Value::integer(0)});
  // 62501 items of 16 bytes are 1000016. The 62500 below come to exactly 1000000, and a request
  // equal to the limit is allowed.
  EXPECT_EQ(shape(mul_by_kind(heap_, l.as_ref(), Value::integer(62501))),
            "!MemoryError: memory limit exceeded: 1000016 bytes > 1000000 bytes");
  StepResult ok = mul_by_kind(heap_, l.as_ref(), Value::integer(62500));
  ASSERT_TRUE(ok.is_value());
  EXPECT_EQ(heap_.get(ok.value().as_ref()).get<List>()->items.size(), 62500u);
  heap_.release(ok.value());
}

// With a big integer on the left the same entry point multiplies numbers: 2^64 * 2 is 2^65.
TEST_F(RepeatTest, BigIntegerKindMultiplies) {
  EXPECT_EQ(show(mul_by_kind(heap_, big("18446744073709551616").as_ref(), Value::integer(2))), "L36893488147419103232");
}

}  // namespace
}  // namespace jeq::interp
