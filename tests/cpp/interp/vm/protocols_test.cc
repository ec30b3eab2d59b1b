// Attributes, subscripts, slices, item stores and iteration, run end to end
// as whole programs: results and CPython's error texts.
#include <gtest/gtest.h>

#include <string>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;

// Feeds small Python programs, each written as a C++ string, to expect_programs and compares one
// line of text per program: "ok" followed by the value of its last expression, or the name of the
// exception that ended it and its message. Each case is a pair of source and expected text, so a
// new case needs no code of its own. Where a second argument is given, it is the memory limit in
// bytes for the programs of that list. One test uses a RunHarness directly instead, because the
// number of bytes in its message is left open.
constexpr const char* kCountdown =
    "class Countdown:\n"
    "    def __init__(self, n):\n"
    "        self.n = n\n"
    "    def __iter__(self):\n"
    "        return self\n"
    "    def __next__(self):\n"
    "        if self.n == 0:\n"
    "            raise StopIteration\n"
    "        self.n -= 1\n"
    "        return self.n\n";

// The constant ends in a newline, so `rest` starts as a new top-level statement. Countdown(n)
// gives n-1 down to 0, as Countdown(3) gives 2, 1, 0. It is its own iterator and uses itself up,
// so the programs build a new one for each use.
std::string countdown(const std::string& rest) { return kCountdown + rest; }

// Star targets, comprehensions, unpacking, displays and `in` all draw from the same pair of
// methods. `first, *rest = Countdown(4)` takes 3 and leaves [2, 1, 0]. `1 in Countdown(2)` is true
// at the first item, while `5 in Countdown(3)` has to run to StopIteration before it can answer
// False.
TEST(Iteration, InstancesIterateThroughIterAndNext) {
  // The wording depends on what asked for the iterator. A class without __iter__ gets one text
  // from unpacking, another from a starred list item and the plain "object is not iterable" from a
  // starred set item. With `__iter__ = None` the loop, the unpacking and the starred list item
  // share the plain text. An exception other than StopIteration, raised in __iter__ or __next__,
  // leaves the loop unchanged.
  expect_programs({
      {countdown("first, *rest = Countdown(4)\n([x * 10 for x in Countdown(3)], first, rest, 1 in Countdown(2))"),
       "ok ([20, 10, 0], 3, [2, 1, 0], True)"},
      {countdown("a, b = Countdown(2)\n(a, b, [*Countdown(2)], {*Countdown(3)} == {0, 1, 2}, 5 in Countdown(3))"),
       "ok (1, 0, [1, 0], True, False)"},
      {countdown("class C:\n    def __iter__(self):\n        return Countdown(2)\n[x for x in C()]"), "ok [1, 0]"},
      {"class C:\n    def __iter__(self):\n        return [1]\nfor x in C(): pass",
       "TypeError: iter() returned non-iterator of type 'list'"},
      {"class C:\n    def __iter__(self):\n        return self\nfor x in C(): pass",
       "TypeError: iter() returned non-iterator of type 'C'"},
      {"class C:\n    __iter__ = None\nfor x in C(): pass", "TypeError: 'C' object is not iterable"},
      {"class C:\n    __iter__ = None\na, b = C()", "TypeError: 'C' object is not iterable"},
      {"class C:\n    __iter__ = None\n[*C()]", "TypeError: 'C' object is not iterable"},
      {"class D:\n    pass\na, b = D()", "TypeError: cannot unpack non-iterable D object"},
      {"class D:\n    pass\n[*D()]", "TypeError: Value after * must be an iterable, not D"},
      {"class D:\n    pass\n{*D()}", "TypeError: 'D' object is not iterable"},
      {"for x in 5: pass", "TypeError: 'int' object is not iterable"},
      {"class C:\n    def __iter__(self):\n        return self\n    def __next__(self):\n        raise "
       "ValueError('v')\n"
       "for x in C(): pass",
       "ValueError: v"},
      {"class C:\n    def __iter__(self):\n        raise KeyError('k')\nfor x in C(): pass", "KeyError: k"},
  });
}

