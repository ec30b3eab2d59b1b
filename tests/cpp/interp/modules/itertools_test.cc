// The itertools iterators and functools.reduce as whole programs: creation
// checks, every kind's steps and ends, call-backs into user code and the
// host, re-entrant use, and the recursion, time and memory limits.
#include <gtest/gtest.h>

#include <string>

#include "interp/modules/err_helper.h"
#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::RunHarness;
using testing::RunOutcome;

const char* const kImports =
    "from itertools import count, repeat, pairwise, compress, islice, chain, cycle, takewhile, dropwhile, "
    "filterfalse, starmap\n"
    "from functools import reduce\n";

std::string with_imports(const std::string& body) { return std::string(kImports) + testing::kErrHelper + body; }

TEST(Itertools, EveryKindYieldsAndEnds) {
  testing::expect_programs({
      {with_imports("(list(islice(count(9223372036854775806), 3)), list(islice(range(10), 2, 8, 3)), "
                    "list(chain([1], (2,), 'ab')), list(islice(cycle('ab'), 5)), "
                    "list(takewhile(lambda x: x < 3, [1, 2, 3, 1])), list(dropwhile(lambda x: x < 3, [1, 2, 3, 1])), "
                    "list(filterfalse(None, [0, 1, '', 'a'])), list(starmap(lambda a, b: a * b, [(2, 3), (4, 5)])), "
                    "list(pairwise([1, 2, 3])), list(compress('abc', [1, 0, 1])), list(repeat(7, 2)))"),
       "ok ([9223372036854775806, 9223372036854775807, 9223372036854775808], [2, 5], [1, 2, 'a', 'b'], "
       "['a', 'b', 'a', 'b', 'a'], [1, 2], [3, 1], [0, ''], [6, 20], [(1, 2), (2, 3)], ['a', 'c'], [7, 7])"},
      // Positions: a stop before the start still consumes up to the stop
      // (CPython 3.12 takes the items up to the start); a
      // huge step saturates instead of wrapping.
      {with_imports("r = iter(range(10))\n"
                    "(list(islice(r, 5, 3)), next(r), list(islice(count(), 0, 5, 2)), "
                    "list(islice(count(), 0, 5, 9223372036854775807)), list(islice(range(10), None, None, 4)), "
                    "list(islice(count(0.5, 0.25), 3)), list(islice(count(True), 2)), list(repeat('x', -3)))"),
       "ok ([], 3, [0, 2, 4], [0], [0, 4, 8], [0.5, 0.75, 1.0], [1, 2], [])"},
      // compress reads data first; a cycle replays without asking its
      // drained iterator again.
      {with_imports("d = iter('abc')\ns = iter([1, 1, 1, 1])\n"
                    "c = cycle(iter([1, 2]))\n"
                    "(list(compress(d, [1, 1])), list(d), list(compress('a', s)), list(s), list(islice(c, 5)), "
                    "list(cycle([])), list(pairwise([1])))"),
       "ok (['a', 'b'], [], ['a'], [1, 1, 1], [1, 2, 1, 2, 1], [], [])"},
      // takewhile stops for good; dropwhile asks its predicate until the
      // first false verdict only.
      {with_imports("calls = []\n"
                    "def small(x):\n    calls.append(x)\n    return x < 3\n"
                    "t = takewhile(small, iter([1, 5, 2]))\n"
                    "(list(t), list(t), list(dropwhile(small, [1, 4, 1, 5])), calls)"),
       "ok ([1], [], [4, 1, 5], [1, 5, 1, 4])"},
      {with_imports("list(starmap(lambda *a: a, [(), (1,), (1, 2), (1, 2, 3), 'xy']))"),
       "ok [(), (1,), (1, 2), (1, 2, 3), ('x', 'y')]"},
  });
}

