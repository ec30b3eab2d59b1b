// Whole programs: f-string fields, conversions and specs, reprs of what a
// program builds (user classes and functions included), the digit limit,
// and the memory checks of formatting.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;
using testing::RunHarness;
using testing::RunOutcome;

const std::string kDigitLimit =
    "ValueError: Exceeds the limit (4300 digits) for integer string conversion; use "
    "sys.set_int_max_str_digits() to increase the limit";

TEST(TextPrograms, NumberSpecs) {
  expect_programs({
      {"f\"{1234567:,d} {1234:010,} {1234:08,} {0xdeadbeef:#012_x} {-1234.5:=+12,.1f} {1234.5:,.2f}\"",
       "ok '1,234,567 00,001,234 0,001,234 0x0_dead_beef -    1,234.5 1,234.50'"},
      {"f\"{2.5:.0f} {3.5:.0f} {0.125:.2f} {1e16} {1e16:#} {0.5:#.0%} {1.0:#.0f} {123.0:.3} {1.0:.3} {0.0:.1} "
       "{100.0:#.2g} {1234567.0:g} {-0.0:zf} {-0.0:+zf}\"",
       "ok '2 4 0.12 1e+16 1.e+16 50.% 1. 1.23e+02 1.0 0e+00 1.0e+02 1.23457e+06 0.000000 +0.000000'"},
      {"f\"{65:^5c}/{65:05c}/{-255:#x}/{2**70:e}/{-2**63:d}/{True:>5}/{'ab':^7}/{'ab':05}/{True}\"",
       "ok '  A  /0000A/-0xff/1.180592e+21/-9223372036854775808/    1/  ab   /ab000/True'"},
      {"f\"{0.1:.60f}\"", "ok '0.100000000000000005551115123125782702118158340454101562500000'"},
      {"f\"{1.2345678:.6_f} {1234567.891:,.2f} {1e309:010,} {None:>6}\"",
       "ok '1.234_568 1,234,567.89 0000000inf   None'"},
  });
}

TEST(TextPrograms, ConversionsAndDynamicSpecs) {
  expect_programs({
      {"v = 3.14159\nw = 10\np = 3\nf\"{v!r:>{w}.{p}}/{'abc'!r:*^11}\"", "ok \"       3.1/***'abc'***\""},
      {"f\"{'\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80'!a}\"", "ok \"'\\\\xe9\\\\u20ac\\\\U0001f600'\""},
      {"f\"{'x'!a:>5}|{1.5!s:<4}|{[1]!r:^5}\"", "ok \"  'x'|1.5 | [1] \""},
      {"s = ''\nf\"{1.5:{s}}|{'a'!r:{s}}\"", "ok \"1.5|'a'\""},
      {"s = 'zf'\nf\"{-0.0:{s}}\"", "ok '0.000000'"},
      {"s = '._'\nf\"{1.5:{s}}\"", "ok '1.5'"},
      {"f\"{'ab'!r:=5}\"", "ValueError: '=' alignment not allowed in string format specifier"},
      {"f\"{1!r:d}\"", "ValueError: Unknown format code 'd' for object of type 'str'"},
  });
}

TEST(TextPrograms, SpecErrors) {
  expect_programs({
      {"s = 'q'\nf\"{1:{s}}\"", "ValueError: Unknown format code 'q' for object of type 'int'"},
      {"s = 'dd'\nf\"{1:{s}}\"", "ValueError: Invalid format specifier 'dd' for object of type 'int'"},
      {"s = ',_'\nf\"{1:{s}}\"", "ValueError: Cannot specify both ',' and '_'."},
      {"s = '.'\nf\"{1:{s}}\"", "ValueError: Format specifier missing precision"},
      {"s = '99999999999999999999'\nf\"{1.5:{s}}\"",
       "ValueError: Invalid format specifier '99999999999999999999': width or precision overflows usize for object of "
       "type 'float'"},
      {"f\"{True:.2}\"", "ValueError: Precision not allowed in integer format specifier"},
      {"f\"{'a':=5}\"", "ValueError: '=' alignment not allowed in string format specifier"},
      {"f\"{1.5:d}\"", "ValueError: Unknown format code 'd' for object of type 'float'"},
      {"f\"{2**1100:f}\"", "OverflowError: int too large to convert to float"},
      {"f\"{2**70:c}\"", "OverflowError: Python int too large to convert to C long"},
      {"f\"{55296:c}\"", "ValueError: Invalid Unicode code point"},
      {"f\"{1114112:c}\"", "OverflowError: %c arg not in range(0x110000)"},
      {"f\"{1:,x}\"", "ValueError: Cannot specify ',' with 'x'."},
      {"f\"{None:d}\"", "ValueError: Unknown format code 'd' for object of type 'NoneType'"},
  });
}

