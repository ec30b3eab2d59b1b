// Number texts read by Python's grammar: int() of texts and byte strings in
// every base, with the digit limit, and correctly rounded float() texts.
#include "interp/builtins/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "interp/heap/heap.h"
#include "interp/ops/big.h"
#include "interp/value/text_forms.h"

namespace jeq::interp {
namespace {

// Each test gets its own heap. Integers past 64 bits live in it, and `read_int` gives them back
// once their text is taken.
class NumberText : public ::testing::Test {
 protected:
  // The decimal text of the integer read, or "error: <message>".
  std::string read_int(std::string_view text, int64_t base, bool bytes = false) {
    auto r = bytes ? int_from_bytes(heap_, text, base) : int_from_str(heap_, text, base);
    if (!r.ok()) return "error: " + message(r.error());
    // An integer that fits 64 bits is held in the value itself; a larger one is a heap object. The
    // "big " prefix shows which form came back, so a small number kept as a big one fails the
    // comparison.
    if (r->is(ValueKind::Int)) return std::to_string(r->as_int());
    const BigInt* big = heap_long_int(heap_, *r);
    EXPECT_NE(big, nullptr);
    std::string out = big != nullptr ? "big " + big->to_decimal() : "?";
    // Release comes last because `big` points at the object in the heap.
    heap_.release(*r);
    return out;
  }
  static std::string message(const RunError& e) { return e.raise().exc.arg.value_or("?"); }

