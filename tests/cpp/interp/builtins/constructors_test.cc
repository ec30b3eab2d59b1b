// Calls of builtin types through whole programs: what each constructor
// builds, the refusals by name, and every argument released on every path
// (the harness audits the heap of each finished run).
#include <gtest/gtest.h>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;

TEST(TypeConstruction, TypesThatCannotBeCreatedAreRefusedByName) {
  expect_programs({
      {"object()", "TypeError: cannot create 'object' instances"},
      {"type(int)()", "TypeError: cannot create 'type' instances"},
      {"type(None)()", "TypeError: cannot create 'NoneType' instances"},
      {"type({}.items())([1, 2], x=[3])", "TypeError: cannot create 'dict_items' instances"},
      {"type(iter([]))()", "TypeError: cannot create 'list_iterator' instances"},
  });
}

TEST(TypeConstruction, ZeroOrOneCountsPositionalValuesOnly) {
  expect_programs({
      {"bool(x=1)", "TypeError: bool expected at most 1 argument, got 0"},
      {"tuple(1, 2)", "TypeError: tuple expected at most 1 argument, got 2"},
      {"list([1], x=[2])", "TypeError: list expected at most 1 argument, got 1"},
      {"float(1, 2, 3)", "TypeError: float expected at most 1 argument, got 3"},
      {"set([], [])", "TypeError: set expected at most 1 argument, got 2"},
      {"frozenset(*[[1]] * 3)", "TypeError: frozenset expected at most 1 argument, got 3"},
  });
}

TEST(TypeConstruction, BoolAndFloat) {
  expect_programs({
      {"(bool(), bool([]), bool([0]), bool(''), bool('a'), bool(0.0), bool(None))",
       "ok (False, False, True, False, True, False, False)"},
      {"class T:\n    def __bool__(self):\n        raise ValueError('no')\nbool(T())", "ValueError: no"},
      {"(float(), float(True), float(10), float(-2.5), float(2**64), float(' -Infinity '), float(' -1.5e3 '))",
       "ok (0.0, 1.0, 10.0, -2.5, 1.8446744073709552e+19, -inf, -1500.0)"},
      {"(float('1e400'), float('.5'), float('InFiNiTy'), float('nan'))", "ok (inf, 0.5, inf, nan)"},
      {"float('abc')", "ValueError: could not convert string to float: 'abc'"},
      {"float(' 1_0 ')", "ValueError: could not convert string to float: ' 1_0 '"},
      {"float(b'1')", "TypeError: float() argument must be a string or a real number, not 'bytes'"},
      {"float(None)", "TypeError: float() argument must be a string or a real number, not 'NoneType'"},
      {"float([1])", "TypeError: float() argument must be a string or a real number, not 'list'"},
      {"float(2**1100)", "OverflowError: int too large to convert to float"},
      {"float(-2**1023 * 2 + 1)", "ok -8.98846567431158e+307"},
  });
}

TEST(TypeConstruction, ListsTuplesAndSets) {
  expect_programs({
      {"(list('ab'), list(), list((1, [2])), tuple([1, 2]), tuple(), tuple('a'))",
       "ok (['a', 'b'], [], [1, [2]], (1, 2), (), ('a',))"},
      {"a = list()\nb = list([])\n(a is b, tuple() is tuple([]), tuple() is (), ((1, 2)) is tuple((1, 2)))",
       "ok (False, True, True, False)"},
      {"(set('aa'), set(), frozenset([1, 2, 1]), frozenset(), set({1: 2}), frozenset(frozenset([3])))",
       "ok ({'a'}, set(), frozenset({1, 2}), frozenset(), {1}, frozenset({3}))"},
      {"list(5)", "TypeError: 'int' object is not iterable"},
      {"tuple(None)", "TypeError: 'NoneType' object is not iterable"},
      {"set([[1]])", "TypeError: unhashable type: 'list'"},
      {"frozenset([1, {}])", "TypeError: unhashable type: 'dict'"},
      {"def g():\n    yield 1\n    raise KeyError('k')\nlist(g())", "KeyError: 'k'"},
      {"def g():\n    yield [1]\n    raise KeyError('k')\nset(g())", "KeyError: 'k'"},
  });
}

TEST(TypeConstruction, RangesAndSlices) {
  expect_programs({
      {"(range(5), range(5, 0, -1), range(True, 3), list(range(2, 8, 3)), range(-2**63, 2**63 - 1))",
       "ok (range(0, 5), range(5, 0, -1), range(1, 3), [2, 5], range(-9223372036854775808, 9223372036854775807))"},
      {"range()", "TypeError: range expected at least 1 argument, got 0"},
      {"range(1, 2, 3, 4)", "TypeError: range expected at most 3 arguments, got 4"},
      {"range(1, 2, 0)", "ValueError: range() arg 3 must not be zero"},
      {"range(2**63)", "OverflowError: Python int too large to convert to C ssize_t"},
      {"range(1.0)", "TypeError: 'float' object cannot be interpreted as an integer"},
      {"range([1], 'a')", "TypeError: 'list' object cannot be interpreted as an integer"},
      {"range(stop=3)", "TypeError: range() takes no keyword arguments"},
      {"class I:\n    def __index__(self):\n        return 4\nrange(I())", "ok range(0, 4)"},
      {"(slice(5), slice(1, 2), slice(None, None, 0), slice(-1, [2][0], True))",
       "ok (slice(None, 5, None), slice(1, 2, None), slice(None, None, 0), slice(-1, 2, 1))"},
      {"slice(1.5)", "TypeError: slice indices must be integers or None or have an __index__ method"},
      {"slice([], 1)", "TypeError: slice indices must be integers or None or have an __index__ method"},
      {"slice()", "TypeError: slice expected at least 1 argument, got 0"},
      {"slice(1, 2, 3, 4)", "TypeError: slice expected at most 3 arguments, got 4"},
  });
}

}  // namespace
}  // namespace jeq::interp