TEST(TextPrograms, CyclesAndStr) {
  expect_programs({
      {"x = [1, 'a', (2,), {'k': [None, True]}, {3}, 2.5, b'b']\nx += [x]\nf\"{x!r}\"",
       "ok \"[1, 'a', (2,), {'k': [None, True]}, {3}, 2.5, b'b', [...]]\""},
      {"x = [1]\nx += [x]\n(f\"{x!r}\", f\"{x}\")", "ok ('[1, [...]]', '[1, [...]]')"},
      {"L = []\nx = (L,)\nL += [x]\nf\"{x!r}\"", "ok '([(...)],)'"},
      {"a = [1]\nx = [a, a]\nf\"{x}\"", "ok '[[1], [1]]'"},
      {"f\"{KeyError('k')} {ValueError('x')} {ValueError('x')!r} {KeyError()!r} {b'a'}\"",
       "ok \"'k' x ValueError('x') KeyError() b'a'\""},
      {"f\"{ValueError()}\"", "ok ''"},
      {"f\"{len!r} {int!r} {ValueError!r}\"", "ok \"<built-in function len> <class 'int'> <class 'ValueError'>\""},
      {"f\"{[1.5, -0.0, 1e-05, 1e300 * 1e300]}\"", "ok '[1.5, -0.0, 1e-05, inf]'"},
  });
}

TEST(TextPrograms, DigitLimit) {
  RunHarness h;
  RunOutcome nines = h.run("f\"{10**4300 - 1}\"");
  ASSERT_TRUE(nines.ok) << nines.error_text();
  EXPECT_EQ(nines.result, "'" + std::string(4300, '9') + "'");
  RunOutcome negative = h.run("f\"{-(10**4300 - 1)}\"");
  ASSERT_TRUE(negative.ok) << negative.error_text();
  EXPECT_EQ(negative.result.size(), 4303u);
  expect_programs({
      {"f\"{10**4300}\"", kDigitLimit},
      {"f\"{10**4300:d}\"", kDigitLimit},
      {"f\"{-10**4300!r}\"", kDigitLimit},
      {"f\"{0x" + std::string(5000, 'f') + "!r}\"", kDigitLimit},
      {"f\"{[10**4300]}\"", kDigitLimit},
  });
}

TEST(TextPrograms, FormattingMemory) {
  RunHarness radix;
  radix.memory_limit(100000);
  EXPECT_EQ(radix.run("x = 1 << 400000\nf\"{x:x}\"").error_text(),
            "MemoryError: memory limit exceeded: 100002 bytes > 100000 bytes");
  RunHarness unlimited;
  RunOutcome wide = unlimited.run("x = f\"{1:>200000}\"\n1");
  EXPECT_EQ(wide.summary(), "ok 1");
  EXPECT_EQ(unlimited.run("f\"{1:>2000000000}\"").error_text(),
            "MemoryError: memory limit exceeded: 2000000000 bytes > 1073741824 bytes");
  EXPECT_EQ(unlimited.run("x = 'a' * 100\nf\"{x!r:>2000000000}\"").error_text(),
            "MemoryError: memory limit exceeded: 2000000000 bytes > 1073741824 bytes");
}

// An f-string whose joined parts would pass the run's bound is refused
// before the text is built.
TEST(TextPrograms, JoinedFieldsCountAgainstTheBound) {
  RunHarness h;
  h.memory_limit(400000);
  RunOutcome r = h.run("x = 'a' * 150000\nf\"{x}{x}{x}\"");
  EXPECT_EQ(r.type, "MemoryError");
}