TEST(Itertools, CreationAndAdvanceErrors) {
  testing::expect_programs({
      {with_imports("[err(lambda: count('a')), err(lambda: count(0, None)), err(lambda: repeat(7, 2.0)), "
                    "err(lambda: repeat(7, 2**70)), err(lambda: repeat(7, None)), err(lambda: islice(5, -1)), "
                    "err(lambda: islice([], -1, 2)), err(lambda: islice([], 1.5, None)), "
                    "err(lambda: islice([], 0, 2**70)), err(lambda: islice([], 0, 2, 0)), "
                    "err(lambda: islice([], 0, 2, -1)), err(lambda: chain([1], x=2)), err(lambda: pairwise(5)), "
                    "err(lambda: takewhile(len, 5)), err(lambda: compress([], 5)), err(lambda: islice([]))]"),
       "ok ['TypeError: a number is required', 'TypeError: a number is required', "
       "\"TypeError: 'float' object cannot be interpreted as an integer\", "
       "'OverflowError: Python int too large to convert to C ssize_t', "
       "\"TypeError: 'NoneType' object cannot be interpreted as an integer\", "
       "'ValueError: Stop argument for islice() must be None or an integer: 0 <= x <= sys.maxsize.', "
       "'ValueError: Indices for islice() must be None or an integer: 0 <= x <= sys.maxsize.', "
       "'ValueError: Indices for islice() must be None or an integer: 0 <= x <= sys.maxsize.', "
       "'ValueError: Indices for islice() must be None or an integer: 0 <= x <= sys.maxsize.', "
       "'ValueError: Step for islice() must be a positive integer or None.', "
       "'ValueError: Step for islice() must be a positive integer or None.', "
       "'TypeError: chain() takes no keyword arguments', \"TypeError: 'int' object is not iterable\", "
       "\"TypeError: 'int' object is not iterable\", \"TypeError: 'int' object is not iterable\", "
       "'TypeError: islice expected at least 2 arguments, got 1']"},
      // Errors of an advance leave the object usable.
      {with_imports("s = starmap(pow, [(2, 3), 5, (3, 2)])\n"
                    "def odd(x):\n    if x == 0:\n        raise ValueError('zero')\n    return x % 2\n"
                    "f = filterfalse(odd, iter([1, 0, 2]))\n"
                    "(next(s), err(lambda: next(s)), next(s), err(lambda: next(f)), list(f), "
                    "err(lambda: next(takewhile(5, [1]))), err(lambda: count(0, [])))"),
       "ok (8, \"TypeError: 'int' object is not iterable\", 9, 'ValueError: zero', [2], \"TypeError: 'int' object is "
       "not callable\", "
       "'TypeError: a number is required')"},
  });
}

// The two Parts disagree on what a chain does after an iterable it cannot
// open; the module's own rule holds: the error, then the next iterable.
TEST(Itertools, InnerSequenceIteratorsStepAsTheirOwn) {
  // Ranges, lists and tuples under chain, islice and filterfalse: a list
  // grown meanwhile is read to its new end, an iterator shared with the
  // program moves for both, a named tuple's and a str's iterators step by
  // their own rows, and items outlive the list that held them.
  testing::expect_programs({
      {with_imports("l = [1, 2]\nseen = []\n"
                    "for x in chain(l, (9,)):\n    seen.append(x)\n    if x < 4:\n        l.append(x + 2)\n"
                    "it = iter(range(10))\nhead = list(islice(it, 2, 4))\n"
                    "e = iter(range(2))\nc = chain(e, e, [7])\n"
                    "(seen, head, next(it), list(it), next(it, 'end'), list(c), list(c), list(e))"),
       "ok ([1, 2, 3, 4, 5, 9], [2, 3], 4, [5, 6, 7, 8, 9], 'end', [0, 1, 7], [], [])"},
      {with_imports("from collections import namedtuple\nP = namedtuple('P', 'a b')\n"
                    "t = iter((1, 2, 3))\n"
                    "(list(chain(range(5, -5, -3), (1, 2), P(3, 4), range(2**63 - 3, 2**63 - 1), 'ab')), "
                    "list(islice(t, 1)), list(t), list(islice(iter([]), 3)), "
                    "list(islice([str(i) * 2 for i in range(4)], 1, None)), "
                    "list(chain([[i] for i in range(3)], ([str(i)] for i in range(2)))))"),
       "ok ([5, 2, -1, -4, 1, 2, 3, 4, 9223372036854775805, 9223372036854775806, 'a', 'b'], [1], [2, 3], [], "
       "['11', '22', '33'], [[0], [1], [2], ['0'], ['1']])"},
      // filterfalse(None, ...) tests each item's own truth.
      {with_imports("(list(filterfalse(None, [0, 1, -1, 2**70, 0.0, True, False, None, [], [0], '', 'a', range(0)])), "
                    "list(filterfalse(None, range(-2, 3))), list(filterfalse(lambda x: x % 3, range(10))))"),
       "ok ([0, 0.0, False, None, [], '', range(0, 0)], [0], [0, 3, 6, 9])"},
  });
}

TEST(Itertools, ChainPassesOverAnUniterableAfterItsError) {
  testing::expect_programs({
      {with_imports("c = chain([1], 5, [2])\n(next(c), err(lambda: next(c)), list(c), list(c))"),
       "ok (1, \"TypeError: 'int' object is not iterable\", [2], [])"},
      {with_imports("(list(chain()), list(chain([], (), '')), err(lambda: list(chain(1))))"),
       "ok ([], [], \"TypeError: 'int' object is not iterable\")"},
  });
}

TEST(Itertools, ReentrantPredicatesAreSafe) {
  // The predicate advances and drains the object it is called for.
  testing::expect_programs({
      {with_imports("def pred(x):\n    return next(t, None) is None or x < 9\n"
                    "t = takewhile(pred, iter(range(5)))\nlist(t)"),
       "ok [0]"},
      {with_imports("def pred(x):\n    list(f)\n    return False\n"
                    "f = filterfalse(pred, iter(range(5)))\n(next(f), list(f))"),
       "ok (0, [])"},
      {with_imports("def pred(x):\n    return list(d) or True\n"
                    "d = dropwhile(pred, iter(range(4)))\nlist(d)"),
       "ok []"},
      {with_imports("def mul(a, b):\n    return list(s) or a * b\n"
                    "s = starmap(mul, [(1, 2), (3, 4), (5, 6)])\n(next(s), list(s))"),
       "ok ([[30]], [])"},
  });
}

