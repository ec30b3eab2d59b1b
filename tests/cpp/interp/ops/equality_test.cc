// Equality of containers, ranges and slices built by hand: the kinds each
// one compares with, Counter zeros, views against sets, and the depth limit.
#include <cmath>
#include <string>
#include <vector>

#include "container_fixture.h"

namespace jeq::interp {
namespace {

using testing::ContainerTest;

struct Case {
  Value a, b;
  const char* expected;
};

class EqualityTest : public ContainerTest {
 protected:
  // Each pair both ways: == is symmetric for every kind here.
  void expect_symmetric(const std::vector<Case>& cases) {
    for (size_t n = 0; n < cases.size(); ++n) {
      EXPECT_EQ(eq(cases[n].a, cases[n].b), cases[n].expected) << "case " << n;
      EXPECT_EQ(eq(cases[n].b, cases[n].a), cases[n].expected) << "case " << n << " reflected";
    }
  }
};

TEST_F(EqualityTest, SequencesCompareOnlyWithTheirOwnKinds) {
  const Value nan = Value::floating(std::nan(""));
  const Value t12 = tuple({i(1), i(2)});
  expect_symmetric({
      {list({i(1), i(2)}), list({i(1), i(2)}), "True"},
      {list({i(1)}), list({Value::boolean(true)}), "True"},
      {list({nan}), list({nan}), "True"},
      {list({Value::floating(0.0)}), list({Value::floating(-0.0)}), "True"},
      {list({i(1), i(2)}), t12, "False"},
      {list({i(1)}), list({i(1), i(2)}), "False"},
      {t12, tuple({i(1), Value::floating(2.0)}), "True"},
      // A named tuple compares its items with a tuple or a named tuple of
      // any class; names play no part.
      {named("P", {i(1), i(2)}), t12, "True"},
      {named("P", {i(1), i(2)}), named("Q", {i(1), i(2)}), "True"},
      {named("P", {i(1), i(2)}), tuple({i(1), i(3)}), "False"},
      {named("P", {i(1), i(2)}), list({i(1), i(2)}), "False"},
      {deque({i(1), str("a")}), deque({i(1), str("a")}), "True"},
      {deque({i(1)}), deque({i(2)}), "False"},
      {deque({i(1)}), list({i(1)}), "False"},
      {list({list({i(1), str("x")})}), list({list({i(1), str("x")})}), "True"},
  });
}

TEST_F(EqualityTest, DictsAndCounters) {
  auto c_b0 = [&] { return counter({{"a", i(1)}, {"b", i(0)}}); };
  expect_symmetric({
      // Order of insertion plays no part.
      {dict({{str("a"), i(1)}, {str("b"), i(2)}}), dict({{str("b"), i(2)}, {str("a"), i(1)}}), "True"},
      {dict({{str("a"), i(1)}}), dict({{str("a"), i(2)}}), "False"},
      {dict({{str("a"), i(1)}}), dict({{str("b"), i(1)}}), "False"},
      {dict({{i(1), list({i(2)})}}), dict({{Value::floating(1.0), list({i(2)})}}), "True"},
      // Counters: missing counts are zero; against a plain dict the dict rule.
      {c_b0(), counter({{"a", i(1)}}), "True"},
      {counter({{"b", i(0)}}), counter({}), "True"},
      {counter({{"b", i(0)}}), dict({}), "False"},
      {counter({{"a", i(1)}}), dict({{str("a"), i(1)}}), "True"},
      {counter({{"a", i(1)}}), counter({{"a", i(2)}}), "False"},
      {counter({{"a", i(0)}}), counter({{"b", i(1)}}), "False"},
      {dict({}), list({}), "False"},
  });
}

TEST_F(EqualityTest, SetsAndDictViews) {
  const Value d = dict({{str("a"), i(1)}});
  const Value d2 = dict({{str("a"), i(1)}});
  const Value listed = dict({{str("a"), list({i(1)})}});
  expect_symmetric({
      {set({i(1), i(2)}), set({i(2), i(1)}), "True"},
      {set({i(1), i(2)}), set({i(1), i(2)}, true), "True"},
      {set({i(1)}), set({i(1), i(2)}, true), "False"},
      {set({i(1)}), set({i(2)}), "False"},
      {view<DictKeys>(d), set({str("a")}), "True"},
      {view<DictKeys>(d), set({str("a")}, true), "True"},
      {view<DictKeys>(d), set({str("b")}), "False"},
      {view<DictKeys>(d), view<DictKeys>(d2), "True"},
      {view<DictItems>(d), set({tuple({str("a"), i(1)})}), "True"},
      {view<DictItems>(d), set({tuple({str("a"), i(2)})}), "False"},
      {view<DictItems>(d), view<DictItems>(d2), "True"},
      {view<DictKeys>(d), view<DictItems>(d), "False"},
      // Values views compare only by identity.
      {view<DictValues>(d), view<DictValues>(d), "False"},
  });
  const Value items = view<DictItems>(listed);
  EXPECT_EQ(eq(items, set({tuple({str("a"), i(1)})})),
            "TypeError: cannot use 'tuple' as a set element (unhashable type: 'list')");
  EXPECT_EQ(eq(items, items), "True");
}

TEST_F(EqualityTest, RangesAndSlices) {
  expect_symmetric({
      {range(0, 0, 1), range(2, 2, 1), "True"},
      {range(1, 10, 3), range(1, 8, 3), "True"},
      {range(1, 10, 3), range(1, 11, 3), "False"},
      {range(0, 3, 2), range(0, 4, 2), "True"},
      {range(1, 2, 5), range(1, 2, 7), "True"},
      {range(5, 0, -1), range(5, 0, -2), "False"},
      {range(0, 5, -1), range(9, 0, 1), "True"},
      {range(INT64_MIN, INT64_MAX, 1), range(INT64_MIN, INT64_MAX, 1), "True"},
      {range(INT64_MIN, INT64_MAX, 1), range(INT64_MIN + 1, INT64_MAX, 1), "False"},
      {range(0, 2, 1), list({i(0), i(1)}), "False"},
      {slice(1, std::nullopt, 2), slice(1, std::nullopt, 2), "True"},
      {slice(1, std::nullopt, 2), slice(1, 0, 2), "False"},
      {slice(std::nullopt, std::nullopt, std::nullopt), slice(0, std::nullopt, std::nullopt), "False"},
  });
}

TEST_F(EqualityTest, SelfContainingListsEndInRecursionError) {
  const Value a = list({i(1)});
  const Value b = list({i(1)});
  testing::list_push(heap_, a.as_ref(), share(a));
  testing::list_push(heap_, b.as_ref(), share(b));
  EXPECT_EQ(eq(a, a), "True");
  EXPECT_EQ(in(a, a), "True");
  EXPECT_EQ(eq(a, b), "RecursionError: maximum recursion depth exceeded");
  EXPECT_EQ(ctx_.depth(), 0u);
  // A shorter budget is met at its own depth.
  heap_.tracker().recursion_limit = 2;
  EXPECT_EQ(eq(list({list({i(1)})}), list({list({i(1)})})), "True");
  EXPECT_EQ(eq(list({list({list({i(1)})})}), list({list({list({i(1)})})})),
            "RecursionError: maximum recursion depth exceeded");
}

TEST_F(EqualityTest, WalksMeetAPassedDeadline) {
  std::vector<std::pair<Value, Value>> entries;
  for (int64_t n = 0; n < 100; ++n) entries.emplace_back(i(n), i(n));
  const Value a = dict(entries);
  const Value b = dict(entries);
  const Value l = list(std::vector<Value>(100, i(0)));
  const Value m = list(std::vector<Value>(100, i(0)));
  heap_.tracker().time_limit = Duration::from_nanos(1);
  heap_.tracker().time_used_total = Duration::from_nanos(2);
  for (const std::string& r : {eq(a, b), eq(l, m)})
    EXPECT_EQ(r.rfind("!TimeoutError: time limit exceeded", 0), 0u) << r;
}

// Sets of named tuples settle each member with the context's == (a plain
// tuple of ints is settled by its items' types), where the test changes the
// containers being walked.
TEST_F(EqualityTest, ContainersChangedDuringAComparison) {
  auto member = [&] { return set({named("P", {i(1), i(2)})}); };
  const Value left = list({member(), i(1), i(2)});
  const Value right = list({member(), i(1), i(2)});
  // Each == of members drops the right list's last item: the walk stops
  // at the shorter list and the lengths decide.
  ctx_.on_eq = [&](const Value& a, const Value& b) -> Result<bool, RunError> {
    List* r = heap_.get_as<List>(right.as_ref());
    if (!r->items.empty()) {
      heap_.release(r->items.back());
      r->items.pop_back();
    }
    return value_eq_bool(ctx_, a, b);
  };
  EXPECT_EQ(eq(left, right), "False");
  EXPECT_EQ(heap_.get_as<List>(right.as_ref())->items.size(), 2u);
  EXPECT_EQ(cmp(CompareOp::Gt, left, right), "True");

  const Value d = dict({{i(1), member()}});
  const Value e = dict({{i(1), member()}});
  ctx_.on_eq = [&](const Value& a, const Value& b) -> Result<bool, RunError> {
    auto r = dict_set_item(*heap_.get_as<Dict>(d.as_ref()), i(heap_.get_as<Dict>(d.as_ref())->len() + 5), i(0), ctx_);
    if (!r.ok()) return err(r.take_error());
    return value_eq_bool(ctx_, a, b);
  };
  EXPECT_EQ(eq(d, e), "RuntimeError: dictionary changed size during iteration");
}

}  // namespace
}  // namespace jeq::interp
