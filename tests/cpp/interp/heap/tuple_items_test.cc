// Tuples of one or two items hold them in their slot record: placed,
// moved, released, collected and refused at the memory bound as any tuple,
// with no block and nothing left behind.
#include <gtest/gtest.h>

#include <vector>

#include "interp/heap/heap.h"
#include "test_util.h"

namespace jeq::interp {
namespace {

using testing::list_push;
using testing::new_list;
using testing::new_str;
using testing::new_tuple;

// A payload moved whole (as a slot's payload moves) keeps its items, its
// flag and its cached hash: the flag lies in the items' tail padding.
TEST(TupleItems, MovesKeepItemsFlagAndHash) {
  Heap h;
  const HeapId held = new_str(h, "held");
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}}) {
    std::vector<Value> values = {Value::ref(held), Value::integer(-5), Value::floating(2.5)};
    values.resize(n);
    auto vec = testing::values(h, values);
    HeapObject first(Tuple{std::move(vec), true, 77});
    HeapObject moved(std::move(first));
    EXPECT_FALSE(first.has_payload()) << n;
    HeapObject assigned;
    assigned = std::move(moved);
    const Tuple* t = assigned.get<Tuple>();
    ASSERT_NE(t, nullptr) << n;
    EXPECT_TRUE(t->has_refs) << n;
    EXPECT_EQ(t->hash_cache, 77u) << n;
    EXPECT_EQ(t->items.is_inline(), n <= 2) << n;
    ASSERT_EQ(t->items.size(), n);
    EXPECT_EQ(t->items.front().as_ref(), held) << n;
    if (n >= 2) {
      EXPECT_EQ(t->items[1].as_int(), -5) << n;
    }
    EXPECT_EQ(t->items.back().is(ValueKind::Float), n == 3) << n;
  }
  // Every block the items came in was given back with its charge.
  EXPECT_EQ(h.account().live(), 64u);
  // Items assigned into a tuple leave the tuple's own fields as they were.
  Tuple t{TupleItems::pair(Value::integer(1), Value::integer(2)), true, 99};
  t.items = TupleItems::pair(Value::integer(3), Value::integer(4));
  EXPECT_TRUE(t.has_refs);
  EXPECT_EQ(t.hash_cache, 99u);
  EXPECT_EQ(t.items[1].as_int(), 4);
}

// Items moved from one tuple's items to another's, inline over a block and
// a block over inline, leave no block behind and both readable.
TEST(TupleItems, MoveAssignmentAcrossTheTwoForms) {
  Heap h;
  const uint64_t empty = h.account().live();
  {
    TupleItems pair = TupleItems::pair(Value::integer(1), Value::integer(2));
    TupleItems three(testing::values(h, {Value::integer(3), Value::integer(4), Value::integer(5)}));
    EXPECT_GT(h.account().live(), empty);
    pair = std::move(three);  // a block over inline
    EXPECT_FALSE(pair.is_inline());
    ASSERT_EQ(pair.size(), 3u);
    EXPECT_EQ(pair[2].as_int(), 5);
    EXPECT_TRUE(three.empty());
    TupleItems one = TupleItems::of_inline(pair.data(), 1);
    pair = std::move(one);  // inline over a block: the block goes
    EXPECT_EQ(h.account().live(), empty);
    ASSERT_EQ(pair.size(), 1u);
    EXPECT_EQ(pair[0].as_int(), 3);
    EXPECT_EQ(pair.charged_bytes(), 0u);
  }
  EXPECT_EQ(h.account().live(), empty);
}

// Pairs and 1-tuples holding the last reference of lists, strs and other
// tuples, in shapes that take each path of the release (the quick plain
// path, the in-place release of a pair's items, the walk for deep chains),
// give back every charge and every slot.
TEST(TupleItems, ReleasingPairsThatHoldLastReferencesLeavesNothing) {
  struct Shape {
    const char* name;
    size_t depth;  // pairs nested in the first item
    bool list_in_second;
  };
  const Shape shapes[] = {{"a pair of a list and a str", 0, true},
                          {"a 1-tuple of a pair", 1, false},
                          {"a chain of pairs", 40, true},
                          {"a chain past the in-place release", 5000, false}};
  for (const Shape& s : shapes) {
    Heap h;
    const uint64_t empty = h.account().live();
    const HeapId inner = new_list(h, {Value::ref(new_str(h, "a str in a list")), Value::integer(1)});
    Value top = Value::ref(inner);
    for (size_t d = 0; d < s.depth; ++d) {
      const Value second = s.list_in_second ? Value::ref(new_list(h, {Value::integer(static_cast<int64_t>(d))}))
                                            : Value::integer(static_cast<int64_t>(d));
      const Value items[2] = {top, second};
      top = Value::ref(h.allocate_inline_tuple(items, d % 2 == 0 ? 2 : 1).value());
      if (d % 2 != 0) h.release(second);
    }
    const Value last[2] = {top, Value::ref(new_str(h, "last"))};
    const HeapId outer = h.quick_tuple(last, 2);
    ASSERT_NE(outer, Heap::kEmptyTuple) << s.name;
    EXPECT_TRUE(h.get(outer).get<Tuple>()->items.is_inline()) << s.name;
    h.dec_ref(outer);
    EXPECT_FALSE(h.is_live(outer)) << s.name;
    EXPECT_FALSE(h.is_live(inner)) << s.name;
    EXPECT_EQ(h.account().live(), empty) << s.name;
    EXPECT_EQ(h.candidate_count(), 0u) << s.name;
  }
}