// A list loop looks at the current length on each step: from [1], item 1 appends 2, item 2 appends
// 3, and item 3 appends nothing, so the loop ends at [1, 2, 3]. A dict loop compares sizes: adding
// 'b' during the first pass makes the next step raise, but storing to keys that exist keeps the
// size and is allowed.
TEST(Iteration, ContainersAndTheirMutationChecks) {
  // Strings are walked by character and not by byte, also when a single 'é' follows 10000 ASCII
  // letters, and bytes give ints. The attribute name 'a' * 2 is built while the program runs, yet
  // `o.aa` has to find it, so a name must match by its text however it came about.
  expect_programs({
      {"l = [1]\nfor x in l:\n    if x < 3:\n        l += [x + 1]\nl", "ok [1, 2, 3]"},
      {"d = {'a': 1}\nfor k in d:\n    d['b'] = 2", "RuntimeError: dictionary changed size during iteration"},
      {"d = {'a': 1, 'b': 2}\nfor k in d:\n    d[k] = 0\nd", "ok {'a': 0, 'b': 0}"},
      {"[c for c in 'héllo']", "ok ['h', 'é', 'l', 'l', 'o']"},
      {"([b for b in b'ab'], [*(1, 2)], [*{'a': 1, 'b': 2}], [*'é1'])",
       "ok ([97, 98], [1, 2], ['a', 'b'], ['é', '1'])"},
      {"t = 'ab' * 5000\ns = t + 'é'\n([*t] == [c for c in t], [*s][-2:], [*t][9998:], [*t[1:]][:2])",
       "ok (True, ['b', 'é'], ['a', 'b'], ['b', 'a'])"},
      {"class C:\n    pass\no = C()\no.a = 1\nobject.__setattr__(o, 'a' * 2, 2)\no.__dict__ if False else (o.a, o.aa)",
       "ok (1, 2)"},
      {"a, b = [1]", "ValueError: not enough values to unpack (expected 2, got 1)"},
      {"a, b = [1, 2, 3]", "ValueError: too many values to unpack (expected 2, got 3)"},
  });
}

// The expected totals are 16 bytes for each item: 10000 items make 160000 and 26000 make 416000.
// The string being drained is not part of the number in the message. `except BaseException` does
// not stop the error, so the second program ends just as the first does.
TEST(Iteration, DrainsCheckTheMemoryLimitByItems) {
  // This __next__ never raises StopIteration, so nothing but the memory limit can end a drain of
  // it.
  constexpr const char* kEndless =
      "class C:\n    def __iter__(self):\n        return self\n    def __next__(self):\n        return 1\n";
  expect_programs(
      {
          {"x = 'a' * 10000\n[*x]", "MemoryError: memory limit exceeded: 160000 bytes > 100000 bytes"},
          {"x = 'a' * 10000\ntry:\n    [*x]\nexcept BaseException:\n    pass",
           "MemoryError: memory limit exceeded: 160000 bytes > 100000 bytes"},
      },
      100000);
  // Under 400000 bytes the 160000 of the first program fit and the list is built, while the 416000
  // of the second are refused.
  expect_programs({{"x = 'a' * 10000\ny = [*x]\n(y[0], y[-1], y[9999:])", "ok ('a', 'a', ['a'])"},
                   {"x = 'a' * 26000\n[*x]", "MemoryError: memory limit exceeded: 416000 bytes > 400000 bytes"}},
                  400000);
  // Without a hint the drain is stopped by the run's memory bound as its
  // vector grows (the account counts every block), uncatchably.
  for (const char* tail : {"[*C()]", "try:\n    [*C()]\nexcept BaseException:\n    pass"}) {
    // Each tail gets its own harness, so that what the first run used cannot count towards the
    // second.
    testing::RunHarness h;
    h.memory_limit(100000);
    const auto r = h.run(std::string(kEndless) + tail);
    EXPECT_EQ(r.type, "MemoryError") << tail;
    // The message is optional and has to be tested before it is read. Only its start and the limit
    // at its end are fixed, as the total depends on how the vector grew.
    EXPECT_TRUE(r.message && r.message->starts_with("memory limit exceeded: ") &&
                r.message->ends_with(" bytes > 100000 bytes"))
        << r.error_text();
  }
}

// A list, tuple or range iterator is drained in runs between the vector's
// growths: the growth refused by the account, and the items it leaves the
// iterator, are those of the step by step drain.
TEST(Iteration, SequenceDrainsGrowAsTheStepByStepDrain) {
  // drain would return the message as a string if the error could be caught. The program that
  // calls it is expected to end with the MemoryError itself, which shows that this handler is
  // passed over too.
  const std::string rest =
      "def drain(it):\n"
      "    try:\n"
      "        return len(list(it))\n"
      "    except MemoryError as e:\n"
      "        return str(e)\n";
  // 131072 slots of 16 bytes are 2097152 bytes, so the refused total of 2097328 lies 176 above
  // that. The 80000 items would need only 1280000, which means the limit applies to the capacity
  // asked for and not to the number of items.
  expect_programs({{"list(iter(range(80000)))", "MemoryError: memory limit exceeded: 2097328 bytes > 2000000 bytes"}},
                  2000000);
  // The 9000 items come to 144000 bytes, well below the limit. It is the space taken while the
  // vector grows, together with what is already held, that goes over it.
  expect_programs({{"t = tuple(range(9000))\nsorted(iter(t))",
                    "MemoryError: memory limit exceeded: 360224 bytes > 300000 bytes"}},
                  300000);
  // The drain of 80000 items that 2000000 bytes refused passes here, since its 2097328 are within
  // 2300000.
  expect_programs({{"len(list(iter(range(80000))))", "ok 80000"},
                   {rest + "a = list(range(70000))\nit = iter(a)\nnext(it)\n(drain(it), next(it, 'end'))",
                    "MemoryError: memory limit exceeded: 3146608 bytes > 2300000 bytes"}},
                  2300000);
}

