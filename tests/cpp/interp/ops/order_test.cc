// Ordering of sequences and Counters, and membership in the containers no
// program can build yet.
#include <cmath>
#include <string>
#include <vector>

#include "container_fixture.h"
#include "interp/heap/names.h"
#include "interp/ops/order.h"
#include "interp/ops/quick_order.h"

namespace jeq::interp {
namespace {

using testing::ContainerTest;

// One row for expect_all. `expected` is the whole text that cmp() returns, so a row that fails to
// compare pins the wording of its error as well as the type.
struct Case {
  CompareOp op;
  Value a, b;
  const char* expected;
};

class OrderTest : public ContainerTest {
 protected:
  // The operands of a whole table are built before its first comparison runs, so they are all live
  // together. A failing row is reported by its index, counted from 0 in table order, and the rows
  // after it still run.
  void expect_all(const std::vector<Case>& cases) {
    for (size_t n = 0; n < cases.size(); ++n) {
      EXPECT_EQ(cmp(cases[n].op, cases[n].a, cases[n].b), cases[n].expected) << "case " << n;
    }
  }
};

constexpr CompareOp kLt = CompareOp::Lt, kLe = CompareOp::Le, kGt = CompareOp::Gt, kGe = CompareOp::Ge;

// Items are passed over while they are equal, and the first unequal pair decides. With no such
// pair the lengths do: (1, 2) is below (1, 2, 0) because 2 < 3. In [1, [3]] > [1, [2, 9]] the
// second items differ, and 3 against 2 settles them without needing the 9. ["b"] is not below
// ["a", 1] although it is shorter. An error names the two sequences rather than the items that had
// no order, so None against 0 inside tuples reads 'tuple' and 'tuple'.
TEST_F(OrderTest, SequencesOrderByTheFirstUnequalItem) {
  const Value none = Value::none();
  const Value nan = Value::floating(std::nan(""));
  expect_all({
      {kLt, tuple({i(1), i(2)}), tuple({i(1), i(2), i(0)}), "True"},
      {kGe, tuple({i(1), i(2)}), tuple({i(1), i(2)}), "True"},
      {kLt, tuple({none, i(1)}), tuple({none, i(2)}), "True"},
      // Incomparable items that are not equal make the tuples incomparable.
      {kLt, tuple({none, i(1)}), tuple({i(0), i(2)}),
       "TypeError: '<' not supported between instances of 'tuple' and 'tuple'"},
      {kLt, list({list({}), i(1)}), list({list({}), i(2)}), "True"},
      {kGt, list({i(1), list({i(3)})}), list({i(1), list({i(2), i(9)})}), "True"},
      {kLe, list({}), list({}), "True"},
      {kLt, list({str("b")}), list({str("a"), i(1)}), "False"},
      // A NaN pair leaves the sequences unordered: every operator is False.
      {kLt, list({nan}), list({i(1)}), "False"},
      {kGe, list({nan}), list({i(1)}), "False"},
      {kLt, list({i(1)}), tuple({i(1)}), "TypeError: '<' not supported between instances of 'list' and 'tuple'"},
      // Named tuples order with tuples and each other by their items.
      {kLt, named("P", {i(1), i(2)}), tuple({i(1), i(3)}), "True"},
      {kGt, tuple({i(2)}), named("P", {i(1), i(9)}), "True"},
      {kLe, named("P", {i(1)}), named("Q", {i(1)}), "True"},
      {kLt, named("P", {i(1)}), list({i(2)}), "TypeError: '<' not supported between instances of 'P' and 'list'"},
      {kLt, deque({i(1), i(2)}), deque({i(1), i(3)}), "True"},
      {kGt, deque({i(1), i(2)}), deque({i(1)}), "True"},
      {kLt, deque({i(1)}), list({i(2)}),
       "TypeError: '<' not supported between instances of 'collections.deque' and 'list'"},
      {kLt, set({i(1)}), set({i(1), i(2)}), "TypeError: '<' not supported between instances of 'set' and 'set'"},
      {kLt, range(0, 1, 1), range(0, 2, 1), "TypeError: '<' not supported between instances of 'range' and 'range'"},
  });
}

// The inline orders of sorts and max() against the general ones, over every
// pair of a mix of plain values (each str both interned and on the heap) and
// of tuples of them: where a quick order answers, it is the general answer.
TEST_F(OrderTest, QuickOrdersAgreeWithTheGeneralOrders) {
  // Several texts are prefixes of others ("prefix-shared" of "prefix-shared-0") or differ only
  // near the end, as the two long tails do. Those with bytes from 0x80 up need bytes compared as
  // unsigned: "naive" must come before "na\xc3\xafve" because 0x69 < 0xc3, which a signed compare
  // would turn round.
  const std::vector<std::string> texts = {"",
                                          "a",
                                          "a\x00",
                                          "a\x00b",
                                          "ab",
                                          "b",
                                          "Oslo",
                                          "user00017",
                                          "user00170",
                                          "prefix-shared",
                                          "prefix-shared-0",
                                          "prefix-shared-1",
                                          "prefix-shared-long-tail-x",
                                          "prefix-shared-long-tail-y",
                                          "zzzzzzzz",
                                          "zzzzzzzz\x00",
                                          "na\xc3\xafve",
                                          "naive",
                                          "\xc3\xa9",
                                          "\xef\xbf\xbf",
                                          "\xf0\x9f\x98\x80"};
  // Several of these are equal across kinds: 1, True and 1.0, or 0, False, 0.0 and -0.0. The float
  // 9223372036854775808.0 is 2^63, one more than INT64_MAX. INT64_MAX itself rounds to 2^63 as a
  // double, so an order that simply converted the int would wrongly call the two equal.
  std::vector<Value> plain = {i(0),
                              i(1),
                              i(-1),
                              i(INT64_MAX),
                              i(INT64_MIN),
                              Value::boolean(true),
                              Value::boolean(false),
                              Value::floating(0.0),
                              Value::floating(-0.0),
                              Value::floating(1.0),
                              Value::floating(0.5),
                              Value::floating(std::nan("")),
                              Value::floating(-INFINITY),
                              Value::floating(9223372036854775808.0),
                              Value::none()};
  for (const std::string& t : texts) {
    plain.push_back(str(t));
    plain.push_back(keep(testing::new_str(heap_, t)));
  }
  std::vector<Value> tuples;
  // Every third of the 57 plain values gives 19 values and, with three shapes each, 57 tuples. The
  // shapes put the value first, put it behind an equal item, and add a third item, so that (1, v)
  // against (1, v, "x") is left to the lengths.
  for (size_t n = 0; n < plain.size(); n += 3) {
    tuples.push_back(tuple({plain[n]}));
    tuples.push_back(tuple({i(1), plain[n]}));
    tuples.push_back(tuple({i(1), plain[n], str("x")}));
  }
  // A NaN passed over (the same bits) and one that decides (other bits).
  const size_t nan_at = tuples.size();
  // These three are found again below as nan_at, nan_at + 1 and nan_at + 2, so nothing may be put
  // between them.
  tuples.push_back(tuple({Value::floating(std::nan("")), i(1)}));
  tuples.push_back(tuple({Value::floating(std::nan("")), i(2)}));
  tuples.push_back(tuple({Value::floating(-std::nan("")), i(0)}));
  tuples.push_back(tuple({}));
  // These two agree over all 62 shared items, so only the lengths can order them.
  tuples.push_back(tuple(std::vector<Value>(62, i(0))));
  tuples.push_back(tuple(std::vector<Value>(63, i(0))));
  size_t answered = 0;
  // The pairs include each value with itself and every two values both ways round, so an answer
  // that is right only for one side on the left is caught.
  for (size_t m = 0; m < plain.size(); ++m) {
    for (size_t n = 0; n < plain.size(); ++n) {
      const Value& a = plain[m];
      const Value& b = plain[n];
      const std::optional<PyOrdering> quick = quick_pair_order(heap_, interns_, a, b);
      const std::optional<PyOrdering> general = quick_order(heap_, interns_, a, b);
      // The same NaN on both sides is one item to a sequence order, which
      // passes it as == passes it; the values themselves stay unordered.
      const bool same_nan = a.is(ValueKind::Float) && std::isnan(a.as_float()) && same_bits(a, b);
      // The optionals are compared whole: apart from the shared NaN, both functions must also
      // decline the same pairs. The tuple loop further down asks less, only that an answer, once
      // given, is the right one.
      EXPECT_EQ(quick, same_nan ? std::optional<PyOrdering>(PyOrdering::Equal) : general)
          << "values " << m << " and " << n;
      if (same_nan) {
        EXPECT_EQ(general, std::optional<PyOrdering>(PyOrdering::Unordered));
      }
      if (!quick) continue;
      ++answered;
      // Only pairs where both sides have a text go on. text_order is then held against the sign of
      // a plain compare() of the same texts, a reference that does not depend on either order
      // checked above.
      const auto x = str_text(a, heap_, interns_);
      const auto y = str_text(b, heap_, interns_);
      if (!x || !y) continue;
      const int c = x->compare(*y);
      EXPECT_EQ(text_order(*x, *y), c < 0    ? PyOrdering::Less
                                    : c == 0 ? PyOrdering::Equal
                                             : PyOrdering::Greater)
          << "values " << m << " and " << n;
    }
  }
  // Without this floor a quick order that declined nearly everything would pass. The 57 values
  // make 3249 pairs, so more than 1624 must be answered.
  EXPECT_GT(answered, plain.size() * plain.size() / 2);
  answered = 0;
  for (size_t m = 0; m < tuples.size(); ++m) {
    for (size_t n = 0; n < tuples.size(); ++n) {
      const std::optional<PyOrdering> quick = quick_tuple_order(ctx_, tuples[m].as_ref(), tuples[n].as_ref());
      // The general order runs even for pairs the quick one declines, and it may not fail on any
      // of them: items without an order between them, such as None and a str, are not an error at
      // this level.
      auto general = sequence_order(ctx_, tuples[m], tuples[n]);
      ASSERT_TRUE(general.ok());
      if (!quick) continue;
      ++answered;
      EXPECT_EQ(*quick, general->value()) << "tuples " << m << " and " << n;
    }
  }
  // There are 63 tuples by now, the 57 built in the loop and 6 added by hand, so more than 1323 of
  // the 3969 pairs must be answered.
  EXPECT_GT(answered, tuples.size() * tuples.size() / 3);
  // In the first pair the NaNs have the same bits and are passed over, so 1 against 2 gives Less.
  // In the second the sign bit differs, so the NaN pair decides and 0 against 2 no longer counts.
  EXPECT_EQ(quick_tuple_order(ctx_, tuples[nan_at].as_ref(), tuples[nan_at + 1].as_ref()), PyOrdering::Less);
  EXPECT_EQ(quick_tuple_order(ctx_, tuples[nan_at + 2].as_ref(), tuples[nan_at + 1].as_ref()), PyOrdering::Unordered);
  // Without a level of depth left the general order must refuse.
  heap_.tracker().recursion_limit = 1;
  ctx_.set_depth(1);
  // The quick order has to decline here rather than answer. An answer would let a comparison
  // succeed at a depth where the general order reports a RecursionError.
  EXPECT_EQ(quick_tuple_order(ctx_, tuples[0].as_ref(), tuples[1].as_ref()), std::nullopt);
  ctx_.set_depth(0);
}

TEST_F(OrderTest, DequeOrderReadsAcrossTheRingsWrap) {
  // Logical order 1, 2, 3 stored as [3, 1, 2] with the head at 1.
  const Value wrapped = keep(
      heap_.allocate_object(Deque{testing::values(heap_, {i(3), i(1), i(2)}), 1, 3, std::nullopt, 0, false}).value());
  // Logical item k sits in slot (1 + k) % 3, so the last item, 3, is in slot 0, and 3 < 4 decides.
  // Reading from slot 0 onwards would compare 3 with 1 first and give "False".
  EXPECT_EQ(cmp(kLt, wrapped, deque({i(1), i(2), i(4)})), "True");
  EXPECT_EQ(eq(wrapped, deque({i(1), i(2), i(3)})), "True");
  // The 3 lies in front of the head, so a search that stopped at the end of the storage would miss
  // it.
  EXPECT_EQ(in(wrapped, i(3)), "True");
}

TEST_F(OrderTest, OrderingCountsOneLevelOfDepth) {
  heap_.tracker().recursion_limit = 1;
  EXPECT_EQ(cmp(kLt, list({i(1)}), list({i(2)})), "True");
  // The outer lists use up the single level, and the inner pair needs a second one. The flat lists
  // above pass because comparing two ints takes no level.
  EXPECT_EQ(cmp(kLt, list({list({i(1)})}), list({list({i(2)})})), "RecursionError: maximum recursion depth exceeded");
  // Even an empty comparison takes its level.
  ctx_.set_depth(1);
  EXPECT_EQ(cmp(kLt, tuple({i(1)}), tuple({})), "RecursionError: maximum recursion depth exceeded");
  ctx_.set_depth(0);
}

// A key missing on one side counts as 0, and every count must satisfy <= (or >=) for the order to
// hold. {"a": 1} and {"a": 1, "b": 0} are therefore equal: <= and >= are True but < is False.
// {"a": -1} < {} holds because -1 <= 0 and the two differ. The strict operators also test the
// counts with <= or >=, which is why an error for < names '<='.
TEST_F(OrderTest, CountersOrderByInclusion) {
  auto c = [&](std::vector<std::pair<std::string, Value>> counts) { return counter(std::move(counts)); };
  expect_all({
      {kLe, c({{"a", i(1)}}), c({{"a", i(1)}, {"b", i(0)}}), "True"},
      {kGe, c({{"a", i(1)}}), c({{"a", i(1)}, {"b", i(0)}}), "True"},
      {kLt, c({{"a", i(1)}}), c({{"a", i(1)}, {"b", i(0)}}), "False"},
      {kLt, c({{"a", i(1)}}), c({{"a", i(2)}}), "True"},
      {kLt, c({{"a", i(3)}}), c({{"a", i(2)}, {"b", i(5)}}), "False"},
      {kGt, c({{"a", i(3)}, {"b", i(1)}}), c({{"a", i(2)}}), "True"},
      {kGt, c({{"a", i(3)}}), c({{"a", i(2)}, {"b", i(1)}}), "False"},
      {kLt, c({}), c({}), "False"},
      {kLe, c({}), c({}), "True"},
      {kGt, c({}), c({}), "False"},
      {kLt, c({{"a", i(-1)}}), c({}), "True"},
      {kLe, c({{"a", Value::floating(std::nan(""))}}), c({}), "False"},
      {kLt, c({{"a", i(1)}}), c({{"a", str("x")}}),
       "TypeError: '<=' not supported between instances of 'int' and 'str'"},
      {kGt, c({{"a", str("x")}}), c({}), "TypeError: '>=' not supported between instances of 'str' and 'int'"},
      // The first deciding pair ends the walk before a later bad one.
      {kLt, c({{"a", i(5)}, {"b", str("x")}}), c({{"a", i(1)}, {"b", i(1)}}), "False"},
      {kLt, c({{"a", i(1)}}), dict({{str("a"), i(2)}}),
       "TypeError: '<' not supported between instances of 'Counter' and 'dict'"},
      {kLt, dict({}), dict({}), "TypeError: '<' not supported between instances of 'dict' and 'dict'"},
  });
}

class SmallMemoryTest : public ContainerTest {
 protected:
  // The 1000 is the bound that the messages below report.
  SmallMemoryTest() : ContainerTest(1000) {}
};

TEST_F(SmallMemoryTest, CopiesAreCheckedBeforeTheyAreMade) {
  std::vector<std::pair<std::string, Value>> counts;
  for (int n = 0; n < 40; ++n) counts.emplace_back("k" + std::to_string(n), i(n));
  const Value big = counter(counts);
  // The 40 distinct keys make 40 entries, and 1280 bytes is 32 for each. The request is refused
  // before any count is compared, with an error that a program cannot catch.
  EXPECT_EQ(cmp(kLe, big, counter({})), "!MemoryError: memory limit exceeded: 1280 bytes > 1000 bytes");
  // 63 items are 1008 bytes of copies for a named tuple against a tuple.
  const Value many = named("P", std::vector<Value>(63, i(0)));
  EXPECT_EQ(cmp(kLt, many, tuple({i(1)})), "!MemoryError: memory limit exceeded: 1008 bytes > 1000 bytes");
  // One item fewer is 62 * 16 = 992 bytes, which fits, and then 0 < 1 decides.
  EXPECT_EQ(cmp(kLt, named("P", std::vector<Value>(62, i(0))), tuple({i(1)})), "True");
}

TEST_F(OrderTest, MembershipInNamedTuplesDequesAndViews) {
  const Value d = dict({{str("a"), i(1)}, {str("b"), list({i(2)})}});
  const Value keys = view<DictKeys>(d);
  const Value items = view<DictItems>(d);
  const Value values = view<DictValues>(d);
  struct InCase {
    Value container, item;
    const char* expected;
  };
  // An items view can contain only pairs, so a list, a str or a tuple of three items is simply
  // absent and raises nothing. For a pair, the key is looked up and has to be hashable, while the
  // value is only compared: ("b", [2]) is found, but a list as the key is a TypeError. A values
  // view compares too, so [2] is found there, whereas a keys view rejects a list.
  const InCase cases[] = {
      {named("P", {i(1), str("x")}), str("x"), "True"},
      {named("P", {i(1)}), i(2), "False"},
      {deque({i(1), Value::floating(2.0)}), i(2), "True"},
      {deque({}), i(2), "False"},
      {keys, str("a"), "True"},
      {keys, str("z"), "False"},
      {keys, list({}), "TypeError: cannot use 'list' as a dict key (unhashable type: 'list')"},
      {items, tuple({str("a"), i(1)}), "True"},
      {items, tuple({str("a"), Value::boolean(true)}), "True"},
      {items, tuple({str("b"), list({i(2)})}), "True"},
      {items, named("P", {str("a"), i(1)}), "True"},
      {items, list({str("a"), i(1)}), "False"},
      {items, tuple({str("a"), i(1), i(1)}), "False"},
      {items, tuple({str("a"), i(2)}), "False"},
      {items, str("a"), "False"},
      {items, tuple({list({str("a")}), i(1)}), "TypeError: cannot use 'list' as a dict key (unhashable type: 'list')"},
      {values, list({i(2)}), "True"},
      {values, i(1), "True"},
      {values, str("a"), "False"},
      {slice(1, 2, 3), i(1), "TypeError: argument of type 'slice' is not a container or iterable"},
  };
  for (const InCase& c : cases) EXPECT_EQ(in(c.container, c.item), c.expected) << value_debug(c.item);
}

TEST_F(OrderTest, ValuesScanCountsOneLevelOfDepth) {
  const Value values = view<DictValues>(dict({{str("a"), i(1)}}));
  heap_.tracker().recursion_limit = 1;
  // The single level is already in use, so the scan fails even though its one value is a plain int
  // equal to the item.
  ctx_.set_depth(1);
  EXPECT_EQ(in(values, i(1)), "RecursionError: maximum recursion depth exceeded");
  // The deque scan takes no level.
  EXPECT_EQ(in(deque({i(1)}), i(1)), "True");
  ctx_.set_depth(0);
}

// Comparing two sets of named tuples settles each member with the context's
// == (a plain tuple of ints is settled by its items' types), where the test
// changes the deque being walked.
TEST_F(OrderTest, DequeChangedDuringAComparisonFails) {
  // Each call builds a new set, so the two sides of a comparison are never the same object and
  // their members have to be compared.
  auto member = [&] { return set({named("P", {i(1), i(2)})}); };
  const Value d = deque({member(), i(1)});
  const Value same = deque({member(), i(1)});
  // This points at the deque inside the heap, not at a copy, so the walk sees what the callback
  // does to it.
  Deque* changed = heap_.get_as<Deque>(d.as_ref());
  bool answer = true;
  // Only the change counter moves and the items stay as they were, so a failure below comes from
  // the counter check alone. With `answer` false the callback reports a mismatch without
  // comparing.
  ctx_.on_eq = [&](const Value& a, const Value& b) -> Result<bool, RunError> {
    ++changed->mutations;
    if (!answer) return false;
    return value_eq_bool(ctx_, a, b);
  };
  // The first items turn out equal, so the walk has to go on, and that is where it notices the
  // change.
  EXPECT_EQ(eq(d, same), "RuntimeError: deque mutated during iteration");
  EXPECT_EQ(cmp(kLt, d, same), "RuntimeError: deque mutated during iteration");
  // A search's match answers before the change is looked at, and so does
  // an unequal pair of two deques; a search's miss does not.
  EXPECT_EQ(in(d, member()), "True");
  // From here on the members count as unequal. That settles eq at once, but a search has to move
  // on to the next item and so meets the change.
  answer = false;
  EXPECT_EQ(eq(d, same), "False");
  EXPECT_EQ(in(d, member()), "RuntimeError: deque mutated during iteration");
  // Left unchanged, the same walks succeed.
  ctx_.on_eq = [&](const Value& a, const Value& b) { return value_eq_bool(ctx_, a, b); };
  EXPECT_EQ(in(d, member()), "True");
  EXPECT_EQ(eq(d, same), "True");
  EXPECT_EQ(cmp(kLe, d, same), "True");
}

}  // namespace
}  // namespace jeq::interp
