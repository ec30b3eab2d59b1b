// Calls of builtin types through whole programs: what each constructor
// builds, the refusals by name, and every argument released on every path
// (the harness audits the heap of each finished run).
#include <gtest/gtest.h>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;

// An iterator whose third step raises.
constexpr std::string_view kFailingIterator =
    "class It:\n"
    "    def __init__(self):\n"
    "        self.n = 0\n"
    "    def __iter__(self):\n"
    "        return self\n"
    "    def __next__(self):\n"
    "        self.n += 1\n"
    "        if self.n > 2:\n"
    "            raise ValueError('k')\n"
    "        return self.n\n";

// Most of these types are reached through type(x), by calling the type of an existing value. The
// message has to name the type that was called, so type(None)() speaks of 'NoneType'.
TEST(TypeConstruction, TypesThatCannotBeCreatedAreRefusedByName) {
  // The call on type(print) passes a list by position and another by keyword, so the refusal path
  // has heap arguments of both kinds to release.
  expect_programs({
      {"object()", "TypeError: cannot create 'object' instances"},
      {"type(int)()", "TypeError: cannot create 'type' instances"},
      {"type(None)()", "TypeError: cannot create 'NoneType' instances"},
      {"type(print)([1, 2], x=[3])", "TypeError: cannot create 'builtin_function_or_method' instances"},
      {"type(iter([]))()", "TypeError: cannot create 'list_iterator' instances"},
  });
}

// A keyword makes these constructors fail, but it is not counted in the message. That explains
// texts such as "at most 1 argument, got 0" for bool(x=1) and "got 1" for list([1], x=[2]).
TEST(TypeConstruction, ZeroOrOneCountsPositionalValuesOnly) {
  // [[1]] * 3 holds the same inner list three times, so the frozenset call has three references to
  // one object to give back.
  expect_programs({
      {"bool(x=1)", "TypeError: bool expected at most 1 argument, got 0"},
      {"tuple(1, 2)", "TypeError: tuple expected at most 1 argument, got 2"},
      {"list([1], x=[2])", "TypeError: list expected at most 1 argument, got 1"},
      {"float(1, 2, 3)", "TypeError: float expected at most 1 argument, got 3"},
      {"set([], [])", "TypeError: set expected at most 1 argument, got 2"},
      {"frozenset(*[[1]] * 3)", "TypeError: frozenset expected at most 1 argument, got 3"},
  });
}

// Text for float() may have spaces around it and any letter case for infinity, but underscores are
// refused, and the message quotes the text with its spaces. Overflow depends on the source: the
// string '1e400' becomes inf, while an int that is too large raises OverflowError.
TEST(TypeConstruction, BoolAndFloat) {
  // The largest double is 2**1024 - 2**971, so its negative converts exactly. -2**1024 + 2**970
  // lies halfway between that and -2**1024; the tie rounds away to -2**1024, which has no finite
  // double, and the conversion must raise.
  expect_programs({
      {"(bool(), bool([]), bool([0]), bool(''), bool('a'), bool(0.0), bool(None))",
       "ok (False, False, True, False, True, False, False)"},
      {"(float(), float(True), float(10), float(-2.5), float(2**64), float(' -Infinity '), float(' -1.5e3 '))",
       "ok (0.0, 1.0, 10.0, -2.5, 1.8446744073709552e+19, -inf, -1500.0)"},
      {"(float('1e400'), float('.5'), float('InFiNiTy'), float('nan'))", "ok (inf, 0.5, inf, nan)"},
      {"float('abc')", "ValueError: could not convert string to float: 'abc'"},
      {"float(' 1_0 ')", "ValueError: could not convert string to float: ' 1_0 '"},
      {"float(b'1')", "TypeError: float() argument must be a string or a real number, not 'bytes'"},
      {"float(None)", "TypeError: float() argument must be a string or a real number, not 'NoneType'"},
      {"float([1])", "TypeError: float() argument must be a string or a real number, not 'list'"},
      {"float(2**1100)", "OverflowError: int too large to convert to float"},
      {"(float(2**1023), float(-2**1024 + 2**971))", "ok (8.98846567431158e+307, -1.7976931348623157e+308)"},
      {"float(-2**1024 + 2**970)", "OverflowError: int too large to convert to float"},
  });
}