// In the first program the store to l[-1] comes before the slice l[0:2], which still gives [1, 2]
// because it ends short of the changed item. t[::-2] takes positions 2 and 0, giving (3, 1). An
// empty tuple slice must be the one shared empty tuple, as `t[3:] is ()` requires.
TEST(Subscripts, ReadsOfSequencesAndDicts) {
  // True counts as position 1, and -1 is the last item. An int too large for an index, such as
  // 2**70, has its own IndexError text and is not reported as out of range. Dict keys match by
  // equality across number types, so the key 1.0 is found by 1, and the last case joins 'x' and
  // 'y'.
  expect_programs({
      {"s = 'héllo'\nl = [1, 2, 3]\nl[-1] = 9\nd = {}\nd['k'] = l[0:2]\nt = (1, 2, 3)\n"
       "(s[1], s[::-1], s[1:3], l, d, t[::-2], t[3:] is (), b'abc'[1], ValueError('m').args)",
       "ok ('é', 'olléh', 'él', [1, 2, 9], {'k': [1, 2]}, (3, 1), True, 98, ('m',))"},
      {"('abc'[-1], 'abc'[0], b'ab'[True], [10, 20][True], [10, 20][-2], (1, 2)[-1])", "ok ('c', 'a', 98, 20, 10, 2)"},
      {"'abc'[3]", "IndexError: string index out of range"},
      {"'abc'[-4]", "IndexError: string index out of range"},
      {"b'ab'[2]", "IndexError: index out of range"},
      {"[1, 2][5]", "IndexError: list index out of range"},
      {"[10, 20][-3]", "IndexError: list index out of range"},
      {"(1,)[1]", "IndexError: tuple index out of range"},
      {"[10, 20][2**70]", "IndexError: cannot fit 'int' into an index-sized integer"},
      {"[1]['a']", "TypeError: list indices must be integers, not 'str'"},
      {"(1,)[1.0]", "TypeError: tuple indices must be integers, not 'float'"},
      {"'a'[None]", "TypeError: str indices must be integers, not 'NoneType'"},
      {"x = 5\nx[0]", "TypeError: 'int' object is not subscriptable"},
      {"x = None\nx[0]", "TypeError: 'NoneType' object is not subscriptable"},
      {"class C:\n    pass\nC[0]", "TypeError: 'type' object is not subscriptable"},
      {"list[0]", "TypeError: 'type' object is not subscriptable"},
      {"class C:\n    def __getitem__(self, k):\n        return 1\nC()[0]",
       "TypeError: 'C' object is not subscriptable"},
      {"{}['a']", "KeyError: a"},
      {"{1: 2}[[]]", "TypeError: cannot use 'list' as a dict key (unhashable type: 'list')"},
      {"{(1, 2): 'x', 1.0: 'y'}[(1, 2)] + {1.0: 'y'}[1]", "ok 'xy'"},
  });
}

// An object whose __index__ gives 1 works as a position and as either bound of a slice:
// 'abc'[I():] is 'bc' and [1, 2, 3][:I()] is [1]. A result that is not an int is a TypeError
// naming the type returned, and an exception raised inside __index__ comes out as it is.
TEST(Subscripts, IndexDunderSelectsPositions) {
  expect_programs({
      {"class I:\n    def __index__(self):\n        return 1\n"
       "([10, 20][I()], (1, 2)[I()], 'ab'[I()], b'ab'[I()], 'abc'[I():], [1, 2, 3][:I()])",
       "ok (20, 2, 'b', 98, 'bc', [1])"},
      {"class I:\n    def __index__(self):\n        return 'a'\n[10, 20][I()]",
       "TypeError: __index__ returned non-int (type str)"},
      {"class I:\n    def __index__(self):\n        raise ValueError('no')\n[10, 20][I()]", "ValueError: no"},
  });
}

