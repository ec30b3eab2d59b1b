// Comparison opcodes on numbers, texts and byte strings: exact results and
// error texts of whole programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::RunHarness;
using testing::RunOutcome;

// Ints and floats are compared by exact value, not by turning the int into a float first: 2**53 +
// 1 would round to 9007199254740992.0 and look equal, and 10**30 is below 1e30 because the nearest
// double lies slightly above 10**30. 1e309 overflows to infinity, so it exceeds even 10**400, and
// 1e309 - 1e309 is NaN, which has no order and is unequal to itself.
TEST(CompareOperators, NumbersCompareExactly) {
  testing::expect_programs({
      {"n = 1e309 - 1e309\n(n < 1.0, n <= 1.0, n > 1.0, n >= 1.0, n == n, n != n)",
       "ok (False, False, False, False, False, True)"},
      {"(2**63 == 9.223372036854775808e18, 10**30 < 1e30, 2**53 + 1 > 9007199254740992.0)", "ok (True, True, True)"},
      {"(1e309 > 10**400, True < 2, False == 0.0, 1 == 1.0, 2**64 != 2**64 + 1)", "ok (True, True, True, True, True)"},
      {"(9007199254740993 == 9007199254740992.0, -(2**70) < -1e21, 3 >= 3, 3 > 3)", "ok (False, True, True, False)"},
      {"x = 10**20\n(x == 10**20, x <= 10**20, x < 10**20)", "ok (True, True, False)"},
  });
}

// Content decides, so a str or bytes value joined at run time equals the literal. Bytes compare as
// unsigned numbers: read as signed, 0xff would be -1 and sort below b'a'. Equality between unlike
// kinds answers False and raises nothing; only ordering them is an error.
TEST(CompareOperators, TextsAndBytes) {
  testing::expect_programs({
      {"('a' < 'b', 'ab' < 'a', 'a' == 'a', '' < 'a', 'é' > 'z')", "ok (True, False, True, True, True)"},
      {"x = 'e'\n(x == 'e', x + 'f' == 'ef', 'ab' + 'c' == 'abc')", "ok (True, True, True)"},
      {"(b'ab' < b'b', (b'a' + b'b') < b'b', b'\\xff' > b'a', b'a' == b'a', b'' < b'\\x00')",
       "ok (True, True, True, True, True)"},
      {"('a' == b'a', 'a' != b'a', 1 == 'a', None == None, None != 0)", "ok (False, True, False, True, True)"},
  });
}

// The message names the operator as written and both types in operand order. Sets have no subset
// ordering here, so {1} < {1, 2} is refused like two dicts. The error is an ordinary one that the
// program can catch.
TEST(CompareOperators, OrderingAcrossKindsIsATypeError) {
  testing::expect_programs({
      {"1 < 'a'", "TypeError: '<' not supported between instances of 'int' and 'str'"},
      {"'a' >= 1.5", "TypeError: '>=' not supported between instances of 'str' and 'float'"},
      {"b'a' > 'a'", "TypeError: '>' not supported between instances of 'bytes' and 'str'"},
      {"None <= None", "TypeError: '<=' not supported between instances of 'NoneType' and 'NoneType'"},
      {"{} < {}", "TypeError: '<' not supported between instances of 'dict' and 'dict'"},
      {"{1} < {1, 2}", "TypeError: '<' not supported between instances of 'set' and 'set'"},
      {"[1] < (1,)", "TypeError: '<' not supported between instances of 'list' and 'tuple'"},
      {"x = 0\ntry:\n  1 < 'a'\nexcept TypeError:\n  x = 1\nx", "ok 1"},
      {"assert 2**64 > 2**63\n1", "ok 1"},
  });
}