// A width below the size the run's limit is compared with still counts
// against what the account has left: with the text already held it no
// longer fits, with room to spare it does.
TEST(TextPrograms, SmallWidthsCountAgainstTheAccountsRoom) {
  const char* program = "x = 'a' * 160000\ny = f\"{1:>50000}|{x:>10}\"\nlen(y)";
  RunHarness tight;
  tight.memory_limit(200000);
  EXPECT_EQ(tight.run(program).error_text(), "MemoryError: memory limit exceeded: 210288 bytes > 200000 bytes");
  RunHarness roomy;
  roomy.memory_limit(1000000);
  EXPECT_EQ(roomy.run(program).summary(), "ok 210001");
}

// A converted field's str goes before the field's result is placed: the two
// never count together against the bound.
TEST(TextPrograms, ConvertedFieldGoesBeforeItsResultIsPlaced) {
  // The list's repr takes some 56000 bytes and the field's result 30000;
  // both held with the list would pass 80000 bytes.
  RunHarness h;
  h.memory_limit(80000);
  EXPECT_EQ(h.run("keep = ['abc' * 30] * 600\ns = f\"{keep!r:.30000}\"\nlen(s)").summary(), "ok 30000");
}

// The str methods reached from their call sites: heap and interned
// receivers at one site, a site that sees lists too, and refused calls whose
// heap arguments must still be released (every run's heap is audited).
TEST(TextPrograms, StrMethodCallSites) {
  expect_programs({
      {"r = []\nfor s in ['a-b', 'x', '', 'c-d-']:\n    r.append((s.split('-'), s.upper(), s.rfind('-'), "
       "s.replace('-', '+', 1)))\nr",
       "ok [(['a', 'b'], 'A-B', 1, 'a+b'), (['x'], 'X', -1, 'x'), ([''], '', -1, ''), (['c', 'd', ''], 'C-D-', 3, "
       "'c+d-')]"},
      {"r = []\nfor x in ['aba', ['a', 'b', 'a'], 'a', ('a',)]:\n    r.append(x.count('a'))\nr", "ok [2, 2, 1, 1]"},
      {"r = []\nfor i in range(3):\n    try:\n        'ab'.split([i] * 40)\n    except TypeError as e:\n"
       "        r.append(str(e))\nr",
       "ok ['expected str', 'expected str', 'expected str']"},
      {"x = [1] * 10\n'a'.upper(x)", "TypeError: str.upper() takes no arguments (1 given)"},
      {"x = 'q' * 40\n'a b'.rsplit(x, x)", "TypeError: 'str' object cannot be interpreted as an integer"},
      {"'-'.join(['a', 'b', 3])", "TypeError: sequence item 2: expected str instance, int found"},
      {"'-'.join(['a', b'b'])", "TypeError: sequence item 1: expected str instance, bytes found"},
  });
}

// Large joins, splits and f-strings end at the run's limits as before: the
// time limit inside a join of an endless iterator, the memory limit before
// a joined text or a split's pieces are made.
TEST(TextPrograms, LargeTextsMeetTheLimits) {
  for (const char* endless : {"import itertools\n'-'.join(itertools.repeat('ab'))", "''.join(iter(str, 'x'))",
                              "import itertools\nfor _ in itertools.repeat(1):\n    s = f'{\"ab\":>8}'.split('b')",
                              "import re\nt = 'ab' * 1000000\nwhile True:\n    re.split('b', t)"}) {
    RunHarness timed;
    timed.time_limit_ms(100);
    EXPECT_EQ(timed.run(endless).type, "TimeoutError") << endless;
  }
  RunHarness tight;
  tight.memory_limit(2000000);
  EXPECT_EQ(tight.run("parts = ['x' * 1000] * 3000\n'-'.join(parts)").error_text(),
            "MemoryError: memory limit exceeded: 2048000 bytes > 2000000 bytes");
  EXPECT_EQ(tight.run("s = 'a,' * 400000\nx = s.split(',')").type, "MemoryError");
  EXPECT_EQ(tight.run("c = 'x' * 600000\nf'{c}{c}{c}{c}'").error_text(),
            "MemoryError: memory limit exceeded: 2400000 bytes > 2000000 bytes");
}