// Mutable results have to be new objects, so two empty lists are not identical, whereas the empty
// tuple is one shared object however it is made. The last identity check compares tuples from two
// separate literals. An empty set prints as set() but an empty frozenset as frozenset({}).
TEST(TypeConstruction, ListsTuplesAndSets) {
  // The failing iterator hands out 1 and 2 and raises on the third step, when the container is
  // partly built. The error must come through unchanged and the unfinished container must be
  // dropped, or the heap audit fails.
  expect_programs({
      {"(list('ab'), list(), list((1, [2])), tuple([1, 2]), tuple(), tuple('a'))",
       "ok (['a', 'b'], [], [1, [2]], (1, 2), (), ('a',))"},
      {"a = list()\nb = list([])\n(a is b, tuple() is tuple([]), tuple() is (), ((1, 2)) is tuple((1, 2)))",
       "ok (False, True, True, False)"},
      {"(set('aa'), set(), frozenset([1, 2, 1]), frozenset(), set({1: 2}), frozenset(frozenset([3])))",
       "ok ({'a'}, set(), frozenset({1, 2}), frozenset({}), {1}, frozenset({3}))"},
      {"list(5)", "TypeError: 'int' object is not iterable"},
      {"tuple(None)", "TypeError: 'NoneType' object is not iterable"},
      {"set([[1]])", "TypeError: cannot use 'list' as a set element (unhashable type: 'list')"},
      {"frozenset([1, {}])", "TypeError: cannot use 'dict' as a set element (unhashable type: 'dict')"},
      {std::string(kFailingIterator) + "list(It())", "ValueError: k"},
      {std::string(kFailingIterator) + "tuple(It())", "ValueError: k"},
      {std::string(kFailingIterator) + "set(It())", "ValueError: k"},
  });
}

