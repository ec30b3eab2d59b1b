// bin, oct, hex, chr, ord and repr through whole programs.
#include <gtest/gtest.h>

#include <vector>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;

// The sign goes before the base prefix, so -8 gives '-0o10'. The powers of two sit at the edge of
// 64 bits: the magnitude of -2**63 does not fit a signed 64-bit integer, and 2**64 needs a 65th
// bit. Bools count as 0 and 1, but an instance with `__index__` is refused.
TEST(TextFunctions, IntegersInTheirBases) {
  expect_programs({
      {"(bin(0), oct(-8), hex(255), hex(-255), hex(True), bin(False), oct(7))",
       "ok ('0b0', '-0o10', '0xff', '-0xff', '0x1', '0b0', '0o7')"},
      {"(hex(-2**63), hex(2**64), bin(-2**64), oct(2**63))",
       "ok ('-0x8000000000000000', '0x10000000000000000', "
       "'-0b10000000000000000000000000000000000000000000000000000000000000000', '0o1000000000000000000000')"},
      {"bin(3.0)", "TypeError: 'float' object cannot be interpreted as an integer"},
      {"hex('1')", "TypeError: 'str' object cannot be interpreted as an integer"},
      {"class I:\n    def __index__(self):\n        return 1\nhex(I())",
       "TypeError: 'I' object cannot be interpreted as an integer"},
  });
}

// ord counts characters, not encoded bytes: 'é' is one character, and 'éü' is reported as length
// 2. For chr, the surrogate 0xD800 gets the same ValueError as 0x110000, one past the last code
// point, while 2**64 gets a TypeError instead.
TEST(TextFunctions, CharactersAndCodePoints) {
  expect_programs({
      {"(chr(65), chr(233), chr(True), chr(0x10FFFF) == '\\U0010ffff', ord('A'), ord('é'), ord('\\U0001F600'))",
       "ok ('A', 'é', '\\x01', True, 65, 233, 128512)"},
      {"chr(-1)", "ValueError: chr() arg not in range(0x110000)"},
      {"chr(0x110000)", "ValueError: chr() arg not in range(0x110000)"},
      {"chr(0xD800)", "ValueError: chr() arg not in range(0x110000)"},
      {"chr(2**64)", "TypeError: an integer is required (got type int)"},
      {"chr(1.5)", "TypeError: an integer is required (got type float)"},
      {"ord('')", "TypeError: ord() expected a character, but string of length 0 found"},
      {"ord('ab')", "TypeError: ord() expected a character, but string of length 2 found"},
      {"ord('éü')", "TypeError: ord() expected a character, but string of length 2 found"},
      {"ord(b'a')", "TypeError: ord() expected string of length 1, but bytes found"},
  });
}

// Keyword arguments are refused, but the message counts only positional ones: `repr(1, x=2)` says
// 1 given and `ord(c='a')` says 0. A starred list is counted after unpacking, so `bin(*[1, 2, 3])`
// says 3. An exception raised inside `__repr__` comes out unchanged.
TEST(TextFunctions, ReprAndTheOneArgumentShape) {
  expect_programs({
      {"(repr('a'), repr([1, 'b']), repr(None))", "ok (\"'a'\", \"[1, 'b']\", 'None')"},
      {"class R:\n    def __repr__(self):\n        raise ValueError('r')\nrepr(R())", "ValueError: r"},
      {"hex()", "TypeError: hex() takes exactly one argument (0 given)"},
      {"chr(1, 2)", "TypeError: chr() takes exactly one argument (2 given)"},
      {"repr(1, x=2)", "TypeError: repr() takes exactly one argument (1 given)"},
      {"ord(c='a')", "TypeError: ord() takes exactly one argument (0 given)"},
      {"bin(*[1, 2, 3])", "TypeError: bin() takes exactly one argument (3 given)"},
  });
}

}  // namespace
}  // namespace jeq::interp
