// format_value on hand-built values: every rule of the format-spec grammar, the
// number layout, the float and integer writers, the refusals and the
// memory checks made before any text is built.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "interp/types/format/number.h"
#include "text_fixture.h"

namespace jeq::interp {
namespace {

using testing::TextTest;

// Adds a table runner and short value builders to the text fixture, so that a rule can be written
// as one row of value, spec and result.
class FormatTest : public TextTest {
 protected:
  struct Case {
    Value v;
    std::string spec;
    std::string expected;
  };
  // Results and refusals are compared as the same kind of string: fmt turns an exception into its
  // type and message, so a row may expect "ValueError: ..." where another expects text. A failing
  // row prints its value and spec.
  void expect_all(const std::vector<Case>& cases) {
    for (const Case& c : cases)
      EXPECT_EQ(fmt(c.v, c.spec), c.expected) << value_debug(c.v) << " with '" << c.spec << "'";
  }
  static Value f(double x) { return Value::floating(x); }
  static Value b(bool x) { return Value::boolean(x); }
  // Takes hexadecimal digits, so a power of two is easy to write: "1" followed by n zeros is
  // 2^(4n). `long_int`, used further down, is given decimal digits.
  Value big(std::string_view hex) { return object(LongInt{BigInt::from_digits(hex, 16).value()}); }
  Value neg_big(std::string_view hex) {
    BigInt v = BigInt::from_digits(hex, 16).value();
    // Flips the sign in place before the number is moved into its heap object. GMP allows the
    // source and the destination to be the same number.
    mpz_neg(big_mut(v), v.raw());
    return object(LongInt{std::move(v)});
  }
};

// Besides plain layout, the rows pin the extremes: the lowest int64, whose magnitude does not fit
// in an int64, and the 'c' code at both ends of its range, where 1114112 is out of range but the
// surrogate 55296 is refused with a different error. Width counts characters, so a three-byte fill
// character is repeated four times for width 5.
TEST_F(FormatTest, Integers) {
  // Zero fill goes through the grouping, and the text never starts with a separator. For 1234 with
  // "08," eight characters would begin with a comma, so one more digit is added and the result is
  // 9 wide, the same as for "09,". With "#012_x" the prefix takes 2 of the 12 and leaves 10;
  // "dead_beef" is 9, a tenth character would be the separator, so the digits grow to 11 and the
  // whole to 13. An explicit alignment beats the zero flag's placement: "<05" pads 5 on the right.
  expect_all({
      {i(1234567), ",d", "1,234,567"},
      {i(1234567), "_", "1_234_567"},
      {i(1234), "010,", "00,001,234"},
      {i(1234), "09,", "0,001,234"},
      {i(1234), "08,", "0,001,234"},
      {i(0xdeadbeef), "_x", "dead_beef"},
      {i(0xdeadbeef), "#012_x", "0x0_dead_beef"},
      {i(0xefbeadde), "010_x", "0_efbe_adde"},
      {i(-42), "08", "-0000042"},
      {i(42), "+08", "+0000042"},
      {i(255), "#08x", "0x0000ff"},
      {i(-255), "#010b", "-0b11111111"},
      {i(-255), "#x", "-0xff"},
      {i(-255), "#X", "-0XFF"},
      {i(-12), "*=6", "-***12"},
      {i(12), "*<6", "12****"},
      {i(12), "*^7", "**12***"},
      {i(5), "<05", "50000"},
      {i(5), " ", " 5"},
      {i(-5), " ", "-5"},
      {i(std::numeric_limits<int64_t>::min()), "d", "-9223372036854775808"},
      {i(std::numeric_limits<int64_t>::min()), "b", "-1" + std::string(63, '0')},
      {i(8), "o", "10"},
      {i(8), "#o", "0o10"},
      {i(1234), "n", "1234"},
      {i(3), "f", "3.000000"},
      {i(3), "e", "3.000000e+00"},
      {i(3), "%", "300.000000%"},
      {i(65), "^5c", "  A  "},
      {i(65), "05c", "0000A"},
      {i(65), "=5c", "    A"},
      {i(1114111), "c", "\xf4\x8f\xbf\xbf"},
      {i(1114112), "c", "OverflowError: %c arg not in range(0x110000)"},
      {i(-1), "c", "OverflowError: %c arg not in range(0x110000)"},
      {i(55296), "c", "ValueError: Invalid Unicode code point"},
      {i(5), "\xe2\x98\x85>5",
       "\xe2\x98\x85\xe2\x98\x85\xe2\x98\x85\xe2\x98\x85"
       "5"},
  });
}

TEST_F(FormatTest, BigIntegers) {
  // 2^70, -2^64, 2^64.
  expect_all({
      {big("400000000000000000"), "e", "1.180592e+21"},
      {big("400000000000000000"), "d", "1180591620717411303424"},
      {big("400000000000000000"), ",", "1,180,591,620,717,411,303,424"},
      {big("400000000000000000"), ">30", "        1180591620717411303424"},
      {neg_big("10000000000000000"), "#b", "-0b1" + std::string(64, '0')},
      {big("10000000000000000"), "#X", "0X10000000000000000"},
      {big("10000000000000000"), "_x", "1_0000_0000_0000_0000"},
      {big("400000000000000000"), "c", "OverflowError: Python int too large to convert to C long"},
      {big("1" + std::string(275, '0')), "f", "OverflowError: int too large to convert to float"},
      {big("400000000000000000"), ".2", "ValueError: Precision not allowed in integer format specifier"},
      {big("400000000000000000"), "s", "ValueError: Unknown format code 's' for object of type 'int'"},
  });
  // 2^14284 has 4300 digits; 10^4300 has 4301.
  EXPECT_EQ(fmt(big("1" + std::string(14284 / 4, '0')), "d").size(), 4300u);
  // The limit is on decimal digits, so the number one digit longer is refused instead of
  // converted.
  EXPECT_EQ(fmt(long_int("1" + std::string(4300, '0')), "d"),
            "ValueError: Exceeds the limit (4300 digits) for integer string conversion; use "
            "sys.set_int_max_str_digits() to increase the limit");
  // The same number is accepted in hexadecimal, where the digit limit does not apply: it has 14285
  // bits, which makes 3572 hex digits.
  EXPECT_EQ(fmt(long_int("1" + std::string(4300, '0')), "x").size(), 3572u);
}

TEST_F(FormatTest, Floats) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  expect_all({
      {f(-0.0), "f", "-0.000000"},
      {f(-0.0), "zf", "0.000000"},
      {f(-0.0), "+zf", "+0.000000"},
      {f(-0.0001), "z.2f", "0.00"},
      {f(-0.0001), "z.2e", "-1.00e-04"},
      {f(-0.0), "z", "0.0"},
      {f(-inf), "zf", "-inf"},
      {f(1e300), "e", "1.000000e+300"},
      {f(5e-324), ".3e", "4.941e-324"},
      {f(0.5), ".0e", "5e-01"},
      {f(0.5), "#.0e", "5.e-01"},
      {f(2.5), ".0f", "2"},
      {f(3.5), ".0f", "4"},
      {f(0.125), ".2f", "0.12"},
      {f(1.0), "#.0f", "1."},
      {f(0.5), ".0%", "50%"},
      {f(0.5), "#.0%", "50.%"},
      {f(inf), "%", "inf%"},
      {f(1e16), "", "1e+16"},
      {f(1e16), "#", "1.e+16"},
      {f(1.5), ">8", "     1.5"},
      {f(nan), "G", "NAN"},
      {f(inf), "E", "INF"},
      {f(inf), "F", "INF"},
      {f(inf), ".3", "inf"},
      {f(nan), "=+6", "+  nan"},
      {f(inf), "010,", "0000000inf"},
      {f(1234567.0), "g", "1.23457e+06"},
      {f(123456.0), "g", "123456"},
      {f(0.0001), "g", "0.0001"},
      {f(0.00001), "g", "1e-05"},
      {f(1.0), ".3", "1.0"},
      {f(1.0), ".3g", "1"},
      {f(123.0), ".3", "1.23e+02"},
      {f(0.0), ".1", "0e+00"},
      {f(0.0), ".1g", "0"},
      {f(1.5), "#g", "1.50000"},
      {f(100.0), "#.2g", "1.0e+02"},
      {f(9.9999996), "g", "10"},
      {f(1e22), "n", "1e+22"},
      {f(1234.5), ",.2f", "1,234.50"},
      {f(-1234.5), "=+12,.1f", "-    1,234.5"},
      {f(1234567.891), ",.2f", "1,234,567.89"},
      {f(1.2345678), ".6_f", "1.234_568"},
      {f(12345.678), ".3,e", "1.235e+04"},
      {f(0.1), ".60f", "0.100000000000000005551115123125782702118158340454101562500000"},
      {f(1.25), "._f", "1.250_000"},
      {f(1.5), "z", "1.5"},
      {f(1.5), "zn", "1.5"},
      {f(2.0), "+", "+2.0"},
  });
  // Very large precisions must produce every digit asked for, not stop at some buffer's size.
  EXPECT_EQ(fmt(f(1.0), ".2000f"), "1." + std::string(2000, '0'));
  EXPECT_EQ(fmt(f(1.0), "#.1200e"), "1." + std::string(1200, '0') + "e+00");
  // The exact decimal expansion of the double nearest 0.1 ends after 55 places, and 'g' strips the
  // zeros that would fill the rest of the 1500.
  EXPECT_EQ(fmt(f(0.1), ".1500g"), "0.1000000000000000055511151231257827021181583404541015625");
  // A NaN with its sign bit set never shows "-".
  const double negative_nan = std::bit_cast<double>(std::bit_cast<uint64_t>(nan) | (uint64_t(1) << 63));
  // Checks the setup first: without the sign bit the three comparisons below would pass for any
  // NaN and prove nothing.
  ASSERT_TRUE(std::signbit(negative_nan));
  EXPECT_EQ(fmt(f(negative_nan), "f"), "nan");
  EXPECT_EQ(fmt(f(negative_nan), "+f"), "+nan");
  EXPECT_EQ(fmt(f(negative_nan), ""), "nan");
}

TEST_F(FormatTest, StringsBoolsAndOtherValues) {
  // Strings pad on the right by default, also with a zero fill, and precision cuts characters: two
  // of "\xc3\xa9\xc3\xa9x" are four bytes. A bool is text for an empty spec, but a width turns it
  // into the integer 1. None and lists follow the string rules, while an unknown code is reported
  // under their own type name. Rows with two faults fix the order of the checks: "zs" on an int
  // reports the code, not the `z`, and ",x" on a str reports the comma.
  expect_all({
      {str("ab"), "^7", "  ab   "},
      {str("ab"), "05", "ab000"},
      {str("abc"), ".2", "ab"},
      {str("abc"), ".0", ""},
      {str("\xc3\xa9\xc3\xa9x"), "*^6.2", "**\xc3\xa9\xc3\xa9**"},
      {str("ab"), "s", "ab"},
      {str("ab"), "=5", "ValueError: '=' alignment not allowed in string format specifier"},
      {str("ab"), "+", "ValueError: Sign not allowed in string format specifier"},
      {str("ab"), "-", "ValueError: Sign not allowed in string format specifier"},
      {str("ab"), " ", "ValueError: Space not allowed in string format specifier"},
      {str("ab"), "#", "ValueError: Alternate form (#) not allowed in string format specifier"},
      {str("ab"), "z", "ValueError: Negative zero coercion (z) not allowed in string format specifier"},
      {str("ab"), ",x", "ValueError: Cannot specify ',' with 'x'."},
      {str("ab"), "_x", "ValueError: Unknown format code 'x' for object of type 'str'"},
      {str("ab"), ",", "ValueError: Cannot specify ',' with 's'."},
      {str("ab"), "d", "ValueError: Unknown format code 'd' for object of type 'str'"},
      {b(true), "", "True"},
      {b(true), "._", "True"},
      {b(true), ">5", "    1"},
      {b(true), "d", "1"},
      {b(false), "#x", "0x0"},
      {b(true), ".2", "ValueError: Precision not allowed in integer format specifier"},
      {b(true), "s", "ValueError: Unknown format code 's' for object of type 'bool'"},
      {Value::none(), ">6", "  None"},
      {Value::none(), "<6.2", "No    "},
      {Value::none(), "d", "ValueError: Unknown format code 'd' for object of type 'NoneType'"},
      {Value::none(), "#", "ValueError: Alternate form (#) not allowed in string format specifier"},
      {Value::none(), "=6", "ValueError: '=' alignment not allowed in string format specifier"},
      {Value::none(), "z", "ValueError: Negative zero coercion (z) not allowed in string format specifier"},
      {Value::none(), ",", "ValueError: Cannot specify ',' with 's'."},
      {list({i(1)}), "^7", "  [1]  "},
      {f(1.5), "d", "ValueError: Unknown format code 'd' for object of type 'float'"},
      {f(1.5), "x", "ValueError: Unknown format code 'x' for object of type 'float'"},
      {i(1), "z", "ValueError: Negative zero coercion (z) not allowed in integer format specifier"},
      {i(1), "zx", "ValueError: Negative zero coercion (z) not allowed in integer format specifier"},
      {i(1), "zs", "ValueError: Unknown format code 's' for object of type 'int'"},
      {i(1), ",x", "ValueError: Cannot specify ',' with 'x'."},
      {i(1), ",b", "ValueError: Cannot specify ',' with 'b'."},
      {i(1), ",n", "ValueError: Cannot specify ',' with 'n'."},
      {i(1), ",c", "ValueError: Cannot specify ',' with 'c'."},
      {i(65), "+c", "ValueError: Sign not allowed with integer format specifier 'c'"},
      {i(65), "#c", "ValueError: Alternate form (#) not allowed with integer format specifier 'c'"},
      {i(1), ".2", "ValueError: Precision not allowed in integer format specifier"},
      {i(1), ".2x", "ValueError: Precision not allowed in integer format specifier"},
      {i(1), ".2f", "1.00"},
  });
  // The instance's own __str__ reaches the text.
  const Value cls = user_class("A");
  const Value a = instance(cls);
  dunder_returns(a, "__str__", str("it"));
  EXPECT_EQ(fmt(a, ">4"), "  it");
  EXPECT_EQ(fmt(a, "d"), "ValueError: Unknown format code 'd' for object of type 'A'");
}

// Width and precision are checked from 100001 bytes against the run's memory
// limit, before any text is built; the radix text of a big integer too.
TEST_F(FormatTest, SizesAreCheckedBeforeTheTextIsBuilt) {
  // The steps share one heap and change its limit as they go, so their order matters.
  heap_.tracker().memory_limit = 150000;
  EXPECT_EQ(fmt(str("a"), ">200000"), "!MemoryError: memory limit exceeded: 200000 bytes > 150000 bytes");
  // The size is counted in bytes: 60000 copies of a three-byte fill character make 180000, over
  // the limit, although 60000 characters would fit.
  EXPECT_EQ(fmt(i(1), "\xe2\x98\x85>60000"), "!MemoryError: memory limit exceeded: 180000 bytes > 150000 bytes");
  EXPECT_EQ(fmt(f(1.0), ".200000f"), "!MemoryError: memory limit exceeded: 200000 bytes > 150000 bytes");
  // Separators are part of the estimate: 120000 digits plus one for every three makes 160000.
  EXPECT_EQ(fmt(f(1.0), ".120000_f"), "!MemoryError: memory limit exceeded: 160000 bytes > 150000 bytes");
  // The same precision that 'f' was refused passes with 'g', which never writes the trailing
  // zeros.
  EXPECT_EQ(fmt(f(1.0), ".200000g"), "1");
  // A precision of 100000 is just under the size from which the check starts; the text adds "1."
  // to it.
  EXPECT_EQ(fmt(f(1.0), ".100000f").size(), 100002u);
  heap_.tracker().memory_limit = 100000;
  const Value huge = big("1" + std::string(100000, '0'));  // 2^400000
  // The amount checked is one more than the 100001 hex digits that come out once the limit is
  // lifted.
  EXPECT_EQ(fmt(huge, "x"), "!MemoryError: memory limit exceeded: 100002 bytes > 100000 bytes");
  heap_.tracker().memory_limit = std::nullopt;
  EXPECT_EQ(fmt(huge, "x").size(), 100001u);
  EXPECT_EQ(fmt(i(1), ">200000").size(), 200000u);
  // With no limit set for the run, a fixed ceiling of 2^30 bytes still applies.
  EXPECT_EQ(fmt(i(1), ">2000000000"), "!MemoryError: memory limit exceeded: 2000000000 bytes > 1073741824 bytes");
  // Sizes past 64 bits saturate: the request is refused, never wrapped.
  const std::string widest = "!MemoryError: memory limit exceeded: 18446744073709551615 bytes > 1073741824 bytes";
  // The width is the largest 64-bit value. In the next row 2^63 times the three bytes of the fill
  // would overflow, and the last one adds separators to a precision already at the maximum; all of
  // them must report the same saturated size.
  EXPECT_EQ(fmt(i(1), ">18446744073709551615"), widest);
  EXPECT_EQ(fmt(i(1), "\xe2\x98\x85>9223372036854775808"), widest);
  EXPECT_EQ(fmt(f(1.0), ".18446744073709551615f"), widest);
  EXPECT_EQ(fmt(f(1.0), ".18446744073709551615_f"), widest);
}

// An f-string's parts joined: heap and interned strs of every size around
// the copy's word sizes, in and past the in-place count. The text is their
// concatenation, and its block (which the str's charge is made from) is the
// one a builder that reserves the total and appends each part ends with.
TEST_F(FormatTest, FstringPartsJoinIntoTheTextAndBlockOfAReservedBuilder) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Each inner list gives the byte lengths of one f-string's parts. The totals sit on both sides
  // of 15 and 16 bytes and the part counts on both sides of 16, with empty parts placed alone, in
  // the middle and at the end.
  const std::vector<std::vector<size_t>> cases = {{0},
                                                  {2},
                                                  {3, 4},
                                                  {1, 5, 1, 7, 1},
                                                  {8, 1, 9, 1, 16, 1, 17},
                                                  {15},
                                                  {16},
                                                  {14, 1},
                                                  {12, 1, 4, 1, 10, 1, 5},
                                                  {30},
                                                  {29, 0},
                                                  {31, 33, 2},
                                                  {60, 60, 60},
                                                  std::vector<size_t>(16, 3),
                                                  std::vector<size_t>(17, 3),
                                                  {40, 1, 0, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}};
  for (const std::vector<size_t>& sizes : cases) {
    std::vector<Value> parts;
    std::string expected;
    std::string reference;
    size_t total = 0;
    for (size_t k = 0; k < sizes.size(); ++k) {
      std::string text;
      // Each part starts seven letters further on than the one before, wrapping at 62, so parts
      // that were swapped, shifted or copied twice would change the text.
      for (size_t j = 0; j < sizes[k]; ++j) text += letters[(k * 7 + j) % letters.size()];
      // Single characters and every third part are made with str, the others with heap_str, so one
      // join meets both kinds.
      parts.push_back(text.size() == 1 || k % 3 == 2 ? str(text) : heap_str(text));
      expected += text;
      total += text.size();
    }
    reference.reserve(total);
    // Assigning into the already reserved string keeps its block, so `reference` has the capacity
    // a reserved builder ends with. `expected` grew by appending and may have a larger one, which
    // is why it is not used for the capacity check.
    reference = expected;
    ValueVec stack = shared_run(parts);
    auto joined = join_fstring_parts(env(), stack, 0, stack.size());
    // Released before the assertions, because a failing ASSERT leaves the test at once and would
    // skip it. The joined text is read afterwards, so it must not depend on the parts.
    release_all(heap_, stack);
    ASSERT_TRUE(joined.ok());
    EXPECT_EQ(*joined, expected);
    // Equal text is not enough: the charge follows the capacity, so a different growth pattern
    // would change memory accounting without changing the output.
    EXPECT_EQ(joined->capacity(), reference.capacity()) << expected.size() << " bytes";
  }
}

