/*
 * Checks that the text of an integer literal becomes the right big integer or the right error. A
 * helper turns either outcome into one string, so most cases are plain comparisons; the digit
 * limit test also inspects the error's kind and position.
 */
#include "interp/tree/int_literal.h"

#include <gtest/gtest.h>

#include <string>

namespace jeq::interp {
namespace {

const CodeRange kAt{10000, 3, 9};

std::string parsed(std::string_view text) {
  auto r = parse_int_literal(text, kAt);
  if (!r.ok()) return "error: " + r.error().message;
  return r->to_decimal();
}

TEST(IntLiteralTest, RadixPrefixesAndUnderscores) {
  // Eighteen hex digits make 72 bits, so the value is 2^72 - 1, beyond a 64-bit integer.
  EXPECT_EQ(parsed("0XFFFF_FFFF_FFFF_FFFF_FF"), "4722366482869645213695");
  EXPECT_EQ(parsed("0xffff_ffff_ffff_ffff_ff"), "4722366482869645213695");
  EXPECT_EQ(parsed("0o7_7"), "63");
  EXPECT_EQ(parsed("0B1010"), "10");
  EXPECT_EQ(parsed("18_446_744_073_709_551_616"), "18446744073709551616");
  EXPECT_EQ(parsed("9223372036854775808"), "9223372036854775808");
}

TEST(IntLiteralTest, DecimalDigitLimit) {
  EXPECT_EQ(parsed(std::string(4300, '9')), std::string(4300, '9'));
  auto r = parse_int_literal(std::string(4301, '1'), kAt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, kParseSyntax);
  EXPECT_EQ(r.error().position, kAt);
  EXPECT_EQ(r.error().message,
            "Exceeds the limit (4300 digits) for integer string conversion: value has 4301 digits; "
            "consider hexadecimal for large integer literals");
  // Underscores are not digits; other radixes are not limited.
  EXPECT_EQ(parsed(std::string(4300, '1') + "_"), std::string(4300, '1'));
  // 20000 bits come to 6021 decimal digits, so to_decimal must print more digits than a decimal
  // literal may have.
  EXPECT_EQ(parsed("0x" + std::string(5000, 'f')).size(), 6021u);
}

TEST(IntLiteralTest, RefusalsNameTheLiteralAndTheReason) {
  // The prefix is removed before the digits are judged, so a bare one leaves an empty string.
  EXPECT_EQ(parsed("0x"), "error: invalid integer literal: 0x, error: cannot parse integer from empty string");
  EXPECT_EQ(parsed("0b102"), "error: invalid integer literal: 0b102, error: invalid digit found in string");
  EXPECT_EQ(parsed("12a"), "error: invalid integer literal 12a, error: invalid digit found in string");
  EXPECT_EQ(parsed(" 12"), "error: invalid integer literal  12, error: invalid digit found in string");
  EXPECT_EQ(parsed(""), "error: invalid integer literal , error: cannot parse integer from empty string");
}

}  // namespace
}  // namespace jeq::interp