TEST(Itertools, CallBacksCannotReachTheHost) {
  // f is a host function given as an input: a predicate or fold that
  // reaches it cannot pause the run.
  for (const auto& [source, expected] : std::vector<std::pair<std::string, std::string>>{
           {"err(lambda: list(takewhile(f, [1])))",
            "ok \"NotImplementedError: takewhile(): external function 'f' is not yet supported in this context\""},
           {"err(lambda: reduce(lambda a, b: f(a), [1, 2]))",
            "ok \"NotImplementedError: reduce(): external function 'f' is not yet supported in this context\""},
           {"err(lambda: list(starmap(f, [(1,)])))",
            "ok \"NotImplementedError: starmap(): external function 'f' is not yet supported in this context\""}}) {
    RunHarness h;
    h.input("f", TeskObject::function(TeskFunction{"f", std::nullopt}));
    EXPECT_EQ(h.run(with_imports(source)).summary(), expected);
  }
}

TEST(Itertools, NestingIsBoundedByTheRecursionLimit) {
  // A chain of chains at the limit, and one past it.
  const std::string nest =
      "def nest(n):\n    c = chain([7])\n    for _ in range(n):\n        c = chain(c)\n    return c\n";
  for (const auto& [depth, expected] :
       std::vector<std::pair<int, std::string>>{{900, "ok 7"},
                                                {1200, "ok 'RecursionError: maximum recursion depth exceeded'"}}) {
    RunHarness h;
    h.recursion_limit(1000);
    EXPECT_EQ(h.run(with_imports(nest + "err(lambda: next(nest(" + std::to_string(depth) + ")))")).summary(), expected);
  }
  // After the error the run goes on with its depth restored.
  RunHarness h;
  h.recursion_limit(200);
  EXPECT_EQ(h.run(with_imports(nest + "(err(lambda: list(nest(300))), list(nest(100)))")).summary(),
            "ok ('RecursionError: maximum recursion depth exceeded', [7])");
}

TEST(Itertools, LongSkipsMeetTheTimeLimit) {
  RunHarness h;
  h.time_limit_ms(100);
  const RunOutcome out = h.run(with_imports("next(filterfalse(None, repeat(1)))"));
  EXPECT_EQ(out.type, "TimeoutError");
  ASSERT_TRUE(out.message.has_value());
  EXPECT_TRUE(out.message->starts_with("time limit exceeded: ")) << *out.message;
  EXPECT_TRUE(out.message->ends_with(" > 100ms")) << *out.message;
}

TEST(Itertools, SavedItemsCountAgainstTheMemoryLimit) {
  RunHarness h;
  h.memory_limit(1000000);
  const RunOutcome out = h.run(with_imports("for _ in cycle(range(10**7)):\n    pass"));
  EXPECT_EQ(out.type, "MemoryError");
  EXPECT_TRUE(out.message.value_or("").starts_with("memory limit exceeded: ")) << out.error_text();
}

TEST(Itertools, OnlyTheBuiltNamesExist) {
  testing::expect_programs({
      {"import itertools, functools\n"
       "def err(f):\n    try:\n        return f()\n    except AttributeError as e:\n        return str(e)\n"
       "[err(lambda: itertools.groupby('aab')), err(lambda: itertools.permutations('ab')), "
       "err(lambda: functools.lru_cache(maxsize=None))]",
       "ok [\"module 'itertools' has no attribute 'groupby'\", \"module 'itertools' has no attribute "
       "'permutations'\", \"module 'functools' has no attribute 'lru_cache'\"]"},
  });
}

TEST(Functools, Reduce) {
  testing::expect_programs({
      {with_imports("(reduce(lambda a, b: a + b, [1, 2, 3, 4], 10), reduce(5, [1]), "
                    "err(lambda: reduce(lambda a, b: a, [])), err(lambda: reduce(lambda a, b: a, 5)), "
                    "reduce(lambda a, b: [a, b], [1, 2], None), reduce(lambda a, b: a * b, range(1, 6), initial=1), "
                    "reduce(5, [], 'x'), err(lambda: reduce(5, [1, 2])), err(lambda: reduce(len)), "
                    "err(lambda: reduce(len, [], function=1)))"),
       "ok (20, 1, 'TypeError: reduce() of empty iterable with no initial value', "
       "'TypeError: reduce() arg 2 must support iteration', [[None, 1], 2], 120, 'x', "
       "\"TypeError: 'int' object is not callable\", 'TypeError: reduce() takes at least 2 positional arguments (1 "
       "given)', "
       "\"TypeError: reduce() got an unexpected keyword argument 'function'\")"},
      // A failing call leaves the items not yet taken in the iterator.
      {with_imports("def fold(a, b):\n    if b == 0:\n        raise ValueError('zero')\n    return a + b\n"
                    "it = iter([1, 2, 0, 4, 5])\n"
                    "(err(lambda: reduce(fold, it)), list(it))"),
       "ok ('ValueError: zero', [4, 5])"},
  });
}

}  // namespace
}  // namespace jeq::interp
