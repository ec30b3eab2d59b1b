// Programs run end to end against a host that knows no names and no
// functions: results, errors with their messages, and tracebacks.
#include <gtest/gtest.h>

#include <string>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::RunHarness;
using testing::RunOutcome;

// Each test hands source text to the interpreter and compares what comes back: "ok" plus the
// rendered result, or the error type with its message. Table tests pass source and expected text
// to expect_programs. Tests that need inputs, limits, frames or pauses configure a RunHarness
// first, since those settings apply to the run, and then read the fields of the RunOutcome. The
// value of a program is that of its last expression statement, so many sources end with a bare
// name or tuple that exposes the state under test.
TEST(RunStart, EmptyProgramAndInputs) {
  RunHarness h;
  EXPECT_EQ(h.run("").summary(), "ok None");

  // Giving the same name twice is an error and not an overwrite. The empty frame list shows that
  // the failure belongs to no line of the program.
  RunHarness two;
  two.input("a", TeskObject::integer(1)).input("a", TeskObject::integer(2));
  RunOutcome r = two.run("a");
  EXPECT_EQ(r.error_text(), "RuntimeError: too many inputs for namespace");
  EXPECT_TRUE(r.frames.empty());

  // A Repr carries only display text, which cannot be turned back into a value, so it is refused
  // as an input even though it has the same host-side type as the accepted ones.
  RunHarness repr;
  repr.input("a", TeskObject::repr("<x>"));
  r = repr.run("a");
  EXPECT_EQ(r.error_text(), "RuntimeError: invalid input type: 'Repr' is not a valid input value");

  // The program reads the names in the reverse of the order they were supplied, so a mix-up of
  // name and value would show. The accent checks that non-ASCII text survives the trip in and out.
  RunHarness inputs;
  inputs.input("a", TeskObject::integer(3)).input("b", TeskObject::string("héllo"));
  EXPECT_EQ(inputs.run("(b, a)").summary(), "ok ('héllo', 3)");
}

TEST(Names, ConstantsBuiltinsAndModuleDunders) {
  // 9223372036854775808 is 2**63, one more than a signed 64-bit integer holds, while its negation
  // just fits. Two such literals in separate statements are equal but not the same object. Two
  // reads of __annotations__ also yield different objects, and assigning to len shadows the
  // builtin.
  testing::expect_programs({
      {"9223372036854775808", "ok 9223372036854775808"},
      {"a = 9223372036854775808\nb = 9223372036854775808\na is b", "ok False"},
      {"-9223372036854775808", "ok -9223372036854775808"},
      {"__name__", "ok '__main__'"},
      {"__annotations__ is __annotations__", "ok False"},
      {"(__doc__, __debug__)", "ok (None, True)"},
      {"len = 5\nlen", "ok 5"},
      {"ValueError", "ok <class 'ValueError'>"},
  });
}

TEST(Displays, ListsTuplesDictsSets) {
  // Equal keys collapse: a set keeps the first of 1 and 1.0, and a dict keeps the first position
  // but the last value, so 'a' stays ahead of 'b' and ends as 3. Comprehensions must report
  // unhashable entries with the same text as displays.
  testing::expect_programs({
      {"(1, *[2, 3], 4)", "ok (1, 2, 3, 4)"},
      {"[*'ab']", "ok ['a', 'b']"},
      {"{1: 'a', 1: 'b'}", "ok {1: 'b'}"},
      {"{1, 1.0, 2}", "ok {1, 2}"},
      {"[*5]", "TypeError: Value after * must be an iterable, not int"},
      {"{**[1]}", "TypeError: 'list' object is not a mapping"},
      {"{**{'a': 1}, 'b': 2, **{'a': 3}}", "ok {'a': 3, 'b': 2}"},
      {"{*[1, 2], *'a'}", "ok {1, 2, 'a'}"},
      {"{[]: 1}", "TypeError: cannot use 'list' as a dict key (unhashable type: 'list')"},
      {"{[1]}", "TypeError: cannot use 'list' as a set element (unhashable type: 'list')"},
      {"{x: 1 for x in [[1]]}", "TypeError: cannot use 'list' as a dict key (unhashable type: 'list')"},
      {"{x for x in [1, [2]]}", "TypeError: cannot use 'list' as a set element (unhashable type: 'list')"},
      {"()", "ok ()"},
      {"(1,)", "ok (1,)"},
  });
}

