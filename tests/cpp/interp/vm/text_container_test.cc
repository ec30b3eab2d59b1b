// Reprs of sequences, mappings and sets built by hand: forms, markers at
// the depth limit, walks cut at the deadline, copies checked against the
// memory limit, and re-entrant element reprs.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "text_fixture.h"

namespace jeq::interp {
namespace {

using testing::TextTest;

// Builds containers directly on the test heap, then compares the text that repr gives for them.
// Helpers set details the plain builders leave out, such as a deque's maxlen or a dict's default
// factory, by changing the heap object after it is made. Tests about limits build their values
// first and only then change the depth, deadline or memory limit, so that the repr alone meets it.
// Errors come back as text too, with a leading "!" on memory and timeout errors.
class ContainerReprTest : public TextTest {
 protected:
  Value deque_with(std::vector<Value> items, std::optional<size_t> maxlen) {
    const Value d = deque(std::move(items));
    heap_.get_as<Deque>(d.as_ref())->maxlen = maxlen;
    return d;
  }
  Value default_dict(std::optional<Value> factory, std::vector<std::pair<Value, Value>> entries) {
    const Value d = dict(std::move(entries));
    // The dict keeps its own reference to the factory, so one is added for it here. An absent
    // factory is shown as None.
    if (factory) share(*factory);
    heap_.get_as<Dict>(d.as_ref())->kind = std::make_unique<DictKind>(DictKind{DictKind::Tag::DefaultDict, factory});
    return d;
  }
  Value ints(int n) {
    std::vector<Value> items;
    for (int k = 0; k < n; ++k) items.push_back(i(k));
    return list(items);
  }
  Value int_dict(int n) {
    std::vector<std::pair<Value, Value>> entries;
    for (int k = 0; k < n; ++k) entries.emplace_back(i(k), i(k));
    return dict(entries);
  }
};

TEST_F(ContainerReprTest, Forms) {
  const Value list_type = Value::builtin(BuiltinKind::of_type(TypeCode::List));
  const Value point = named("Point", {i(1), str("a")});
  // The builder does not take field names, so they are filled in on the heap object before it is
  // rendered.
  heap_.get_as<NamedTuple>(point.as_ref())->field_names = {interns_.intern_str("x"), interns_.intern_str("y")};
  const Value empty_point = named("Empty", {});
  const Value cls = object(NamedTupleClass{"Point", {}, {}, {}, Value::none(), false});
  const Value base = dict({{str("a"), i(1)}});
  // Counters list the highest count first, and ties keep insertion order: with a=1, b=3, c=1 the
  // result is b, a, c. A NaN count cannot be ranked, and there the insertion order stays.
  struct Case {
    Value v;
    std::string text;
  } cases[] = {
      {list({}), "[]"},
      {tuple({}), "()"},
      {tuple({i(1)}), "(1,)"},
      {tuple({i(1), str("a")}), "(1, 'a')"},
      {deque_with({}, std::nullopt), "deque([])"},
      {deque_with({}, 0), "deque([], maxlen=0)"},
      {deque_with({i(1), i(2)}, 2), "deque([1, 2], maxlen=2)"},
      {point, "Point(x=1, y='a')"},
      {empty_point, "Empty()"},
      {cls, "<class 'Point'>"},
      {range(0, 5, 1), "range(0, 5)"},
      {range(5, 0, -1), "range(5, 0, -1)"},
      {slice(std::nullopt, 5, std::nullopt), "slice(None, 5, None)"},
      {slice(-1, 2, 3), "slice(-1, 2, 3)"},
      {dict({}), "{}"},
      {dict({{str("a"), i(1)}, {i(2), list({})}}), "{'a': 1, 2: []}"},
      {default_dict(list_type, {}), "defaultdict(<class 'list'>, {})"},
      {default_dict(std::nullopt, {{str("k"), i(1)}}), "defaultdict(None, {'k': 1})"},
      {counter({{"a", i(1)}, {"b", i(3)}, {"c", i(1)}}), "Counter({'b': 3, 'a': 1, 'c': 1})"},
      {counter({}), "Counter()"},
      {counter({{"a", i(1)}, {"b", Value::floating(std::numeric_limits<double>::quiet_NaN())}}),
       "Counter({'a': 1, 'b': nan})"},
      {view<DictKeys>(base), "dict_keys(['a'])"},
      {view<DictItems>(base), "dict_items([('a', 1)])"},
      {view<DictValues>(base), "dict_values([1])"},
      {view<DictKeys>(dict({})), "dict_keys([])"},
      {set({}), "set()"},
      {set({}, true), "frozenset()"},
      {set({i(1), i(2)}), "{1, 2}"},
      {set({i(1), i(2)}, true), "frozenset({1, 2})"},
  };
  for (const Case& c : cases) EXPECT_EQ(repr(c.v), c.text);
  EXPECT_EQ(str_of(point), "Point(x=1, y='a')");
}

TEST_F(ContainerReprTest, CounterCountsWithoutAnOrderFail) {
  // Ranking the entries means comparing their counts, so an int beside a string fails with the
  // error of the < operator, and no text is produced.
  EXPECT_EQ(repr(counter({{"a", i(1)}, {"b", str("x")}})),
            "TypeError: '<' not supported between instances of 'int' and 'str'");
}

TEST_F(ContainerReprTest, MarkersAtTheDepthLimit) {
  const Value list_type = Value::builtin(BuiltinKind::of_type(TypeCode::List));
  const Value full = dict({{str("k"), i(1)}});
  // What an empty container shows depends on its kind. Empty dicts, counters and frozensets print
  // in full even at the limit, whereas empty lists, tuples and deques are replaced by the marker.
  // Deques, counters and default dicts keep their outer wording around it.
  const Value cases_v[] = {list({}),
                           list({i(1)}),
                           tuple({}),
                           deque_with({i(1)}, 2),
                           deque_with({}, std::nullopt),
                           counter({{"a", i(1)}}),
                           counter({}),
                           dict({}),
                           full,
                           default_dict(list_type, {{str("k"), i(1)}}),
                           set({}, true),
                           set({i(1)}, true),
                           named("P", {})};
  const char* expected[] = {"...",         "...",
                            "...",         "deque(..., maxlen=2)",
                            "deque(...)",  "Counter({...})",
                            "Counter()",   "{}",
                            "{...}",       "defaultdict(<class 'list'>, {...})",
                            "frozenset()", "{...}",
                            "..."};
  at_depth_limit();
  for (size_t k = 0; k < std::size(cases_v); ++k) EXPECT_EQ(repr(cases_v[k]), expected[k]) << k;
  // A dict view has no marker form and raises instead. A range has no elements to descend into, so
  // the limit does not affect it.
  EXPECT_EQ(repr(view<DictKeys>(full)), "RecursionError: maximum recursion depth exceeded");
  EXPECT_EQ(repr(range(0, 1, 1)), "range(0, 1)");
  // Undoes the forced depth, so that the next check counts from zero against a limit of its own.
  force_depth(0);
  // One level below the limit: the outer list enters, its items do not.
  heap_.tracker().recursion_limit = 1;
  EXPECT_EQ(repr(list({list({i(1)}), i(2)})), "[..., 2]");
}

TEST_F(ContainerReprTest, DeadlineCutsLongWalks) {
  const Value long_list = ints(100);
  // The deadline is first noticed at the 64th element. 63 elements therefore print completely even
  // though time is up, while the list of 100 stops after 0 to 62.
  const Value short_list = ints(63);
  const Value long_dict = int_dict(100);
  std::vector<std::pair<Value, Value>> attrs;
  // Exactly 64 attributes, the smallest number that reaches the check: a62 is the last one
  // printed.
  for (int k = 0; k < 64; ++k) attrs.emplace_back(str("a" + std::to_string(k)), i(k));
  const Value host_obj = host("H", attrs);
  deadline_passed();
  std::string expected = "[";
  for (int k = 0; k < 63; ++k) expected += (k ? ", " : "") + std::to_string(k);
  EXPECT_EQ(repr(long_list), expected + ", ...[timeout]]");
  EXPECT_EQ(repr(short_list), expected + "]");
  std::string entries = "{";
  for (int k = 0; k < 63; ++k) entries += (k ? ", " : "") + std::to_string(k) + ": " + std::to_string(k);
  EXPECT_EQ(repr(long_dict), entries + ", ...[timeout]}");
  // A view reports the timeout as an error and not as a marker in the text. Only its beginning is
  // compared, because the elapsed time follows.
  const std::string view_error = repr(view<DictKeys>(long_dict));
  EXPECT_EQ(view_error.substr(0, 32), "!TimeoutError: time limit exceed");
  const std::string host_text = repr(host_obj);
  EXPECT_EQ(host_text.substr(host_text.size() - 21), "a62=62, ...[timeout])");
}

TEST_F(ContainerReprTest, CopiesAreCheckedAgainstTheMemoryLimit) {
  std::vector<Value> ten(10, i(1));
  const Value d = deque_with(ten, std::nullopt);
  const Value s = set({i(1), i(2), i(3), i(4), i(5), i(6), i(7)});
  const Value c = counter({{"a", i(1)}, {"b", i(2)}, {"c", i(3)}, {"d", i(4)}, {"e", i(5)}});
  // The expected sizes amount to 16 bytes per value: 10 deque items make 160 and 7 set elements
  // 112. Counter entries hold a key and a count, so 5 of them take 5 * 32 = 160.
  heap_.tracker().memory_limit = 100;
  EXPECT_EQ(repr(d), "!MemoryError: memory limit exceeded: 160 bytes > 100 bytes");
  EXPECT_EQ(repr(s), "!MemoryError: memory limit exceeded: 112 bytes > 100 bytes");
  EXPECT_EQ(repr(c), "!MemoryError: memory limit exceeded: 160 bytes > 100 bytes");
}

// An element whose repr changes the container: the list walk follows the
// new length, the view fails at its next step.
TEST_F(ContainerReprTest, ElementReprsThatChangeTheirContainer) {
  const Value cls = user_class("A");
  const Value a = instance(cls);
  const Value grows = list({a, i(1)});
  on_dunder(a, "__repr__", [this, grows]() -> Result<std::optional<Value>, RunError> {
    List* l = heap_.get_as<List>(grows.as_ref());
    // The bound keeps the list from growing without end if the repr is called again. Here it runs
    // once, so the two elements become three and the walk also shows the new 9.
    if (l->items.size() < 4) testing::push_run(heap_, l->items, i(9));
    return std::optional<Value>(str("A"));
  });
  EXPECT_EQ(repr(grows), "[A, 1, 9]");

  const Value keyed = dict({});
  const Value k = instance(cls);
  ASSERT_TRUE(dict_set_item(*heap_.get_as<Dict>(keyed.as_ref()), share(k), i(1), ctx_).ok());
  on_dunder(k, "__repr__", [this, keyed]() -> Result<std::optional<Value>, RunError> {
    // Inserting the key 5 while the view is rendering its first key changes the size of the dict,
    // which the walk detects when it moves on.
    EXPECT_TRUE(dict_set_item(*heap_.get_as<Dict>(keyed.as_ref()), i(5), i(5), ctx_).ok());
    return std::optional<Value>(str("K"));
  });
  EXPECT_EQ(repr(view<DictKeys>(keyed)), "RuntimeError: dictionary changed size during iteration");
}

}  // namespace
}  // namespace jeq::interp