// Items count as equal when they are the same object, before == is asked: that makes [n] == [n]
// True for a NaN and lets a list that holds itself equal itself. Two separate lists with the same
// endless shape have no such shortcut, so comparing them goes deeper until the recursion limit
// raises a catchable error.
TEST(CompareOperators, ListsAndTuplesCompareItemByItem) {
  testing::expect_programs({
      {"n = 1e309 - 1e309\n([1] == [True], [n] == [n], [1, 2] == (1, 2), (1, 'a') == (1.0, 'a'), [] == [])",
       "ok (True, True, False, True, True)"},
      {"([1, 2] != [1, 2], [1, [2, 'x']] == [1, [2, 'x']], [1, 2] == [1, 2, 3], (2**70,) == (2**70,), [None] == [0])",
       "ok (False, True, False, True, False)"},
      {"l = [1]\nl += [l]\n(l == l, l in l, l != l)", "ok (True, True, False)"},
      {"a = [1]\na += [a]\nb = [1]\nb += [b]\na == b", "RecursionError: maximum recursion depth exceeded"},
      {"a = [1]\na += [a]\nb = [1]\nb += [b]\nx = 0\ntry:\n  a == b\nexcept RecursionError:\n  x = 1\nx", "ok 1"},
  });
}

// Equal leading items are skipped, then the first unequal pair decides, or the lengths if there is
// none. [{}] < [{}, 1] is therefore True, although dicts have no order. A NaN is unequal to 1 yet
// ordered neither way, so its four comparisons are False, while [1, n] < [2, n] is settled by 1 <
// 2 before the NaN is reached.
TEST(CompareOperators, SequencesOrderByTheFirstUnequalItem) {
  testing::expect_programs({
      {"((1, 2) < (1, 2, 0), (None, 1) < (None, 2), (1, 'b') > (1, 'a'), () < (0,), (2,) <= (1, 9))",
       "ok (True, True, True, True, False)"},
      {"([1, [2]] < [1, [3]], [[1], 'a'] <= [[1], 'a'], [2**70] > [2**70 - 1], [] >= [])",
       "ok (True, True, True, True)"},
      {"n = 1e309 - 1e309\n([n] < [1], [n] <= [1], [n] > [1], [n] >= [1], [1, n] < [2, n])",
       "ok (False, False, False, False, True)"},
      // The first pair without an order and unequal makes the sequences
      // incomparable: the error names the sequences, not the items.
      {"(None, 1) < (0, 2)", "TypeError: '<' not supported between instances of 'tuple' and 'tuple'"},
      {"[{}] < [{}, 1]", "ok True"},
      {"[{}] < [{1: 2}]", "TypeError: '<' not supported between instances of 'list' and 'list'"},
      {"a = [1]\na += [a]\nb = [1]\nb += [b]\na < b", "RecursionError: maximum recursion depth exceeded"},
  });
}

// Insertion order plays no part in equality. Equal numbers are one key, and the member stored
// first stays: {1, 1.0} shows as {1}, but {1.0, 1} as {1.0}.
TEST(CompareOperators, DictsAndSetsCompareByContent) {
  testing::expect_programs({
      {"({'a': 1} == {'a': 1.0}, {1: [2], 2: 'x'} == {2: 'x', 1: [2]}, {'a': 1} != {'a': 2}, {} == {}, {1: 2} == {2: "
       "1})",
       "ok (True, True, True, True, False)"},
      {"({1, 2} == {2, 1}, {1} == {1: 2}, {'a'} == {'a', 'a'}, {1, 2} != {1, 3}, {(1, 'a')} == {(1.0, 'a')})",
       "ok (True, False, True, True, True)"},
      {"({1, 1.0}, {1.0, 1}, {1, True})", "ok ({1}, {1.0}, {1})"},
      {"x = [{1: (2, [3])}]\n(x == [{1: (2, [3])}], x == [{1: (2, [4])}])", "ok (True, False)"},
  });
}

TEST(CompareOperators, FrozenSetsFromTheHostEqualSets) {
  RunHarness h;
  std::vector<TeskObject> members;
  members.push_back(TeskObject::integer(1));
  members.push_back(TeskObject::integer(2));
  h.input("f", TeskObject::frozen_set(std::move(members)));
  // The frozen set stands on either side of ==, under != and as the item of a scan, so each route
  // must treat the two set kinds as one.
  EXPECT_EQ(h.run("(f == {1, 2}, {2, 1} == f, f == {1}, f != {1, 2}, f in [{1, 2}])").summary(),
            "ok (True, True, False, False, True)");
}

}  // namespace
}  // namespace jeq::interp
