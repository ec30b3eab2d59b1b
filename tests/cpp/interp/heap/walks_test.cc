/*
 * Steps the checked walks over tuples, lists, sets and named tuples by hand. Each call to
 * advance_checked gives a pointer to the next item, a null pointer at the end, or an error when
 * time has run out or a set has changed size. The tests use the fixture's heap, whose tracker
 * carries the time limit.
 */
#include "interp/heap/walks.h"

#include <gtest/gtest.h>

#include "interp/heap/set_storage.h"
#include "test_util.h"

namespace jeq::interp {
namespace {

using testing::new_list;
using testing::new_str;

class WalkTest : public ::testing::Test {
 protected:
  // Sets a time limit that has already passed.
  void expire() {
    // A limit of 1 against a used total of 2 in the same unit is exceeded at once, with no
    // sleeping.
    heap.tracker().time_limit = Duration{0, 1};
    heap.tracker().time_used_total = Duration{0, 2};
  }
  Heap heap;
};

TEST_F(WalkTest, EmptyContainerEndsWithoutATimeCheck) {
  expire();
  Tuple t;
  TupleWalk walk(heap, t);
  auto s = walk.advance_checked();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, nullptr);
}

TEST_F(WalkTest, TimeIsCheckedBeforeThe64thItemAndAtAnEndThere) {
  Tuple t;
  ASSERT_TRUE(t.items.block()->resize(heap.account(), 63, Value::integer(1)).ok());
  TupleWalk walk(heap, t);
  for (int i = 0; i < 63; ++i) {
    auto s = walk.advance_checked();
    ASSERT_TRUE(s.ok());
    ASSERT_NE(*s, nullptr);
  }
  expire();
  // Position 63 is both the end and the 64th step; the error shows that the time check comes
  // before the end test.
  auto end = walk.advance_checked();
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().raise().exc.exc_type, ExcType::TimeoutError);
  EXPECT_EQ(end.error().kind(), RunErrorKind::UncatchableExc);
}

TEST_F(WalkTest, ItemsAreHeldByTheWalkAndTheLengthIsReadEachStep) {
  const HeapId s = new_str(heap, "item");
  const HeapId list = new_list(heap, {Value::ref(s), Value::integer(2), Value::integer(3)});
  List& l = *heap.get_as<List>(list);
  {
    ListWalk walk(heap, l);
    auto first = walk.advance_checked();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(heap.refcount(s), 2u);
    // The list drops everything; the item handed out stays alive.
    for (const Value& v : l.items) heap.release(v);
    // The loop already gave back the list's references, so clearing must not release them again:
    // the count of s goes from 2 to 1, the walk's own.
    l.items.clear();
    EXPECT_TRUE(heap.is_live(s));
    EXPECT_EQ((*first)->as_ref(), s);
    // The length is now 0, so position 1 is past the end, and this step drops the walk's hold on
    // s.
    auto next = walk.advance_checked();
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(*next, nullptr);
    EXPECT_FALSE(heap.is_live(s));
  }
  heap.dec_ref(list);
}

TEST_F(WalkTest, SetSizeChangeFailsEvenAtTheEnd) {
  SetStorage st;
  st = set_from_entries(testing::run_vec<SetEntry>(heap, {{Value::integer(1), 1}, {Value::integer(2), 2}}), heap)
           .value();
  SetWalk walk(heap, st);
  ASSERT_NE(*walk.advance_checked(), nullptr);
  ASSERT_NE(*walk.advance_checked(), nullptr);
  // A size of 3 against the starting 2 is an error, not one more item to hand out.
  ASSERT_TRUE(set_append_entry(st, SetEntry{Value::integer(3), 3}, heap.account()).ok());
  auto r = walk.advance_checked();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::RuntimeError);
  EXPECT_EQ(*r.error().raise().exc.arg, "Set changed size during iteration");
}

TEST_F(WalkTest, NamedTupleItems) {
  NamedTuple n;
  n.items = testing::values(heap, {Value::integer(4), Value::integer(5)});
  NamedTupleWalk walk(heap, n);
  int64_t sum = 0;
  for (;;) {
    auto s = walk.advance_checked();
    ASSERT_TRUE(s.ok());
    if (*s == nullptr) break;
    sum += (*s)->as_int();
  }
  EXPECT_EQ(sum, 9);
  EXPECT_EQ(walk.position(), 2u);
}

}  // namespace
}  // namespace jeq::interp
