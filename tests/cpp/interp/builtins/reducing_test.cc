// max, min, sum and sorted through whole programs.
#include <gtest/gtest.h>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;

TEST(ReducingBuiltins, MaxAndMinKeepTheFirstBest) {
  expect_programs({
      {"(max(3, 1, 2), min(3, 1, 2), max([1, 3, 2]), max('ab', 'b'), max(['bb', 'a'], key=len), max([1, 2], key=None))",
       "ok (3, 1, 3, 'b', 'bb', 2)"},
      {"(max([(1, 'a'), (1, 'b')], key=lambda t: t[0]), min([(1, 'a'), (1, 'b')], key=lambda t: t[0]), max(1, 1.0))",
       "ok ((1, 'a'), (1, 'a'), 1)"},
      {"nan = 1e309 - 1e309\n(max([nan, 1]), max([1, nan, 2]), min(1, nan))", "ok (nan, 2, 1)"},
      {"(min([], default=5), max([], default=None), max([1, 2], default=0))", "ok (5, None, 2)"},
      {"max()", "TypeError: max expected at least 1 argument, got 0"},
      {"min([])", "ValueError: min() iterable argument is empty"},
      {"max(1, 2, default=0)", "TypeError: Cannot specify a default for max() with multiple positional arguments"},
      {"max([1, 'a'])", "TypeError: '>' not supported between instances of 'str' and 'int'"},
      {"min([1, 'a'])", "TypeError: '<' not supported between instances of 'str' and 'int'"},
      {"class A: pass\nmax([A(), A()])", "TypeError: '>' not supported between instances of 'A' and 'A'"},
      {"max(5)", "TypeError: 'int' object is not iterable"},
      {"max([1], kee=1)", "TypeError: max() got an unexpected keyword argument 'kee'"},
      {"def k(x):\n    raise ValueError('k')\nmin([1, 2], key=k)", "ValueError: k"},
  });
}

TEST(ReducingBuiltins, SumIsAPlainLeftFold) {
  expect_programs({
      {"(sum([1, 2, 3]), sum([], 5), sum([0.5, 1]), sum([[1], [2]], []), sum([1, 2], start=10))",
       "ok (6, 5, 1.5, [1, 2], 13)"},
      {"sum([0.1] * 10)", "ok 0.9999999999999999"},
      {"sum(['a', 'b'], '')", "TypeError: sum() can't sum strings [use ''.join(seq) instead]"},
      {"sum([b'a'], b'')", "TypeError: sum() can't sum bytes [use b''.join(seq) instead]"},
      {"sum(['a', 'b'])", "TypeError: unsupported operand type(s) for +: 'int' and 'str'"},
      {"sum(5, '')", "TypeError: 'int' object is not iterable"},
      {"sum(start=1)", "TypeError: sum() takes at least 1 positional argument (0 given)"},
      {"sum([1], 2, 3)", "TypeError: sum() takes at most 2 arguments (3 given)"},
      {"sum(iterable=[1])", "TypeError: sum() takes at least 1 positional argument (0 given)"},
  });
}

TEST(ReducingBuiltins, SortedSortsStablyThroughTheSortRecord) {
  expect_programs({
      {"(sorted([3, 1, 2]), sorted('cba'), sorted([3, 1], reverse=True), sorted([1], key=None))",
       "ok ([1, 2, 3], ['a', 'b', 'c'], [3, 1], [1])"},
      {"sorted([(1, 'a'), (0, 'b'), (1, 'c')], key=lambda t: t[0], reverse=True)", "ok [(1, 'a'), (1, 'c'), (0, 'b')]"},
      {"sorted([2, 'a', 1])", "TypeError: '<' not supported between instances of 'str' and 'int'"},
      {"sorted([1, 'a'], key=lambda v: v)", "TypeError: '<' not supported between instances of 'str' and 'int'"},
      {"sorted()", "TypeError: sorted expected 1 argument, got 0"},
      {"sorted([1], [2])", "TypeError: sorted expected 1 argument, got 2"},
      {"sorted([1], size=1)", "TypeError: sort() got an unexpected keyword argument 'size'"},
      {"sorted([1, 1e309 - 1e309, 0])", "ok [1, nan, 0]"},
  });
}

TEST(ReducingBuiltins, AKeyFailingAtItsThirdCallRanThreeTimes) {
  expect_programs({
      {"calls = [0]\n"
       "def k(x):\n"
       "    calls[0] += 1\n"
       "    if calls[0] == 3:\n"
       "        raise ValueError('third')\n"
       "    return x\n"
       "items = [5, 4, 3, 2]\n"
       "try:\n"
       "    sorted(items, key=k)\n"
       "except ValueError:\n"
       "    pass\n"
       "(calls[0], items)",
       "ok (3, [5, 4, 3, 2])"},
  });
}

TEST(ReducingBuiltins, TwentyAndTwentyOneItemsSortStably) {
  // Insertion sort and merge sort, keys with many ties.
  for (int n : {20, 21, 200}) {
    const std::string source = "items = []\ni = 0\nwhile i < " + std::to_string(n) +
                               ":\n    items += [(i * 7 % 5, i)]\n    i += 1\n" +
                               "a = sorted(items, key=lambda t: t[0])\n"
                               "b = sorted(items, key=lambda t: t[0], reverse=True)\n"
                               "ok = all([a[i][0] < a[i + 1][0] or (a[i][0] == a[i + 1][0] and a[i][1] < a[i + 1][1])"
                               " for i, _ in enumerate(a[1:])])\n"
                               "ok2 = all([b[i][0] > b[i + 1][0] or (b[i][0] == b[i + 1][0] and b[i][1] < b[i + 1][1])"
                               " for i, _ in enumerate(b[1:])])\n"
                               "(ok, ok2, len(a) == len(items), sorted([t[1] for t in a]) == [t[1] for t in items])";
    expect_programs({{source, "ok (True, True, True, True)"}});
  }
}

}  // namespace
}  // namespace jeq::interp