// A display, star or ** entry that fails part way holds values not yet
// stored: the leak audit of the sanitizer build shows any left behind.
TEST(Displays, AFailurePartWayReleasesTheRest) {
  // The refused entry usually sits between others, as in the first row where [4] follows the key
  // [], so cleanup is exercised on both sides of the failure. Lists are used as the other values
  // because they live on the heap. The "ok" rows take similar paths to the end, where the same
  // values must be handed over exactly once.
  testing::expect_programs({
      {"{1: 'a', []: 'b', 3: [4]}", "TypeError: cannot use 'list' as a dict key (unhashable type: 'list')"},
      {"{1, [], (2, [3])}", "TypeError: cannot use 'list' as a set element (unhashable type: 'list')"},
      {"{*'ab', *[[1], 'c', [5]]}", "TypeError: cannot use 'list' as a set element (unhashable type: 'list')"},
      {"d = {'a': [1]}\n{**d, **5}", "TypeError: 'int' object is not a mapping"},
      {"def f(**k):\n    return k\nf(**{'a': 1}, **{'a': 2, 'b': [3]})",
       "TypeError: f() got multiple values for keyword argument 'a'"},
      {"def f(**k):\n    return k\nf(**{1: 2, 'x': [3]})", "TypeError: keywords must be strings"},
      {"def f(**k):\n    return k\nf(**{'x': [3]}, **[1])",
       "TypeError: f() argument after ** must be a mapping, not list"},
      {"def f(*a, **k):\n    return (a, k)\nf(*[1, [2]], *(3,), **{'x': [4]}, y=5)",
       "ok ((1, [2], 3), {'x': [4], 'y': 5})"},
      {"(*[1, [2]], *'ab')", "ok (1, [2], 'a', 'b')"},
      {"f'{1}{\"é\"}{[2]!r:>5}{3!a}{None}'", "ok '1é  [2]3None'"},
  });
}

// In-place operators: an update in place keeps the object, a refused one
// names the in-place operator.
TEST(Operators, InPlaceUpdatesAndRefusals) {
  // The alias taken before the operator proves identity: y or d must still be the same object
  // afterwards. Counter('aab') holds a=2 and b=1, so subtracting one 'a' leaves both at 1. A tuple
  // has no in-place form, yet its error must still say += and not +.
  testing::expect_programs({
      {"x = [[1]]\ny = x\nx += [[2], 3]\n(x, x is y)", "ok ([[1], [2], 3], True)"},
      {"x = [[1]]\nx += ([2], 3)", "TypeError: can only concatenate list (not \"tuple\") to list"},
      {"from collections import Counter\nc = Counter('aab')\nd = c\nc -= Counter('a')\n(c, d is c)",
       "ok ({'a': 1, 'b': 1}, True)"},
      {"x = 'a'\nx += 'b'\nx", "ok 'ab'"},
      {"x = (1,)\nx += [2]", "TypeError: unsupported operand type(s) for +=: 'tuple' and 'list'"},
  });
}

// Stores into a list the loop's inline store declines.
TEST(ItemStores, ListKeysPastTheInlineStore) {
  // False is an integer key here and means index 0, and -1 counts from the end, so both slots of
  // the list are replaced. 2**100 fails while it is converted to an index, before any comparison
  // with the length, which is why the message is not about the range.
  testing::expect_programs({
      {"l = [1, [2]]\nl[False] = [0]\nl[-1] = 9\nl", "ok [[0], 9]"},
      {"l = [1, 2]\nl[2**100] = 3", "IndexError: cannot fit 'int' into an index-sized integer"},
      {"l = [1, 2]\nl['a'] = [3]", "TypeError: list indices must be integers or slices, not str"},
  });
}