// Calls the layout helpers directly. The last argument of group_integer_digits is a minimum width
// that may be passed by one: 8 gives the 9 characters of "0,001,234", while 6 with groups of four
// is met exactly by "0_0007". Exponents get a sign and at least two digits, trailing zeros are
// stripped only after a point, and a forced point goes before the exponent or the percent sign and
// is not added to infinity.
TEST(FormatHelpers, LayoutPieces) {
  EXPECT_EQ(group_integer_digits("1234", 3, ',', 10), "00,001,234");
  EXPECT_EQ(group_integer_digits("1234", 3, ',', 8), "0,001,234");
  EXPECT_EQ(group_integer_digits("", 3, ',', 0), "");
  EXPECT_EQ(group_integer_digits("7", 4, '_', 6), "0_0007");
  EXPECT_EQ(normalize_exponent("1.5e3"), "1.5e+03");
  EXPECT_EQ(normalize_exponent("2e-7"), "2e-07");
  EXPECT_EQ(normalize_exponent("1e300"), "1e+300");
  EXPECT_EQ(normalize_exponent("12"), "12");
  EXPECT_EQ(strip_trailing_zeros("1.500"), "1.5");
  EXPECT_EQ(strip_trailing_zeros("2.000"), "2");
  EXPECT_EQ(strip_trailing_zeros("100"), "100");
  EXPECT_EQ(ensure_decimal_point("1e+05", true, 1e5), "1.e+05");
  EXPECT_EQ(ensure_decimal_point("50%", true, 0.5), "50.%");
  EXPECT_EQ(ensure_decimal_point("3", true, 3.0), "3.");
  EXPECT_EQ(ensure_decimal_point("3", false, 3.0), "3");
  EXPECT_EQ(ensure_decimal_point("inf", true, std::numeric_limits<double>::infinity()), "inf");
  std::string out;
  // Width 4 counts "\xc3\xa9" as one character, which leaves three fills; the odd one goes to the
  // right when centring.
  FormatSpec::pad_aligned(out, "\xc3\xa9", 4, FormatAlign::Center, U'*');
  EXPECT_EQ(out, "*\xc3\xa9**");
}

