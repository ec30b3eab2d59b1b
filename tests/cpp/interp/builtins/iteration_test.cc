// all, any, enumerate, filter, map, next, reversed and zip through whole
// programs: results, refusals, and what a walk leaves behind.
#include <gtest/gtest.h>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;

// An iterator class over a list, for the walks that need an iterator value.
const std::string kIt =
    "class It:\n"
    "    def __init__(self, items):\n"
    "        self.items = items\n"
    "        self.i = 0\n"
    "    def __iter__(self):\n"
    "        return self\n"
    "    def __next__(self):\n"
    "        if self.i == len(self.items):\n"
    "            raise StopIteration\n"
    "        self.i += 1\n"
    "        return self.items[self.i - 1]\n";

// The walk stops at the item that decides: `all` takes 1 and 0 from the `It` and leaves 2 for the
// `next` after it. Instances that define no truth method count as true, and the count in a refusal
// covers positional arguments only, so `all([], x=1)` reports 1 given.
TEST(IterationBuiltins, AllAndAnyStopAtTheDecidingItem) {
  expect_programs({
      {"(all([]), any([]), all([1, 'a']), any([0, '']), any([0, 2]))", "ok (True, False, True, False, True)"},
      {kIt + "it = It([1, 0, 2])\nall(it)\nnext(it)", "ok 2"},
      {"class A: pass\n(all([A()]), any([A()]))", "ok (True, True)"},
      {"all(5)", "TypeError: 'int' object is not iterable"},
      {"any()", "TypeError: any() takes exactly one argument (0 given)"},
      {"all([], x=1)", "TypeError: all() takes exactly one argument (1 given)"},
  });
}

// Both build their list at once, which is why `next` refuses the result of `map`. The shortest
// input ends a `map`: [1, 2, 3] with [10, 20] gives two sums. The function is not looked at until
// an item needs it, so 5 passes over an empty list but fails at the first item of [1].
TEST(IterationBuiltins, FilterAndMapReturnLists) {
  expect_programs({
      {"(filter(None, [0, 1, '', 'a']), filter(lambda x: x > 1, (1, 2, 3)), filter(5, []))",
       "ok ([1, 'a'], [2, 3], [])"},
      {"(map(abs, [1, -2]), type(map(abs, [1])) is list, map(5, []))", "ok ([1, 2], True, [])"},
      {"map(lambda a, b: a + b, [1, 2, 3], [10, 20])", "ok [11, 22]"},
      {"map(lambda a, b, c: a + b + c, [1], [2], [3, 4])", "ok [6]"},
      {"map(abs)", "TypeError: map() must have at least two arguments."},
      {"map(abs, first_iterable=[1])", "TypeError: map() takes at least 2 positional arguments (1 given)"},
      // map's parameters carry no name a keyword could reach.
      {"map(abs, [1], first_iterable=[1])", "TypeError: map() got an unexpected keyword argument 'first_iterable'"},
      {"filter(None)", "TypeError: filter expected 2 arguments, got 1"},
      {"filter(5, [1])", "TypeError: 'int' object is not callable"},
      {"def f(x):\n    raise ValueError('f')\nmap(f, [1])", "ValueError: f"},
      {"next(map(abs, [1]))", "TypeError: 'list' object is not an iterator"},
  });
}

// The tuple is evaluated from left to right on one shared iterator, so the calls give 1, then 2,
// and the third finds it exhausted and returns its default 5 where a call without a default raises
// StopIteration. The argument count is checked first: `next([], 1, 2)` complains of three
// arguments, not of the list.
TEST(IterationBuiltins, NextTakesOneStep) {
  expect_programs({
      {kIt + "it = It([1, 2])\n(next(it), next(it), next(it, 5))", "ok (1, 2, 5)"},
      {kIt + "next(It([]))", "StopIteration"},
      {"next([1])", "TypeError: 'list' object is not an iterator"},
      {"next(5)", "TypeError: 'int' object is not an iterator"},
      {kIt + "next(It([]), default=0)", "TypeError: next() takes no keyword arguments"},
      {"next()", "TypeError: next expected at least 1 argument, got 0"},
      {"next([], 1, 2)", "TypeError: next expected at most 2 arguments, got 3"},
  });
}

// The result is a list, not an iterator. A dict gives its keys from the last inserted to the
// first, and bytes give integers, so b'ab' becomes [98, 97]. Being iterable is not enough: a set
// and an `It` instance are both refused.
TEST(IterationBuiltins, ReversedKnowsTheSequences) {
  expect_programs({
      {"(reversed('abc'), reversed({1: 2, 3: 4}), reversed((1, 2)), reversed(b'ab'), reversed([]))",
       "ok (['c', 'b', 'a'], [3, 1], [2, 1], [98, 97], [])"},
      {"reversed({1, 2})", "TypeError: 'set' object is not reversible"},
      {kIt + "reversed(It([1]))", "TypeError: 'It' object is not reversible"},
      {"reversed()", "TypeError: reversed expected 1 argument, got 0"},
      {"reversed([1], [2])", "TypeError: reversed expected 1 argument, got 2"},
  });
}