TEST(Iteration, LoopsAndComprehensions) {
  // The else branch of a loop runs when the items are used up and is skipped by break. A string
  // yields whole characters, so 'é' is one item although it takes two bytes, while bytes yield
  // integers. The and/or rows check that the deciding operand itself is the result, not a bool.
  testing::expect_programs({
      {"[c for c in 'héllo']", "ok ['h', 'é', 'l', 'l', 'o']"},
      {"[k for k in {'a': 1, 'b': 2}]", "ok ['a', 'b']"},
      {"[x for x in [0, 1, '', 'a'] if x]", "ok [1, 'a']"},
      {"[b for a in [[1, 2], [3]] for b in a]", "ok [1, 2, 3]"},
      {"{x: 1 for x in (1, 2)}", "ok {1: 1, 2: 1}"},
      {"{x for x in b'ab'}", "ok {97, 98}"},
      {"r = 0\nfor x in [1, 2]:\n    r = x\nelse:\n    r = 'else'\nr", "ok 'else'"},
      {"r = 0\nfor x in [1, 2]:\n    r = x\n    break\nelse:\n    r = 'else'\nr", "ok 1"},
      {"r = []\ni = True\nwhile i:\n    i = False\n    r = [i]\nr", "ok [False]"},
      {"for x in 5:\n    pass", "TypeError: 'int' object is not iterable"},
      {"1 and 2", "ok 2"},
      {"0 or ''", "ok ''"},
      {"[] or 0 or 3", "ok 3"},
  });
}

TEST(Unpacking, CountsAndErrors) {
  // A list of the wrong length is reported with its size ("got 3"), but a string that is too long
  // is reported without one. A starred target may take nothing, so a, *b, c needs two values at
  // least and leaves b as []. Iterating the dict yields its key 'x', a string of one character,
  // which is then too short for two names.
  testing::expect_programs({
      {"a, b = [1, 2, 3]", "ValueError: too many values to unpack (expected 2, got 3)"},
      {"a, b = 'abc'", "ValueError: too many values to unpack (expected 2)"},
      {"a, b = [1]", "ValueError: not enough values to unpack (expected 2, got 1)"},
      {"a, b = 5", "TypeError: cannot unpack non-iterable int object"},
      {"a, *b, c = [1]", "ValueError: not enough values to unpack (expected at least 2, got 1)"},
      {"a, *b, c = [1, 2]\n(a, b, c)", "ok (1, [], 2)"},
      {"a, *b, c = 'wxyz'\n(a, b, c)", "ok ('w', ['x', 'y'], 'z')"},
      {"a, (b, c) = 1, [2, 3]\n(a, b, c)", "ok (1, 2, 3)"},
      {"[(a, b) for a, b in {'x': 1}]", "ValueError: not enough values to unpack (expected 2, got 1)"},
  });
}

TEST(Operators, MachineComputed) {
  // Unary operators turn bools into integers: ~True is -1 - 1 = -2. The next two rows apply ~x =
  // -x - 1 just outside the signed 64-bit range, so they need arbitrary precision. Identity tells
  // 0.0 from -0.0 although the two compare equal.
  testing::expect_programs({
      {"(~True, -True, +True, ~False)", "ok (-2, -1, 1, -1)"},
      {"~9223372036854775808", "ok -9223372036854775809"},
      {"~-9223372036854775809", "ok 9223372036854775808"},
      {"-0.0", "ok -0.0"},
      {"0.0 is -0.0", "ok False"},
      {"not []", "ok True"},
      {"not 'a'", "ok False"},
      {"~1.5", "TypeError: bad operand type for unary ~: 'float'"},
      {"-'a'", "TypeError: bad operand type for unary -: 'str'"},
      {"+None", "TypeError: bad operand type for unary +: 'NoneType'"},
      {"1 @ 2", "NotImplementedError: matrix multiplication (@) is not supported"},
      {"x = [1]\ny = x\n(x is y, x is not [1])", "ok (True, True)"},
  });
}

TEST(Exceptions, RaiseAndMatch) {
  // Entries of an except tuple are checked as matching goes along, so the 3 turns a KeyError into
  // a TypeError, while an empty tuple matches nothing and lets the next clause try. SystemExit
  // passes "except Exception" because it derives directly from BaseException. A bare raise must
  // deliver the very same object, and break inside finally discards the exception in flight.
  testing::expect_programs({
      {"raise 42", "TypeError: exceptions must derive from BaseException"},
      {"raise", "RuntimeError: No active exception to reraise"},
      {"try:\n    raise KeyError('k')\nexcept (ValueError, 3):\n    pass",
       "TypeError: catching classes that do not inherit from BaseException is not allowed"},
      {"try:\n    raise KeyError('k')\nexcept ():\n    r = 1\nexcept KeyError:\n    r = 2\nr", "ok 2"},
      {"try:\n    raise KeyError\nexcept LookupError:\n    r = 'caught'\nr", "ok 'caught'"},
      {"try:\n    raise SystemExit\nexcept Exception:\n    r = 1", "SystemExit"},
      {"err = ValueError('x')\ntry:\n    raise err\nexcept ValueError as e:\n    r = e is err\nr", "ok True"},
      {"err = ValueError('x')\ntry:\n    try:\n        raise err\n    except ValueError:\n        raise\n"
       "except ValueError as e:\n    r = e is err\nr",
       "ok True"},
      {"for i in [1, 2]:\n    try:\n        raise ValueError\n    finally:\n        break\ni", "ok 1"},
      {"try:\n    x = 1\nfinally:\n    x = 2\nx", "ok 2"},
      {"try:\n    raise ValueError('a')\nexcept ValueError as e:\n    r = e\nr", "ok ValueError('a')"},
  });
}