// Bounds are clamped to the sequence, so a slice past the end is empty and 'abc'[:2**100] is the
// whole string. 'hello'[4:1:-1] takes positions 4, 3 and 2, giving 'oll'. With a negative step, a
// start far below zero clamps to before the first item, so the last case selects nothing.
TEST(Slices, OfEveryKind) {
  // l[:] is a shallow copy: a new list, equal to the old one, that holds the same inner list. A
  // step of zero is refused, since the walk would never move on.
  expect_programs({
      {"('hello'[1:4], 'hello'[::-1], 'hello'[4:1:-1], 'hello'[10:], 'hello'[-1:], 'aéb'[1:2], 'héllo'[::2])",
       "ok ('ell', 'olleh', 'oll', '', 'o', 'é', 'hlo')"},
      {"(b'abc'[::2], b'abc'[5:], [1, 2, 3][::-2], [1, 2, 3][5:9], (1, 2, 3)[1:], 'abc'[:2**100], 'abc'[True:])",
       "ok (b'ac', b'', [3, 1], [], (2, 3), 'abc', 'bc')"},
      {"l = [[1]]\nm = l[:]\n(m == l, m is l, m[0] is l[0])", "ok (True, False, True)"},
      {"'abc'[::0]", "ValueError: slice step cannot be zero"},
      {"[1][::0]", "ValueError: slice step cannot be zero"},
      {"'abc'[1.5:]", "TypeError: slice indices must be integers or None or have an __index__ method"},
      {"x = [1, 2, 3]\nx[-2**100:2**100:-2**100]", "ok []"},
  });
}

// In the first program True stores at position 1 and -3 at position 0, so [1, 2, 3] becomes [7, 0,
// 3]. On a list of three, 3 and -4 are the nearest positions out of range on either side.
TEST(ItemStores, ListsDictsAndRefusals) {
  // An unhashable key must be refused before the dict changes, which `d == {}` checks after the
  // error is caught. Storing to a key that exists replaces its value and keeps its place in the
  // order.
  expect_programs({
      {"l = [1, 2, 3]\nl[True] = 0\nl[-3] = 7\nl", "ok [7, 0, 3]"},
      {"l = [1, 2, 3]\nl[3] = 0", "IndexError: list assignment index out of range"},
      {"l = [1, 2, 3]\nl[-4] = 0", "IndexError: list assignment index out of range"},
      {"l = [1, 2, 3]\nl[2**70] = 0", "IndexError: cannot fit 'int' into an index-sized integer"},
      {"l = [1, 2, 3]\nl[0:1] = [5]", "TypeError: list indices must be integers or slices, not slice"},
      {"l = [1, 2, 3]\nl['a'] = 0", "TypeError: list indices must be integers or slices, not str"},
      {"s = 'abc'\ns[0] = 'x'", "TypeError: 'str' object does not support item assignment"},
      {"t = (1,)\nt[0] = 2", "TypeError: 'tuple' object does not support item assignment"},
      {"x = 5\nx[0] = 2", "TypeError: 'int' object does not support item assignment"},
      {"class C:\n    pass\nC[0] = 1", "TypeError: 'type' object does not support item assignment"},
      {"class C:\n    def __setitem__(self, k, v):\n        pass\nC()[0] = 1",
       "TypeError: 'C' object does not support item assignment"},
      {"d = {}\ntry:\n    d[[]] = 1\nexcept TypeError as e:\n    r = e.args\n(r, d == {})",
       "ok ((\"cannot use 'list' as a dict key (unhashable type: 'list')\",), True)"},
      {"d = {1: 'a'}\nd[1.0] = 'b'\nd", "ok {1.0: 'b'}"},
      {"d = {'a': 1, 'b': 2}\nd['a'] = 3\nd", "ok {'a': 3, 'b': 2}"},
  });
}