// A deep nesting renders to the recursion limit, then shows its marker.
TEST(TextPrograms, NestingStopsAtTheRecursionLimit) {
  RunHarness h;
  RunOutcome r = h.run("x = []\ni = 0\nwhile i < 1500:\n    x = [x]\n    i += 1\nf\"{x!r}\"");
  ASSERT_TRUE(r.ok) << r.error_text();
  const std::string expected = "'" + std::string(1000, '[') + "..." + std::string(1000, ']') + "'";
  EXPECT_EQ(r.result, expected);
  // Three containers a level: list, dict and tuple writers share the budget.
  RunOutcome mixed = h.run("x = []\ni = 0\nwhile i < 1500:\n    x = [{1: (x,)}]\n    i += 1\nf\"{x!r}\"");
  ASSERT_TRUE(mixed.ok) << mixed.error_text();
  EXPECT_EQ(mixed.result.substr(1, 12), "[{1: ([{1: (");
  EXPECT_NE(mixed.result.find("([{...}],)"), std::string::npos);
}

// An assertion's operand is cut at the byte budget; a cycle shows its marker.
TEST(TextPrograms, AssertionOperands) {
  expect_programs({
      {"x = [1]\nx += [x]\nassert x is None", "AssertionError: assert [1, [...]] is None"},
      {"x = {'a': (1, 2.5)}\nassert x == 3, 'no'", "AssertionError: no\nassert {'a': (1, 2.5)} == 3"},
      {"assert 10**4300 is None", "AssertionError"},
  });
}

TEST(TextPrograms, ClassesAndTheirReprs) {
  expect_programs({
      {"class A:\n    def __repr__(self):\n        return 'A!'\nclass B:\n    pass\nf\"{[A(), A()]!r} {A()} {B}\"",
       "ok \"[A!, A!] A! <class 'B'>\""},
      {"class A:\n    def __repr__(self):\n        return 5\nf'{A()!r}'",
       "TypeError: __repr__ returned non-string (type int)"},
      {"class A:\n    def __str__(self):\n        return 5\nf'{A()}'",
       "TypeError: __str__ returned non-string (type int)"},
      {"class A:\n    def __repr__(self):\n        return 'r'\nf'{A()}'", "ok 'r'"},
      {"class A:\n    def __str__(self):\n        return 's'\n    def __repr__(self):\n        return 'r'\n"
       "a = A()\nf'{a} {a!r} {[a]}'",
       "ok 's r [r]'"},
      {"class A:\n    def __repr__(self):\n        raise ValueError('boom')\ntry:\n    f'{[1, [A()]]!r}'\n"
       "except ValueError as e:\n    r = f'{e}'\nr",
       "ok 'boom'"},
  });
  // After a __repr__ raised deep inside a rendering, the whole nesting
  // budget is there again.
  RunHarness deep;
  RunOutcome after = deep.run(
      "class A:\n    def __repr__(self):\n        raise ValueError('x')\nx = [1, [A(), 2], {3: (A(),)}]\n"
      "try:\n    f'{x!r}'\nexcept ValueError:\n    pass\ny = []\ni = 0\nwhile i < 1500:\n    y = [y]\n    i += 1\n"
      "f'{y!r}'");
  ASSERT_TRUE(after.ok) << after.error_text();
  EXPECT_EQ(after.result, "'" + std::string(1000, '[') + "..." + std::string(1000, ']') + "'");
  RunHarness h;
  RunOutcome plain = h.run("class A:\n    pass\nf'{A()!r}'");
  ASSERT_TRUE(plain.ok) << plain.error_text();
  EXPECT_TRUE(std::regex_match(plain.result, std::regex("'<A object at 0x[0-9a-f]+>'"))) << plain.result;
}

// An assertion operand whose __repr__ raises: before the budget is spent the
// assertion has no message; after the cut the text keeps its "…".
TEST(TextPrograms, AssertionOperandsWithRaisingReprs) {
  expect_programs({
      {"class A:\n    def __repr__(self):\n        raise ValueError('boom')\nassert [1, A()] is None",
       "AssertionError"},
      {"class A:\n    def __repr__(self):\n        raise ValueError('boom')\nassert ['" + std::string(130, 'x') +
           "', A()] is None",
       "AssertionError: assert ['" + std::string(118, 'x') + "\xe2\x80\xa6 is None"},
  });
}

TEST(TextPrograms, FunctionsWithDefaults) {
  expect_programs({
      {"def f(x=1):\n    pass\nf'{f!r}'", "ok \"<function 'f' at 0x0>\""},
      {"def g():\n    pass\nf'{g!r}'", "ok \"<function 'g' at 0xc>\""},
  });
}

}  // namespace
}  // namespace jeq::interp