// Range bounds must fit a signed 64-bit integer: 2**63 - 1 is accepted and 2**63 overflows. Bools
// become plain ints, so range(True, 3) prints as range(1, 3), and an object with __index__ is
// accepted. A zero step is refused by range but kept by slice, which only stores its parts.
TEST(TypeConstruction, RangesAndSlices) {
  // When two arguments are wrong, the first is reported: range([1], 'a') complains about the list.
  // The stop value is left out of a range, so range(2, 8, 3) yields 2 and 5 but not 8.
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

// range read from a name inside a function, a loop's usual start: one or
// two small ints are placed at once, and every other form (bools, big
// ints, floats, a third value, keywords, a name bound to something else)
// must still be checked and worded as the general constructor words it.
TEST(TypeConstruction, RangesCalledByNameInAFunction) {
  // In the first case a is 2 and b is 5, so range(b, a) is empty but still prints its bounds as
  // range(5, 2). In the second, a is -3 and b is 4: the lengths are 0, 7 and 0, and only the
  // middle range equals range(a, b). The three-value case runs 8, 5, 2 and stops because -1 is
  // past the bound 1. The lambda case makes range a local name, so the call must use that binding
  // and return the tuple (1,).
  expect_programs({
      {"def f(a, b):\n    return (range(a), range(a, b), range(b, a), range(-b), list(range(a, b)))\nf(2, 5)",
       "ok (range(0, 2), range(2, 5), range(5, 2), range(0, -5), [2, 3, 4])"},
      {"def f(a, b):\n    return [(len(r), list(r)[:2], r == range(a, b)) for r in (range(a), range(a, b), range(b, "
       "a))]\n"
       "f(-3, 4)",
       "ok [(0, [], False), (7, [-3, -2], True), (0, [], False)]"},
      {"def f(a, b):\n    return (range(a, b), range(b))\nf(-2**63, 2**63 - 1)",
       "ok (range(-9223372036854775808, 9223372036854775807), range(0, 9223372036854775807))"},
      {"def f(a, b):\n    return (range(a), range(a, b), range(b, a))\nf(True, 3)",
       "ok (range(0, 1), range(1, 3), range(3, 1))"},
      {"def f(a, b, c):\n    return (range(a, b, c), list(range(b, a, -c)))\nf(1, 8, 3)",
       "ok (range(1, 8, 3), [8, 5, 2])"},
      {"def f(a, b):\n    return range(a, b, 0)\nf(1, 2)", "ValueError: range() arg 3 must not be zero"},
      {"def f(a):\n    return range(a)\nf(2**63)", "OverflowError: Python int too large to convert to C ssize_t"},
      {"def f(a, b):\n    return range(a, b)\nf(1, -2**63 - 1)",
       "OverflowError: Python int too large to convert to C ssize_t"},
      {"def f(a, b):\n    return range(a, b)\nf(1, 2.0)",
       "TypeError: 'float' object cannot be interpreted as an integer"},
      {"def f(a, b):\n    return range(a, b)\nf(1.5, 2)",
       "TypeError: 'float' object cannot be interpreted as an integer"},
      {"def f(a):\n    return range(a)\nf('3')", "TypeError: 'str' object cannot be interpreted as an integer"},
      {"def f(a, b):\n    return range(a, b, 1, 2)\nf(1, 2)", "TypeError: range expected at most 3 arguments, got 4"},
      {"def f(a):\n    return range(a, stop=a)\nf(1)", "TypeError: range() takes no keyword arguments"},
      {"def f(a):\n    range = lambda *v: v\n    return range(a)\nf(1)", "ok (1,)"},
      {"def f():\n    return range()\nf()", "TypeError: range expected at least 1 argument, got 0"},
  });
}

// A prefix counts as a prefix only when it fits the base: '0b101' in base 16 is read as the hex
// digits b101, which is 11 * 4096 + 256 + 1 = 45313. Floats are cut toward zero, so -3.9 gives -3.
// An __int__ method is not consulted, so an instance of N is refused like any other unsupported
// object.
TEST(TypeConstruction, IntOfEveryKind) {
  // The digit limit is 4300 for base 10. Leading zeros don't count towards it, so 5000 zeros and a
  // 1 still parse, and base 2 is exempt. Any int outside the allowed bases gets the same
  // ValueError, be it True, which counts as 1, or 2**64, which must not surface as an overflow.
  // The base is checked before the value, so int([1], base=[2]) complains about base while both
  // lists still have to be released.
  expect_programs({
      {"(int('0x1f', 0), int('0x1f', 16), int('z', 36), int(-3.9), int(1e20), int(b'42'), int(' 1_000 '), "
       "int('0b101', 16), int('0x_ff', 0), int('  -12  '), int(True))",
       "ok (31, 31, 35, -3, 100000000000000000000, 42, 1000, 45313, 255, -12, 1)"},
      {"(int(), int(-0.0), int(-2.0**63), type(int(-2.0**63)), int(10**30), int(b' 7 ', 0), int(False))",
       "ok (0, 0, -9223372036854775808, <class 'int'>, 1000000000000000000000000000000, 7, 0)"},
      {"int('5', True)", "ValueError: int() base must be >= 2 and <= 36, or 0"},
      {"(int('1' * 4300) == (10**4300 - 1) // 9, int('0' * 5000 + '1'), int('1' * 5000, 2) == 2**5000 - 1)",
       "ok (True, 1, True)"},
      {"class N:\n    def __int__(self):\n        return 1\nint(N())",
       "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'N'"},
      {"int('0x1f')", "ValueError: invalid literal for int() with base 10: '0x1f'"},
      {"int('1' * 4301)",
       "ValueError: Exceeds the limit (4300 digits) for integer string conversion: value has 4301 digits; use "
       "sys.set_int_max_str_digits() to increase the limit"},
      {"int('12', 1)", "ValueError: int() base must be >= 2 and <= 36, or 0"},
      {"int('5', 2**64)", "ValueError: int() base must be >= 2 and <= 36, or 0"},
      {"int('5', 37)", "ValueError: int() base must be >= 2 and <= 36, or 0"},
      {"int('5', 1.5)", "TypeError: 'float' object cannot be interpreted as an integer"},
      {"int(12, 10)", "TypeError: int() can't convert non-string with explicit base"},
      {"int(base=10)", "TypeError: int() missing string argument"},
      {"int('010', 0)", "ValueError: invalid literal for int() with base 0: '010'"},
      {"int(' 12a ')", "ValueError: invalid literal for int() with base 10: ' 12a '"},
      {"int(b'\\x0b42')", "ValueError: invalid literal for int() with base 10: b'\\x0b42'"},
      {"int(1e309)", "OverflowError: cannot convert float infinity to integer"},
      {"int(1e309 - 1e309)", "ValueError: cannot convert float NaN to integer"},
      {"int([])", "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'list'"},
      {"int([1], base=[2])", "TypeError: 'list' object cannot be interpreted as an integer"},
  });
}

// An encoding or errors argument changes what the first argument may be, and its own type is
// checked too. With no object at all, str(encoding='utf-8') is simply empty, while
// bytes(encoding='utf-8') is an error.
TEST(TypeConstruction, StrAndBytes) {
  // bytes(n) makes n zero bytes, but a bool is not taken as a count. A negative count is a
  // ValueError. bytes(2**40) asks for 1099511627776 bytes against the limit of 2**30 in force
  // here, and must be refused by its size.
  expect_programs({
      {"(repr(str()), str(b'abc'), str(1.5), str([1, 'a']), bytes(3), bytes(b'ab'), bytes(), bytes(0))",
       "ok (\"''\", \"b'abc'\", '1.5', \"[1, 'a']\", b'\\x00\\x00\\x00', b'ab', b'', b'')"},
      {"class S:\n    def __str__(self):\n        return 'made'\nstr(S())", "ok 'made'"},
      {"str(encoding='utf-8')", "ok ''"},
      {"str('x', 'utf-8')", "TypeError: decoding str is not supported"},
      {"str(1, 'utf-8')", "TypeError: decoding to str: need a bytes-like object, int found"},
      {"str(b'x', encoding=1)", "TypeError: str() argument 'encoding' must be str, not int"},
      {"str(b'x', 'utf-8', errors=[])", "TypeError: str() argument 'errors' must be str, not list"},
      {"str(1, 2, 3, 4)", "TypeError: str expected at most 3 arguments, got 4"},
      {"bytes('a')", "TypeError: string argument without an encoding"},
      {"bytes(-1)", "ValueError: negative count"},
      {"bytes([1, 2])", "TypeError: cannot convert 'list' object to bytes"},
      {"bytes(True)", "TypeError: cannot convert 'bool' object to bytes"},
      {"bytes(1, 'utf-8')", "TypeError: encoding without a string argument"},
      {"bytes(errors='strict')", "TypeError: errors without a string argument"},
      {"bytes(encoding='utf-8')", "TypeError: encoding without a string argument"},
      {"bytes(b'', encoding=5)", "TypeError: bytes() argument 'encoding' must be str, not int"},
      {"bytes(2**40)", "MemoryError: memory limit exceeded: 1099511627776 bytes > 1073741824 bytes"},
  });
  // Runs under a limit of 150000 bytes, so the two sizes fall on either side of it: 100000 zero
  // bytes fit and 200000 do not. The message gives the size asked for.
  expect_programs({{"len(bytes(100000))", "ok 100000"},
                   {"bytes(200000)", "MemoryError: memory limit exceeded: 200000 bytes > 150000 bytes"}},
                  150000);
}

// Keywords are applied after the source, and a later key replaces an earlier one, so dict({'a':
// 1}, a=2) keeps 2 and the pairs (1, 2), (1, 3) leave 3. Any iterable of two items serves as a
// pair, including the string 'ab'. Copying a dict is shallow: the copy is a new object, but its
// values are the same objects as before.
TEST(TypeConstruction, DictsAndDefaultDicts) {
  // A pair is read one step past its second item to find out whether it is too long. That is why
  // the message says only "length > 2", and why It() used as a pair raises its own ValueError on
  // the third step. With ('a', [1]) and ('b', [2]) ahead of the bad element, the half-filled dict
  // and its lists have to be released. defaultdict checks its factory first, so the bad source [1]
  // is not reported.
  expect_programs({
      {"(dict(), dict(a=1), dict([(1, 2), (3, 4)], a=5), dict({'a': 1}, a=2), dict(['ab', 'cd']), dict([(1, 2), (1, "
       "3)]))",
       "ok ({}, {'a': 1}, {1: 2, 3: 4, 'a': 5}, {'a': 2}, {'a': 'b', 'c': 'd'}, {1: 3})"},
      {"d = {'k': [1]}\ne = dict(d)\n(e == d, e is d, e['k'] is d['k'])", "ok (True, False, True)"},
      {"dict([(1, 2, 3)])", "TypeError: dictionary update sequence element has length > 2; 2 is required"},
      {"dict([[1]])", "TypeError: dictionary update sequence element has length 1; 2 is required"},
      {"dict([()])", "TypeError: dictionary update sequence element has length 0; 2 is required"},
      {"dict([1])", "TypeError: 'int' object is not iterable"},
      {"dict([([], 1)])", "TypeError: cannot use 'list' as a dict key (unhashable type: 'list')"},
      {"dict([('a', [1]), ('b', [2]), (1, 2, [3])])",
       "TypeError: dictionary update sequence element has length > 2; 2 is required"},
      {std::string(kFailingIterator) + "dict([(1, 2), It()])", "ValueError: k"},
      {"dict(1, 2)", "TypeError: dict expected at most 1 argument, got 2"},
      {"from collections import defaultdict\nrepr((defaultdict(None, a=1), defaultdict(list, [(1, 2)]), "
       "defaultdict()))",
       "ok \"(defaultdict(None, {'a': 1}), defaultdict(<class 'list'>, {1: 2}), defaultdict(None, {}))\""},
      {"from collections import defaultdict\nd = defaultdict(list)\nd['x']\nrepr(d)",
       "ok \"defaultdict(<class 'list'>, {'x': []})\""},
      {"from collections import defaultdict\ndefaultdict(5)", "TypeError: first argument must be callable or None"},
      {"from collections import defaultdict\ndefaultdict([], [1], x=[2])",
       "TypeError: first argument must be callable or None"},
      {"from collections import defaultdict\ndefaultdict(list, [(1, 2, 3)])",
       "TypeError: dictionary update sequence element has length > 2; 2 is required"},
  });
}

// Counter adds keyword counts to those of the source where dict would replace them: {'x': 2} with
// x=1 gives 3. The keyword's count is the left operand, which is why adding 1 to 'x' complains
// about 'int' and 'str' in that order. None as the source counts as no source.
TEST(TypeConstruction, CountersAndDeques) {
  // The positional count in Counter's message includes the instance, so two arguments are reported
  // as 3 given. A bounded deque keeps the newest items: [1, 2, 3] with maxlen 2 leaves [2, 3], and
  // maxlen 0 keeps nothing. True is taken as maxlen 1.
  expect_programs({
      {"from collections import Counter\nrepr((Counter('abca'), Counter(a=2), Counter({'x': 2}, x=1), Counter(), "
       "Counter(None), Counter(Counter('ab'))))",
       "ok \"(Counter({'a': 2, 'b': 1, 'c': 1}), Counter({'a': 2}), Counter({'x': 3}), Counter(), Counter(), "
       "Counter({'a': 1, 'b': 1}))\""},
      {"from collections import Counter\nCounter('a', 'b')",
       "TypeError: Counter.__init__() takes from 1 to 2 positional arguments but 3 were given"},
      {"from collections import Counter\nCounter(5)", "TypeError: 'int' object is not iterable"},
      {"from collections import Counter\nCounter([[1]])",
       "TypeError: cannot use 'list' as a dict key (unhashable type: 'list')"},
      {"from collections import Counter\nCounter({'a': 'x'}, a=1)",
       "TypeError: unsupported operand type(s) for +: 'int' and 'str'"},
      {"from collections import deque\nrepr((deque([1, 2, 3], 2), deque(), deque('ab', None), deque([1], maxlen=0), "
       "deque(maxlen=True)))",
       "ok \"(deque([2, 3], maxlen=2), deque([]), deque(['a', 'b']), deque([], maxlen=0), deque([], maxlen=1))\""},
      {"from collections import deque\ndeque([], -1)", "ValueError: maxlen must be non-negative"},
      {"from collections import deque\ndeque([], 'x')", "TypeError: an integer is required"},
      {"from collections import deque\ndeque([], 2**64)",
       "OverflowError: Python int too large to convert to C ssize_t"},
      {"from collections import deque\ndeque(1, 2, 3)", "TypeError: deque() takes at most 2 arguments (3 given)"},
      {"from collections import deque\ndeque(5)", "TypeError: 'int' object is not iterable"},
      {"from collections import deque\ndeque(x=5)", "TypeError: deque() got an unexpected keyword argument 'x'"},
  });
}

// Both two-argument iterators call the same g, and n carries on between them. The first yields 1
// and 2 and uses up 3 as its sentinel; the second yields 4 and 5 and stops at 6. The order of the
// list() calls therefore matters. A list iterator is its own iterator and stays exhausted, so the
// second list(it) is empty.
TEST(TypeConstruction, Iter) {
  // An explicit None is a sentinel, not a missing argument: iter(5, None) must complain that 5 is
  // not callable, whereas iter(5) complains that it is not iterable.
  expect_programs({
      {"n = 0\ndef g():\n    global n\n    n += 1\n    return n\nit = iter([1, 2])\n"
       "(list(it), list(it), list(iter(g, 3)), list(iter(g, 6)), iter(it) is it)",
       "ok ([1, 2], [], [1, 2], [4, 5], True)"},
      {"iter(5, None)", "TypeError: iter(v, w): v must be callable"},
      {"iter([1], [2], [3])", "TypeError: iter expected at most 2 arguments, got 3"},
      {"iter()", "TypeError: iter expected at least 1 argument, got 0"},
      {"iter(5)", "TypeError: 'int' object is not iterable"},
  });
}

// Joining paths drops doubled slashes, '.' parts and trailing slashes, and a later absolute part
// replaces what came before, so '/x' with '/y' is '/y'. Path() prints as '.', but Path('') keeps
// the empty text.
TEST(TypeConstruction, PathsAndPartials) {
  // A partial of a partial is merged: positional values are joined in order, 1 then 2, and the
  // newer a=2 replaces a=1. Keywords given at the call win in turn. The repr is cut to its last 17
  // characters, exactly ", 1, 2, a=2, b=3)", to leave out the text of the function. partial(5,
  // [1], k=[2]) carries lists so that its refusal has something to release.
  expect_programs({
      {"from pathlib import Path\n(str(Path()), str(Path('a//b/./c')), str(Path('a', 'b')), str(Path('/x', '/y')), "
       "str(Path('')), str(Path('a', Path('b/'), '.')), str(Path('/', 'a')))",
       "ok ('.', 'a/b/c', 'a/b', '/y', '', 'a/b', '/a')"},
      {"from pathlib import Path\nPath(1)", "TypeError: expected str or Path, got int"},
      {"from pathlib import Path\nPath('a', [1])", "TypeError: expected str or Path, got list"},
      {"from pathlib import Path\nPath(x='a')", "TypeError: Path() takes no keyword arguments"},
      {"from functools import partial\ndef f(*a, **k):\n    return (a, k)\n"
       "p = partial(partial(f, 1, a=1), 2, a=2, b=3)\n(p(3), repr(p)[-17:], partial(f)(), partial(f, x=[1])(x=2))",
       "ok (((1, 2, 3), {'a': 2, 'b': 3}), ', 1, 2, a=2, b=3)', ((), {}), ((), {'x': 2}))"},
      {"from functools import partial\npartial()", "TypeError: type 'partial' takes at least one argument"},
      {"from functools import partial\npartial(x=1)", "TypeError: type 'partial' takes at least one argument"},
      {"from functools import partial\npartial(5, [1], k=[2])", "TypeError: the first argument must be callable"},
  });
}

// When several fields are wrong, the order of the checks decides the message. Month 13 is hidden
// by a tzinfo of the wrong type and also by hour 25, so both are checked before the date fields.
// In date([1], 1, x=[2]) the bad first value is reported ahead of the missing day and the unknown
// keyword.
TEST(TypeConstruction, DatesAndTimes) {
  // Ends in a newline, so that each case's own source starts on a fresh line.
  const std::string imports = "from datetime import date, datetime, time, timedelta, timezone\n";
  // Out-of-range ints have three wordings: just above 2**31 - 1, just below -2**31, and too large
  // for a C long, as 2**64 is. The day limit follows the month and year, so day 30 is refused with
  // 1..29 because 2024 is a leap year.
  std::vector<testing::ProgramCase> cases = {
      {"d = date(2024, 2, 29)\ndt = datetime(2024, 1, 2, 3, 4, 5, 6)\n"
       "(d.year, d.month, d.day, dt.hour, dt.minute, dt.second, dt.microsecond, date(month=1, day=2, year=3).year)",
       "ok (2024, 2, 29, 3, 4, 5, 6, 3)"},
      {"(time().hour, time(fold=1).fold, time(1, 2, 3, 4).microsecond, "
       "datetime(2024, 1, 1, tzinfo=timezone.utc).tzinfo is timezone.utc)",
       "ok (0, 1, 4, True)"},
      {"date(2024, 2, 30)", "ValueError: day 30 must be in range 1..29 for month 2 in year 2024"},
      {"date(None, 1, 1)", "TypeError: 'None' object cannot be interpreted as an integer"},
      {"date(2024, 'x', 1)", "TypeError: 'str' object cannot be interpreted as an integer"},
      {"date(2**31, 1, 1)", "OverflowError: signed integer is greater than maximum"},
      {"date(-2**31 - 1, 1, 1)", "OverflowError: signed integer is less than minimum"},
      {"date(2**64, 1, 1)", "OverflowError: Python int too large to convert to C long"},
      {"date(2024, 1)", "TypeError: function missing required argument 'day' (pos 3)"},
      {"date(2024, 1, 1, 1)", "TypeError: function takes at most 3 arguments (4 given)"},
      {"date([1], 1, x=[2])", "TypeError: 'list' object cannot be interpreted as an integer"},
      {"time(fold=1, foo=2)", "TypeError: this function got an unexpected keyword argument 'foo'"},
      {"datetime(2024, 1, 1, fold=2)", "ValueError: fold must be either 0 or 1, not 2"},
      {"datetime(2024, 13, 1, tzinfo=5)",
       "TypeError: tzinfo argument must be None or of a tzinfo subclass, not type 'int'"},
      {"datetime(2024, 13, 1, 25)", "ValueError: hour must be in 0..23, not 25"},
      {"datetime(2024, 13, 1)", "ValueError: month must be in 1..12, not 13"},
      {"datetime(2024, 1, 1, 1, 60)", "ValueError: minute must be in 0..59, not 60"},
      {"time(24)", "ValueError: hour must be in 0..23, not 24"},
      {"time(1, 2, 3, 10**6)", "ValueError: microsecond must be in 0..999999, not 1000000"},
      {"time(fold=2)", "ValueError: fold must be either 0 or 1, not 2"},
      {"time(tzinfo=[1])", "TypeError: tzinfo argument must be None or of a tzinfo subclass, not type 'list'"},
  };
  // Taken by reference so that the prefix is stored in the vector; a copy would leave the programs
  // without their imports.
  for (auto& c : cases) c.source = imports + c.source;
  expect_programs(cases);
}

// A duration is normalised so that only the days can be negative: days -1, seconds 1 and
// microseconds -1 become -1 day, 0 seconds and 999999 microseconds. Parts are summed before the
// check, so one week and -7 days cancel to zero.
TEST(TypeConstruction, DurationsAndZones) {
  // Put in front of each program below, again with a newline at the end.
  const std::string imports = "from datetime import timedelta, timezone\n";
  // 106751992 days is more microseconds than a signed 64-bit integer can hold, so the total can't
  // be kept in one. The days may reach 999999999 and the message shows the full product: 7 * 2**62
  // = 32281802128991715328. A zero offset without a name is the utc object itself, but naming it
  // 'Z' makes another zone. Offsets of exactly 24 hours either way are refused, and so is one of a
  // single microsecond, with the same text; the offset is printed in normalised form, so hours=24
  // appears as days=1.
  std::vector<testing::ProgramCase> cases = {
      {"td = timedelta(weeks=1, days=-7)\nbig = timedelta(days=106751991, hours=24)\n"
       "m = timedelta(milliseconds=1)\nn = timedelta(-1, 1, -1)\n"
       "(td.days, td.seconds, td.microseconds, big.days, m.microseconds, timedelta(True).days, n.days, n.seconds, "
       "n.microseconds)",
       "ok (0, 0, 0, 106751992, 1000, 1, -1, 0, 999999)"},
      {"(timezone(timedelta(0)) is timezone.utc, timezone(timedelta(0), 'Z') is timezone.utc, "
       "timezone(timedelta(hours=-23, minutes=-59, seconds=-59)) is timezone.utc)",
       "ok (True, False, False)"},
      {"timedelta(1.5)", "TypeError: 'float' object cannot be interpreted as an integer"},
      {"timedelta(None)", "TypeError: 'None' object cannot be interpreted as an integer"},
      {"timedelta(days=10**9)", "OverflowError: days=1000000000; must have magnitude <= 999999999"},
      {"timedelta(weeks=2**62)", "OverflowError: days=32281802128991715328; must have magnitude <= 999999999"},
      {"timedelta(days=999999999, hours=23, minutes=59, seconds=59, microseconds=999999).days", "ok 999999999"},
      {"timedelta(weeks=2**100)", "OverflowError: Python int too large to convert to C int"},
      {"timedelta(x=1)", "TypeError: timedelta() got an unexpected keyword argument 'x'"},
      {"timezone(timedelta(hours=24))",
       "ValueError: offset must be a timedelta strictly between -timedelta(hours=24) and timedelta(hours=24), not "
       "datetime.timedelta(days=1)"},
      {"timezone(timedelta(microseconds=1))",
       "ValueError: offset must be a timedelta strictly between -timedelta(hours=24) and timedelta(hours=24), not "
       "datetime.timedelta(microseconds=1)"},
      {"timezone(timedelta(hours=-24))",
       "ValueError: offset must be a timedelta strictly between -timedelta(hours=24) and timedelta(hours=24), not "
       "datetime.timedelta(days=-1)"},
      {"timezone(5)", "TypeError: timezone() argument 1 must be datetime.timedelta, not int"},
      {"timezone(None)", "TypeError: timezone() argument 1 must be datetime.timedelta, not None"},
      {"timezone(timedelta(0), 5)", "TypeError: timezone() argument 2 must be str, not int"},
      {"timezone()", "TypeError: timezone() missing required argument 'offset' (pos 1)"},
  };
  // By reference here too, so the stored cases are the ones changed.
  for (auto& c : cases) c.source = imports + c.source;
  expect_programs(cases);
}

}  // namespace
}  // namespace jeq::interp