// Without `strict` the shortest input ends the walk quietly. With it the message names the first
// argument that disagrees, counted from 1, against those before it. For [1, 2], [1, 2], [1] the
// second round gets items from arguments 1 and 2 and none from 3, hence "shorter than arguments
// 1-2". For [], [], [1] the first two end together and the third still yields, hence "longer".
TEST(IterationBuiltins, ZipPairsAndChecksStrictLengths) {
  expect_programs({
      {"(zip(), zip([1, 2], 'ab'), zip([1, 2, 3], [1]), zip([1], [2], [3]))",
       "ok ([], [(1, 'a'), (2, 'b')], [(1, 1)], [(1, 2, 3)])"},
      {"zip([1, 2], [3, 4], strict=True)", "ok [(1, 3), (2, 4)]"},
      {"zip([1], [1, 2], strict=True)", "ValueError: zip() argument 2 is longer than argument 1"},
      {"zip([1, 2], [1], strict=True)", "ValueError: zip() argument 2 is shorter than argument 1"},
      {"zip([1, 2], [1, 2], [1], strict=True)", "ValueError: zip() argument 3 is shorter than arguments 1-2"},
      {"zip([], [], [1], strict=True)", "ValueError: zip() argument 3 is longer than arguments 1-2"},
      {"zip([1], 5)", "TypeError: 'int' object is not iterable"},
      {"zip([1], stric=True)", "TypeError: zip() got an unexpected keyword argument 'stric'"},
  });
}

// Either order of the two keywords works, and an unknown name is the one reported wherever it
// stands. A lone `start` is called invalid instead of `iterable` being called missing. The start
// True counts as 1. A start of 2**70 is refused although it is an int, while a count that begins
// at 2**63 - 2 may grow past the 64-bit range by its third item.
TEST(IterationBuiltins, EnumerateTakesItsPackApart) {
  expect_programs({
      {"(enumerate('ab', 5), enumerate('a', True), enumerate(iterable='ab', start=1), enumerate(start=1, "
       "iterable='a'))",
       "ok ([(5, 'a'), (6, 'b')], [(1, 'a')], [(1, 'a'), (2, 'b')], [(1, 'a')])"},
      // Past the 64-bit range the count goes on as a big integer.
      {"enumerate('abc', 9223372036854775806)",
       "ok [(9223372036854775806, 'a'), (9223372036854775807, 'b'), (9223372036854775808, 'c')]"},
      {"enumerate(start=1)", "TypeError: 'start' is an invalid keyword argument for enumerate()"},
      {"enumerate('ab', iterable='cd')", "TypeError: 'iterable' is an invalid keyword argument for enumerate()"},
      {"enumerate(begin=1, iterable='a')", "TypeError: 'begin' is an invalid keyword argument for enumerate()"},
      {"enumerate(start=1, begin='a')", "TypeError: 'begin' is an invalid keyword argument for enumerate()"},
      {"enumerate()", "TypeError: enumerate() missing required argument 'iterable'"},
      {"enumerate('a', 1, 2)", "TypeError: enumerate() takes at most 2 arguments (3 given)"},
      {"enumerate('a', 1.5)", "TypeError: 'float' object cannot be interpreted as an integer"},
      {"enumerate('a', 2**70)", "TypeError: 'int' object cannot be interpreted as an integer"},
      // start is examined only after the iterator exists.
      {"enumerate(5, 1.5)", "TypeError: 'int' object is not iterable"},
  });
}

// A `__len__` defined by the program is not called; the instance is refused by its class name. A
// keyword is not counted as given, so `len(x=1)` reports 0.
TEST(IterationBuiltins, LenOfInstancesIsRefused) {
  expect_programs({
      {"class O:\n    def __len__(self):\n        return 1\nlen(O())", "TypeError: object of type 'O' has no len()"},
      {"len(x=1)", "TypeError: len() takes exactly one argument (0 given)"},
  });
}

TEST(IterationBuiltins, TheWalkEndsAtTheTimeLimit) {
  testing::RunHarness h;
  // The run starts with 5 ms (5000000 ns) already used against a limit of 1 ms, so the first
  // reading of the clock ends it and no real waiting is needed. The list has 100 items because a
  // fold reads the clock only before its 64th step; a short list could finish unnoticed.
  h.time_limit_ms(1).time_used(Duration::from_nanos(5000000));
  // Uncatchable: the handler never runs; the audit finds every reader closed.
  auto out = h.run("try:\n    sum([1] * 100)\nexcept BaseException:\n    pass");
  // `rfind` with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the summary free.
  EXPECT_EQ(out.summary().rfind("TimeoutError: time limit exceeded", 0), 0u) << out.summary();
}

}  // namespace
}  // namespace jeq::interp