  Heap heap_;
};

TEST_F(NumberText, IntTextsInEveryForm) {
  struct Case {
    std::string text;
    int64_t base;
    std::string expected;
  };
  // Base 0 takes the base from the prefix, while in base 16 the text "0b101" is all digits: 0xb101
  // is 45313. The 64-bit edge is met from both sides: -2**63 stays small, and one step further,
  // -0x8000000000000001, is big.
  const Case cases[] = {
      {"  -12  ", 10, "-12"},
      {"+7", 10, "7"},
      {"1_000", 10, "1000"},
      {"0x_ff", 16, "255"},
      {"0x_ff", 0, "255"},
      {"0b101", 0, "5"},
      {"0o17", 0, "15"},
      {"-0X1F", 0, "-31"},
      {"0b101", 16, "45313"},
      {"000", 0, "0"},
      {"0_0", 0, "0"},
      {"-00", 0, "0"},
      {"010", 10, "10"},
      {"z", 36, "35"},
      {"Z", 36, "35"},
      {"\u3000\u2028 42 \u0085", 10, "42"},
      {"-9223372036854775808", 10, "-9223372036854775808"},
      {"9223372036854775808", 10, "big 9223372036854775808"},
      {"-0x8000000000000001", 0, "big -9223372036854775809"},
      {"1" + std::string(30, '0'), 10, "big 1" + std::string(30, '0')},
  };
  for (const Case& c : cases) EXPECT_EQ(read_int(c.text, c.base), c.expected) << c.text << " base " << c.base;
}

TEST_F(NumberText, MalformedIntTextsNameTheBaseAsPassedAndTheWholeText) {
  struct Case {
    std::string_view text;
    int64_t base;
  };
  // An underscore must stand alone between digits or right after a prefix. In base 0 a leading
  // zero is allowed only when the whole number is zero, so "010" fails here though "000" is read.
  // A digit must lie below the base, so "9" fails in base 8.
  const Case cases[] = {
      {"- 7", 10},  {"+-7", 10},    {"", 10},     {"  ", 10}, {"-", 10},  {"_1", 10}, {"1_", 10},
      {"1__0", 10}, {"0x__ff", 16}, {"0x10", 10}, {"0x", 16}, {"010", 0}, {"0_7", 0}, {"\u0661", 10},
      {"1 2", 10},  {"12a", 10},    {"0x_", 0},   {"9", 8},   {"0b", 0},
  };
  for (const Case& c : cases) {
    std::string repr;
    write_str_repr(c.text, repr);
    EXPECT_EQ(read_int(c.text, c.base),
              "error: invalid literal for int() with base " + std::to_string(c.base) + ": " + repr)
        << c.text;
  }
  // The expected text is spelled out here instead of built with `write_str_repr`, and shows that
  // the message quotes the text with its spaces.
  EXPECT_EQ(read_int(" 12a ", 10), "error: invalid literal for int() with base 10: ' 12a '");
}

// The limit lets 4300 digits pass and refuses 4301, and the sign is not counted. It applies only
// once the number fails to fit 64 bits, so 5000 zeros and a 1 are read as 1. Bases 2 and 16 are
// exempt, while base 36 is not.
TEST_F(NumberText, DigitLimitFollowsTheSixtyFourBitAttempt) {
  EXPECT_EQ(read_int(std::string(4301, '1'), 10),
            "error: Exceeds the limit (4300 digits) for integer string conversion: value has 4301 digits; "
            "use sys.set_int_max_str_digits() to increase the limit");
  EXPECT_NE(read_int("-" + std::string(4301, '1'), 10).find("value has 4301 digits;"), std::string::npos);
  EXPECT_EQ(read_int(std::string(4300, '1'), 10).substr(0, 8), "big 1111");
  EXPECT_EQ(read_int(std::string(5000, '0') + "1", 10), "1");
  EXPECT_EQ(read_int(std::string(5000, '1'), 2).substr(0, 4), "big ");
  EXPECT_EQ(read_int(std::string(5000, 'f'), 16).substr(0, 4), "big ");
  EXPECT_EQ(read_int(std::string(4301, '7'), 36).substr(0, 20), "error: Exceeds the l");
}

TEST_F(NumberText, BytesTrimAsciiSpaceOnlyAndMustBeUtf8) {
  EXPECT_EQ(read_int(" 42\n", 10, true), "42");
  EXPECT_EQ(read_int("\t\f\r-0x1f ", 0, true), "-31");
  // The literal is split because a hex escape takes every hex digit after it, and "42" would be
  // read as part of it. The vertical tab is not trimmed from bytes, but is from a string, as the
  // last check shows.
  EXPECT_EQ(read_int("\x0b"
                     "42",
                     10, true),
            "error: invalid literal for int() with base 10: b'\\x0b42'");
  EXPECT_EQ(read_int("4\xff", 10, true), "error: invalid literal for int() with base 10: b'4\\xff'");
  EXPECT_EQ(read_int("\x0b"
                     "42",
                     10),
            "42");
}

TEST_F(NumberText, FloatTextsRoundCorrectly) {
  struct Case {
    std::string_view text;
    double expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Several rows sit at rounding edges. 9007199254740993 is 2**53 + 1, halfway between two
  // doubles, and goes to the even one. 2.4703282292062328e-324 lies just above half the smallest
  // positive double and rounds up to it; the row ending in 27 lies just below and becomes 0.
  // Exponents too long for any integer type still give infinity, or 0 for a zero mantissa.
  const Case cases[] = {
      {" -1.5e3 ", -1500.0},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"InFiNiTy", inf},
      {" -Infinity ", -inf},
      {"+inf", inf},
      {"0.1", 0.1},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.7976931348623159e308", inf},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"2.4703282292062328e-324", 4.9406564584124654e-324},
      {"2.4703282292062327e-324", 0.0},
      {"9007199254740993", 9007199254740992.0},
      {"1e99999999999999999999999", inf},
      {"0e99999999999999999999999", 0.0},
      {"1E+2", 100.0},
  };
  for (const Case& c : cases) {
    auto r = float_from_str(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(r->as_float(), c.expected) << c.text;
  }
  // -0.0 compares equal to 0.0, so the table could not see a lost sign; `signbit` can.
  auto negative_zero = float_from_str("-1e-999");
  ASSERT_TRUE(negative_zero.ok());
  EXPECT_TRUE(std::signbit(negative_zero->as_float()));
}

TEST_F(NumberText, NanKeepsItsSign) {
  for (std::string_view text : {"nan", "+NaN", "-nan", " -NAN "}) {
    auto r = float_from_str(text);
    ASSERT_TRUE(r.ok()) << text;
    // A NaN is unequal even to itself, so the kind and the sign are tested apart instead of with
    // one comparison.
    EXPECT_TRUE(std::isnan(r->as_float())) << text;
    EXPECT_EQ(std::signbit(r->as_float()), text.find('-') != std::string_view::npos) << text;
  }
}

TEST_F(NumberText, MalformedFloatTexts) {
  for (std::string_view text :
       {"abc", "1_0", "0x1p3", ".", "e5", "", "  ", "1e", "1e+", "1.2.3", "--1", "infinit", "nan1", "1 2", "\u0661"}) {
    auto r = float_from_str(text);
    // The assertion leaves the test at once, so `error()` is not reached on a result that
    // succeeded.
    ASSERT_FALSE(r.ok()) << text;
    std::string repr;
    write_str_repr(text, repr);
    EXPECT_EQ(message(r.error()), "could not convert string to float: " + repr);
  }
}

}  // namespace
}  // namespace jeq::interp