// a = [None]; t = (a, 1); a[0] = t: the cycle runs through the pair's
// inline items, and the collector finds and frees it whole. So does one
// through a 1-tuple.
TEST(TupleItems, ACycleThroughAShortTupleIsCollected) {
  for (size_t n : {size_t{1}, size_t{2}}) {
    Heap h;
    const uint64_t empty = h.account().live();
    const HeapId a = new_list(h);
    h.inc_ref(a);
    const Value items[2] = {Value::ref(a), Value::integer(1)};
    const HeapId t = h.allocate_inline_tuple(items, n).value();
    list_push(h, a, Value::ref(t));
    h.dec_ref(a);
    EXPECT_TRUE(h.is_live(a)) << n;
    EXPECT_TRUE(h.is_live(t)) << n;
    h.collect_cycles();
    EXPECT_FALSE(h.is_live(a)) << n;
    EXPECT_FALSE(h.is_live(t)) << n;
    EXPECT_EQ(h.account().live(), empty) << n;
  }
}

// At the memory bound a pair is refused whole: the quick path takes and
// charges nothing, the general one releases the items' references it was
// handed and gives its slot back; one slot of room and both place it,
// charged the slot alone.
TEST(TupleItems, APairAtTheBoundIsRefusedWithNothingHalfMade) {
  ResourceTracker t;
  t.memory_limit = 2000;
  Heap h(t);
  const HeapId item = new_str(h, "item");
  std::vector<HeapId> fill;
  while (h.account().live() + sizeof(HeapSlot) <= 2000) fill.push_back(new_str(h, "f"));
  const uint64_t before = h.account().live();
  const size_t free_before = h.free_ids().size();
  h.inc_ref(item);
  const Value pair[2] = {Value::ref(item), Value::integer(2)};
  EXPECT_EQ(h.quick_tuple(pair, 2), Heap::kEmptyTuple);
  EXPECT_EQ(h.account().live(), before);
  EXPECT_EQ(h.refcount(item), 2u);
  auto refused = h.allocate_inline_tuple(pair, 2);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().bound, 2000u);
  EXPECT_EQ(h.refcount(item), 1u);
  EXPECT_EQ(h.account().live(), before);
  EXPECT_EQ(h.free_ids().size(), free_before + 1);

  h.dec_ref(fill.back());
  fill.pop_back();
  const uint64_t room = h.account().live();
  h.inc_ref(item);
  const HeapId quick = h.quick_tuple(pair, 2);
  ASSERT_NE(quick, Heap::kEmptyTuple);
  EXPECT_EQ(h.account().live(), room + 64);
  h.dec_ref(quick);
  h.inc_ref(item);
  auto placed = h.allocate_inline_tuple(pair, 2);
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(h.account().live(), room + 64);
  h.dec_ref(*placed);
  for (HeapId id : fill) h.dec_ref(id);
  h.dec_ref(item);
  EXPECT_EQ(h.account().live(), 0u);
}

// A pointer to a list's items reads them where they are now: a list that
// grows after the pointer is taken is read in its new block (a read of the
// old one is a use after free the address sanitizer reports).
TEST(TupleItems, ItemsPtrReadsAListAfterItGrows) {
  Heap h;
  const HeapId l = new_list(h, {Value::integer(1)});
  const ItemsPtr items = &h.get(l).get<List>()->items;
  for (int64_t i = 2; i <= 100; ++i) list_push(h, l, Value::integer(i));
  ASSERT_EQ(items.size(), 100u);
  EXPECT_EQ(items.front().as_int(), 1);
  EXPECT_EQ(items.back().as_int(), 100);
  const HeapId t = new_tuple(h, {Value::integer(7), Value::integer(8)});
  const ItemsPtr pair = &h.get(t).get<Tuple>()->items;
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[1].as_int(), 8);
  EXPECT_FALSE(ItemsPtr(nullptr));
  h.dec_ref(l);
  h.dec_ref(t);
  EXPECT_EQ(h.account().live(), 0u);
}

}  // namespace
}  // namespace jeq::interp