TEST(Exceptions, UncaughtTracebackQuotesTheLine) {
  RunHarness h;
  RunOutcome r = h.run("x = 1\nraise ValueError('x')\n");
  EXPECT_EQ(r.error_text(), "ValueError: x");
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].filename, "test.py");
  // Module level has no frame name; the rendered text supplies <module> in its place.
  EXPECT_FALSE(r.frames[0].frame_name.has_value());
  // For a raise statement no caret row is drawn under the quoted line, as the full text below
  // confirms.
  EXPECT_TRUE(r.frames[0].hide_caret);
  EXPECT_EQ(r.traceback, "  File \"test.py\", line 2, in <module>\n    raise ValueError('x')\n");
}

TEST(Exceptions, CaughtAndReraisedStartsANewTraceback) {
  RunHarness h;
  RunOutcome r = h.run("try:\n    raise KeyError('k')\nexcept KeyError:\n    pass\nraise ValueError\n");
  EXPECT_EQ(r.error_text(), "ValueError");
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].start.line, 5u);
}

// An error that leaves a handler's body, or passes through a finally or
// with body or unmatched except clauses, keeps the frames it came through.
TEST(Exceptions, ReRaisedErrorsKeepTheFramesTheyCameThrough) {
  struct Case {
    const char* source;
    const char* frames;  // outermost first: name:line
  };
  const Case cases[] = {
      {"def f(e):\n    return e.nope\ntry:\n    int('x')\nexcept ValueError as e:\n    f(e)\n    y = 1\n",
       "<module>:6 f:2"},
      {"class C:\n    def __enter__(self):\n        return self\n    def __exit__(self, *a):\n        return False\n"
       "def g():\n    raise ValueError('g')\nwith C():\n    g()\n    y = 1\n",
       "<module>:9 g:7"},
      {"def g():\n    raise ValueError('v')\ntry:\n    g()\nfinally:\n    y = 1\n", "<module>:4 g:2"},
      {"def g():\n    return [][0]\ntry:\n    g()\nexcept ValueError:\n    pass\n", "<module>:4 g:2"},
      {"def f():\n    int('x')\ndef g():\n    try:\n        f()\n    except ValueError:\n        y = 1\n"
       "        raise\ng()\n",
       "<module>:9 g:5 f:2"},
      // Kept on an object that outlives its handler, the traceback is freed
      // with it (the harness audits the account).
      {"def g():\n    raise ValueError('v')\ntry:\n    g()\nexcept ValueError as e:\n    saved = e\n"
       "raise TypeError('t')\n",
       "<module>:7"},
  };
  for (const Case& c : cases) {
    // A new harness for every source keeps names, limits and frames of one case out of the next.
    RunHarness h;
    RunOutcome r = h.run(c.source);
    std::string frames;
    for (const StackFrame& f : r.frames) {
      if (!frames.empty()) frames += ' ';
      // The frame name is empty at module level, so the fallback gives those entries the same
      // name:line shape as the rest.
      frames += f.frame_name.value_or("<module>") + ":" + std::to_string(f.start.line);
    }
    EXPECT_EQ(frames, c.frames) << c.source;
  }
}