// Short fixed digits are read off the double's exact value in integers; the
// text must be the general conversion's, ties rounded half to even included,
// at every scale from subnormals to the 64-bit edge where the reading gives
// way to the conversion.
TEST(FormatHelpers, FixedDigitsMatchTheGeneralConversion) {
  // The reference result, from the standard library's correctly rounded conversion. to_chars
  // writes no terminator, so the string is built up to r.ptr. The largest double has 309 digits
  // before the point, so with 20 decimals the buffer has ample room.
  const auto general = [](uint64_t decimals, double m) {
    char buf[2048];
    const auto r = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::fixed, static_cast<int>(decimals));
    return std::string(buf, r.ptr);
  };
  // Hand-picked edges. 1.8e19 and 1.9e19 lie on either side of 2^64, and 18446744073709551615.0
  // rounds to exactly 2^64 as a double. 4503599627370495.5 is 2^52 - 0.5, a tie at zero decimals.
  std::vector<double> values = {0.0,
                                0.5,
                                1.5,
                                2.5,
                                0.125,
                                0.375,
                                1e-5,
                                0.045,
                                1.005,
                                2.675,
                                999.995,
                                1e15,
                                1e16,
                                1e17,
                                1e18,
                                9.2e18,
                                1.8e19,
                                1.9e19,
                                2.0e19,
                                1e22,
                                1.25e-3,
                                0.1,
                                0.7,
                                1e300,
                                5e-324,
                                2.2250738585072014e-308,
                                4503599627370495.5,
                                9007199254740991.0,
                                9007199254740993.0,
                                18446744073709551615.0};
  // Ties at every scale: k / 2^j with few significant bits.
  for (int j = 1; j <= 30; ++j) {
    // Odd k keeps the fraction from reducing, so k / 2^j has exactly j decimals and ends in 5. Cut
    // to j - 1 decimals it is a tie: 1/8 = 0.125 to two places must give 0.12.
    for (int k = 1; k < 64; k += 2) values.push_back(std::ldexp(static_cast<double>(k), -j));
  }
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 4000; ++i) {
    // Random bit patterns spread over all exponents, subnormals included. Infinities and NaNs are
    // left out, and the sign is removed because the function is given magnitudes here.
    const double x = std::bit_cast<double>(rng());
    if (std::isfinite(x)) values.push_back(std::fabs(x));
    // Prices and other everyday magnitudes.
    values.push_back(static_cast<double>(rng() % 100000000) / std::pow(10.0, static_cast<double>(rng() % 9)));
  }
  for (const double m : values) {
    for (uint64_t decimals = 0; decimals <= 20; ++decimals) {
      // Stops at the first mismatch, since one wrong rule would otherwise fail for thousands of
      // values; the message names the value and the number of decimals.
      ASSERT_EQ(float_fixed_digits(decimals, m), general(decimals, m)) << m << " to " << decimals;
    }
  }
}

}  // namespace
}  // namespace jeq::interp