// A value stored on a class is read through its instances as well, so C.x = 4 gives 4 from both.
// object.__setattr__ can be held in a variable and then takes the object as its first argument.
TEST(Attributes, ReadsAndStores) {
  // The object is not counted among the arguments of object.__setattr__: a call with only the
  // object reports 0 of 2, and a call with nothing at all reports the missing object instead.
  expect_programs({
      {"(KeyError().args, ValueError('m').args, ValueError().args)", "ok ((), ('m',), ())"},
      {"ValueError('m').nope", "AttributeError: 'ValueError' object has no attribute 'nope'"},
      {"x = 10**30\nx.bit_length()", "AttributeError: 'int' object has no attribute 'bit_length'"},
      {"[].x = 1", "AttributeError: 'list' object has no attribute 'x' and no __dict__ for setting new attributes"},
      {"(1).x = 1", "AttributeError: 'int' object has no attribute 'x' and no __dict__ for setting new attributes"},
      {"def f(): pass\nf.x = 1",
       "AttributeError: 'function' object has no attribute 'x' and no __dict__ for setting new attributes"},
      {"(int.__name__, ValueError.__name__ if False else 0)", "ok ('int', 0)"},
      {"'a'.upper", "AttributeError: 'str' object has no attribute 'upper'"},
      {"class C:\n    pass\no = C()\nobject.__setattr__(o, 'x', 2)\nf = object.__setattr__\nf(o, 'y', 3)\n(o.x, o.y)",
       "ok (2, 3)"},
      {"class C:\n    pass\nobject.__setattr__(C())", "TypeError: __setattr__ expected 2 arguments, got 0"},
      {"object.__setattr__()", "TypeError: descriptor '__setattr__' of 'object' object needs an argument"},
      {"class C:\n    pass\nobject.__setattr__(C(), 5, 1)", "TypeError: attribute name must be string, not 'int'"},
      {"object.__setattr__(5, 'x', 1)",
       "AttributeError: 'int' object has no attribute 'x' and no __dict__ for setting new attributes"},
      {"class C:\n    pass\nobject.__setattr__(C(), 'x', 1, k=2)",
       "TypeError: wrapper __setattr__() takes no keyword arguments"},
      {"class C:\n    pass\nC.x = 4\n(C.x, C().x)", "ok (4, 4)"},
  });
}

// The data a json.JSONDecodeError or a Unicode error carries reads as
// attributes, each a new value of CPython's type; it cannot be set.
TEST(Attributes, ExceptionsShowTheirErrorData) {
  const std::string json_error = "import json\ntry:\n    json.loads('[1,')\nexcept ValueError as e:\n    r = e\n";
  // The doubled backslash leaves the escape for Python to read. The byte ff is at offset 2 and
  // cannot start a UTF-8 character; the end is exclusive, so the range is 2 to 3.
  const std::string decode_error = "try:\n    b'ab\\xff'.decode()\nexcept ValueError as e:\n    r = e\n";
  // The two characters ASCII lacks are neighbours and are reported as one range, 1 to 3, with the
  // '!' after them left out.
  const std::string encode_error = "try:\n    'a\\xe9\\u20ac!'.encode('ascii')\nexcept ValueError as e:\n    r = e\n";
  expect_programs({
      {json_error + "(r.msg, r.pos, r.lineno, r.colno, r.doc)", "ok ('Expecting value', 3, 1, 4, '[1,')"},
      {"import json\ntry:\n    json.loads('{\"a\": 1,\\n  \"b\" 2}')\nexcept ValueError as e:\n"
       "    r = (e.msg, e.pos, e.lineno, e.colno)\nr",
       "ok (\"Expecting ':' delimiter\", 15, 2, 7)"},
      {decode_error + "(r.encoding, r.object, r.start, r.end, r.reason)",
       "ok ('utf-8', b'ab\\xff', 2, 3, 'invalid start byte')"},
      {encode_error + "(r.encoding, r.object, r.start, r.end, r.reason)",
       "ok ('ascii', 'aé€!', 1, 3, 'ordinal not in range(128)')"},
      {json_error + "(r.msg is r.msg, type(r.pos), r.args)",
       "ok (False, <class 'int'>, ('Expecting value: line 1 column 4 (char 3)',))"},
      // Only the kind's own data: the other kind's names and plain
      // exceptions answer as before.
      {json_error + "r.reason", "AttributeError: 'json.JSONDecodeError' object has no attribute 'reason'"},
      // A document above 64 KiB is not kept with the error.
      {"import json\ntry:\n    json.loads(' ' * 70000 + ',')\nexcept ValueError as e:\n    r = e\nr.doc",
       "AttributeError: 'json.JSONDecodeError' object has no attribute 'doc'"},
      {decode_error + "r.msg", "AttributeError: 'UnicodeDecodeError' object has no attribute 'msg'"},
      {"ValueError('m').msg", "AttributeError: 'ValueError' object has no attribute 'msg'"},
      {"UnicodeDecodeError('m').start", "AttributeError: 'UnicodeDecodeError' object has no attribute 'start'"},
      {decode_error + "r.start = 0",
       "AttributeError: 'UnicodeDecodeError' object has no attribute 'start' and no __dict__ for setting new "
       "attributes"},
  });
}

}  // namespace
}  // namespace jeq::interp