// Each bare re-raise from a called function adds the caller's entry to the
// traceback the exception keeps: the growth is charged to the run.
TEST(Exceptions, AKeptTracebackCountsAgainstTheMemoryLimit) {
  RunHarness h;
  // The time limit is set far above what the loop should need, so that memory is what runs out
  // first.
  h.memory_limit(100000).time_limit_ms(60000);
  // The program has no exit of its own: each pass re-raises the exception being handled and
  // catches it again. Only the charge for the growing traceback can stop it, and the inner except
  // clause does not match MemoryError.
  RunOutcome r = h.run(
      "def again():\n    raise\ntry:\n    1 / 0\nexcept ZeroDivisionError:\n    while True:\n        try:\n"
      "            again()\n        except ZeroDivisionError:\n            pass\n");
  EXPECT_EQ(r.type, "MemoryError") << r.error_text();
}

TEST(Exceptions, UnboundAfterExceptAsPausesForLookup) {
  RunHarness h;
  RunOutcome r = h.run("try:\n    raise ValueError\nexcept ValueError as e:\n    pass\ne");
  // Leaving the handler unbinds e, so the later read finds no value and asks the host. The host
  // does not know the name either, and only then does the NameError arise.
  ASSERT_EQ(r.pauses.size(), 1u);
  EXPECT_EQ(r.pauses[0].kind, "lookup");
  EXPECT_EQ(r.pauses[0].name, "e");
  EXPECT_EQ(r.error_text(), "NameError: name 'e' is not defined");
}

TEST(Assertions, Messages) {
  // With its quotes this literal is 132 bytes long, over the 120 that an operand may take in a
  // message.
  const std::string s = "'" + std::string(130, 'x') + "'";
  // A failing operand is shown by its repr, except for the literal False, which adds nothing. A
  // message comes first, with the operand text on the next line, and an empty message counts as
  // none.
  testing::expect_programs({
      {"assert False", "AssertionError"},
      {"x = 0\nassert x", "AssertionError: assert 0"},
      {"assert '', 'm'", "AssertionError: m\nassert ''"},
      {"assert 0, ''", "AssertionError: assert 0"},
      {"assert False, 'm'", "AssertionError: m"},
      {"x = 1\nassert x is None", "AssertionError: assert 1 is None"},
      {"x = 1\nassert x is not 1, 'no'", "AssertionError: no\nassert 1 is not 1"},
      {"assert [1]\nassert 1 is 1\n5", "ok 5"},
  });
  // A container far longer than the budget is cut to it.
  std::vector<TeskObject> items;
  // The elements all have seven digits, so each takes nine bytes with its separator and the point
  // of the cut can be computed by hand.
  for (int i = 0; i < 100000; ++i) items.push_back(TeskObject::integer(1000000 + i));
  RunHarness big;
  big.input("L", TeskObject::list(std::move(items)));
  RunOutcome b = big.run("assert L is None");
  ASSERT_TRUE(b.message.has_value());
  // The bracket and 13 elements take 1 + 13 * 9 = 118 bytes, leaving room for the two digits "10"
  // of the next element before the ellipsis.
  EXPECT_EQ(*b.message,
            "assert [1000000, 1000001, 1000002, 1000003, 1000004, 1000005, 1000006, 1000007, 1000008, "
            "1000009, 1000010, 1000011, 1000012, 10\xe2\x80\xa6 is None");

  RunHarness h;
  RunOutcome r = h.run("s = " + s + "\nassert s is None");
  // The opening quote and 119 letters fill the 120 bytes, so the closing quote is lost.
  EXPECT_EQ(*r.message, "assert '" + std::string(119, 'x') + "\xe2\x80\xa6 is None");
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_TRUE(r.frames[0].hide_caret);
}

// Repeats a piece of any length, which the fill constructor of std::string cannot do for 'é' or an
// escape of several bytes. A count of zero gives an empty string.
std::string times(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Each operand's repr is cut at 120 bytes, never inside a character, and
// marked with an ellipsis only when something was cut.
TEST(Assertions, OperandsCutAtTheByteBudget) {
  // The ellipsis is three bytes in UTF-8 and comes on top of the budget, so a cut operand can be
  // longer than 120 bytes.
  const std::string ell = "\xe2\x80\xa6";
  const std::string e_acute = "é";
  struct Cut {
    std::string source;
    std::string message;
  };
  // Several rows sit right at the edge. 118 letters and two quotes make 120 and stay whole, while
  // one more letter is cut. Ten elements of 1234567890 take 1 + 9 * 12 + 10 + 1 = 120; one extra
  // digit pushes out only the closing bracket. An escape may be split: 2 + 29 * 4 = 118 leaves
  // room for "\x". In the == row each side has its own budget.
  const std::vector<Cut> cases = {
      // 1 + 59 * 2 bytes; the 60th character would end one byte past the budget.
      {"s = 'é' * 100\nassert s is None", "assert '" + times(e_acute, 59) + ell + " is None"},
      {"assert 'x' * 118 is None", "assert '" + std::string(118, 'x') + "' is None"},
      {"assert 'x' * 119 is None", "assert '" + std::string(119, 'x') + ell + " is None"},
      {"assert b'\\xff' * 50 is None", "assert b'" + times("\\xff", 29) + "\\x" + ell + " is None"},
      {"assert ['abcd'] * 40 is None", "assert [" + times("'abcd', ", 14) + "'abcd'," + ell + " is None"},
      {"assert [1234567890] * 10 is None", "assert [" + times("1234567890, ", 9) + "1234567890] is None"},
      {"assert [12345678901] + [1234567890] * 9 is None",
       "assert [12345678901, " + times("1234567890, ", 8) + "1234567890" + ell + " is None"},
      {"assert {'k' * 200: 1} is None", "assert {'" + std::string(118, 'k') + ell + " is None"},
      {"assert 'x' * 200 == 'y' * 200",
       "assert '" + std::string(119, 'x') + ell + " == '" + std::string(119, 'y') + ell},
      {"assert ('é' * 3 + 'x' * 200, 1) is None",
       "assert ('" + times(e_acute, 3) + std::string(112, 'x') + ell + " is None"},
  };
  for (const Cut& c : cases) {
    RunHarness h;
    RunOutcome r = h.run(c.source);
    // Stops at a program that unexpectedly succeeds, because the message comparison below would
    // mean nothing.
    ASSERT_FALSE(r.ok) << c.source;
    EXPECT_EQ(r.error_text(), "AssertionError: " + c.message) << c.source;
  }
}

TEST(FStrings, ConversionsWithoutSpecs) {
  // A plain field uses the str form, but strings inside a list still show their quotes, as repr
  // does. The = form puts the expression text before the value.
  testing::expect_programs({
      {"x = 5\n(f'{x}', f'{\"ab\"!r}', f'{x=}', f'')", "ok ('5', \"'ab'\", 'x=5', '')"},
      {"f'{None}-{True}-{1.5}-{[1, \"a\"]}'", "ok \"None-True-1.5-[1, 'a']\""},
  });
}

TEST(FStrings, Specs) {
  // In the first two rows the spec is itself computed from a nested field, so its mistakes surface
  // as errors of the run. Widths count characters, not bytes: 'é' centered in 5 gets two stars on
  // either side. With = the padding goes between the sign and the digits.
  testing::expect_programs({
      {"x = 5\nf'{x:{\"q\"}}'", "ValueError: Unknown format code 'q' for object of type 'int'"},
      {"x = 5\nf'{x:{\".\"}}'", "ValueError: Format specifier missing precision"},
      {"x = 5\nf'{x:>4}|{x:<3}|{x:^5}|{x:04}|{x:+}'", "ok '   5|5  |  5  |0005|+5'"},
      {"f'{255:x}|{255:#X}|{5:b}|{1234567:,}|{-3:=5}'", "ok 'ff|0XFF|101|1,234,567|-   3'"},
      {"f'{\"ab\"!r:>6}|{\"abc\":.2}|{\"é\":*^5}'", "ok \"  'ab'|ab|**é**\""},
      {"f'{1.5:.3f}|{2.5:e}|{0.25:%}|{1.5}'", "ok '1.500|2.500000e+00|25.000000%|1.5'"},
      {"f'{\"a\":d}'", "ValueError: Unknown format code 'd' for object of type 'str'"},
      {"x = f'{1:>2000000}'\n1", "ok 1"},
  });
  RunHarness h;
  // The padded text alone is twice the limit. The except BaseException clause in the program must
  // not catch the error, which has to end the run.
  h.memory_limit(1000000);
  RunOutcome r = h.run("try:\n    f'{1:>2000000}'\nexcept BaseException:\n    r = 1");
  EXPECT_EQ(r.error_text(), "MemoryError: memory limit exceeded: 2000000 bytes > 1000000 bytes");
  // The padding alone is below the request check's threshold; the total
  // the run would hold is not.
  RunHarness small;
  small.memory_limit(50000);
  RunOutcome padded = small.run("x = f'{1:>100000}'\n1");
  EXPECT_EQ(padded.type, "MemoryError");
  // Only the end of the message is compared, since the total includes whatever else the run holds
  // at that moment.
  EXPECT_TRUE(padded.message && padded.message->ends_with(" bytes > 50000 bytes")) << padded.error_text();
}

TEST(Results, NestingBeyondTheRecursionLimitIsCut) {
  std::vector<TeskObject> items;
  // The 1500 elements only drive the loop: each pass wraps x in one more list.
  for (int i = 0; i < 1500; ++i) items.push_back(TeskObject::integer(i));
  RunHarness h;
  h.input("L", TeskObject::list(std::move(items)));
  RunOutcome r = h.run("x = []\nfor i in L:\n    x = [x]\nx");
  ASSERT_TRUE(r.ok) << r.error_text();
  EXPECT_NE(r.result.find("[<deeply nested>]"), std::string::npos);
  // Written out in full, the innermost empty list would show as [[]] inside its parent. Its
  // absence proves that the output stopped before reaching the bottom.
  EXPECT_EQ(r.result.find("[[]]"), std::string::npos);
}

TEST(Limits, TimeoutIsUncatchable) {
  RunHarness h;
  h.time_limit_ms(100);
  // If the handler could catch the timeout, the program would finish normally and the run would
  // report no error.
  RunOutcome r = h.run("r = 0\ntry:\n    while True:\n        pass\nexcept BaseException:\n    r = 1\n");
  EXPECT_EQ(r.type, "TimeoutError");
  ASSERT_TRUE(r.message.has_value());
  // The elapsed time differs from run to run, so only the text around it is checked.
  EXPECT_EQ(r.message->rfind("time limit exceeded: ", 0), 0u) << *r.message;
  EXPECT_TRUE(r.message->ends_with(" > 100ms")) << *r.message;
}

// The tightest loops, whose steps run fused with the instructions after
// them, still count every instruction for the periodic check: each ends at
// its time limit.
TEST(Limits, TightLoopsEndAtTheTimeLimit) {
  // None of these ends by itself in practical time: the first needs 10**15 steps and the others
  // sit in while True. They vary what is iterated (list, dict, string, tuple, zip, enumerate) and
  // where the variables live, as the fifth loops at module level and not in a function.
  const char* const programs[] = {
      "def f(n):\n    i = 0\n    while i < n:\n        i += 1\nf(10 ** 15)\n",
      "def f(xs):\n    while True:\n        for x in xs:\n            pass\nf(list(range(100000)))\n",
      "def f(xs):\n    best = None\n    while True:\n        for x in xs:\n            if best is None or x is not "
      "None:\n"
      "                best = x\nclass T:\n    pass\nf([T() for _ in range(1000)] * 100)\n",
      "def f(d, s):\n    while True:\n        for k in d:\n            pass\n        for c in s:\n            pass\n"
      "f(dict.fromkeys(range(1000)), 'ab' * 1000)\n",
      "xs = list(range(100000))\nwhile True:\n    for x in xs:\n        pass\n",
      "def f(ts):\n    n = 0\n    best = None\n    while True:\n        for t in ts:\n"
      "            if best is not None:\n                n += 1\n            best = t\nf(tuple(range(1000)))\n",
      "def f(xs):\n    while True:\n        for a, b in zip(xs, xs):\n            pass\n        for i, x in "
      "enumerate(xs):\n"
      "            pass\nf(list(range(100000)))\n",
  };
  for (const char* program : programs) {
    RunHarness h;
    h.time_limit_ms(200);
    RunOutcome r = h.run(program);
    EXPECT_EQ(r.type, "TimeoutError") << program;
    ASSERT_TRUE(r.message.has_value()) << program;
    EXPECT_TRUE(r.message->ends_with(" > 200ms")) << *r.message;
  }
}

TEST(Limits, TimeAlreadyUsedReplacesAPause) {
  RunHarness h;
  // The time already used counts toward the limit and exceeds it from the start. Reading the
  // unknown name would otherwise pause for a lookup, so an empty pause list shows that the limit
  // is checked before control goes to the host.
  h.time_limit_ms(100).time_used(Duration{1, 0});
  RunOutcome r = h.run("foo");
  EXPECT_TRUE(r.pauses.empty());
  EXPECT_EQ(r.type, "TimeoutError");
}

}  // namespace
}  // namespace jeq::interp
