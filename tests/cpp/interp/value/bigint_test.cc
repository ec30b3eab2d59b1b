/*
 * Checks BigInt at the edges where its form changes: zero, the ends of the signed 64-bit range,
 * and 2^64, the first value that needs a second 64-bit digit. Values are built from text, from a
 * sign with magnitude digits, or from an int64_t, and read back through the other forms, so that
 * parsing, storage and printing check one another. The hash cases pin exact numbers.
 */
#include "interp/value/bigint.h"

#include <gtest/gtest.h>

#include <limits>

namespace jeq::interp {
namespace {

// For text that must parse in the given base; the rejection tests call from_digits directly to see
// the error.
BigInt big(std::string_view digits, int base = 10) {
  auto r = BigInt::from_digits(digits, base);
  EXPECT_TRUE(r.ok()) << digits;
  return std::move(r).value();
}

TEST(BigInt, FromDigitsInEveryBase) {
  EXPECT_EQ(big("18446744073709551616").to_decimal(), "18446744073709551616");
  // Each line spells 2^64: 2 * 8^21 in octal is a 2 and 21 zeros, 16^16 in hexadecimal a 1 and 16
  // zeros.
  EXPECT_EQ(big("1" + std::string(64, '0'), 2), big("18446744073709551616"));
  EXPECT_EQ(big("2000000000000000000000", 8), big("18446744073709551616"));
  EXPECT_EQ(big("10000000000000000", 16), big("18446744073709551616"));
  EXPECT_EQ(big("FFff", 16).to_i64(), 65535);
  EXPECT_EQ(big("1_000_000").to_i64(), 1000000);
  EXPECT_EQ(big("0").sign(), BigIntSign::Zero);
  EXPECT_EQ(big("000").to_i64(), 0);
}

TEST(BigInt, FromDigitsRejectsBadText) {
  // An underscore may only stand singly between digits, and a sign, a space or a base prefix is no
  // part of the digits.
  const std::pair<std::string_view, int> bad[] = {{"", 10}, {"_1", 10}, {"1_", 10}, {"1__0", 10}, {"12a", 10}, {"2", 2},
                                                  {"8", 8}, {"g", 16},  {"-1", 10}, {" 1", 10},   {"0x10", 16}};
  for (auto [text, base] : bad) EXPECT_FALSE(BigInt::from_digits(text, base).ok()) << text;
  EXPECT_EQ(BigInt::from_digits("", 10).error(), BigIntError::Empty);
  // Both digits would be valid in base 3, so the error comes from the base itself.
  EXPECT_EQ(BigInt::from_digits("12", 3).error(), BigIntError::InvalidBase);
}

TEST(BigInt, SignMagnitudeAndDigits) {
  // The least significant digit comes first: 0 + 1 * 2^64.
  const uint64_t digits[] = {0, 1};
  auto two64 = BigInt::from_magnitude(BigIntSign::Positive, digits).value();
  EXPECT_EQ(two64.significant_bits(), 65u);
  EXPECT_EQ(two64.magnitude_digits(), (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(two64.magnitude_bytes(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_FALSE(two64.fits_i64());
  auto neg = BigInt::from_magnitude(BigIntSign::Negative, digits).value();
  EXPECT_EQ(neg.sign(), BigIntSign::Negative);
  EXPECT_EQ(neg.to_decimal(), "-18446744073709551616");
  EXPECT_EQ(neg.magnitude_digits(), two64.magnitude_digits());
  // Without digits the sign given is dropped, so there is no negative zero.
  auto zero = BigInt::from_magnitude(BigIntSign::Negative, {}).value();
  EXPECT_EQ(zero.sign(), BigIntSign::Zero);
  EXPECT_EQ(zero.significant_bits(), 0u);
  EXPECT_TRUE(zero.magnitude_digits().empty());
}

TEST(BigInt, SixtyFourBitBoundaries) {
  const int64_t min = std::numeric_limits<int64_t>::min();
  const int64_t max = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(BigInt(min).to_i64(), min);
  EXPECT_EQ(BigInt(max).to_i64(), max);
  EXPECT_EQ(BigInt(min).to_decimal(), "-9223372036854775808");
  EXPECT_FALSE(big("9223372036854775808").fits_i64());
  EXPECT_TRUE(big("9223372036854775807").fits_i64());
  // The magnitude 2^63 fits only when negative, as the positive side ends at 2^63 - 1.
  const uint64_t top[] = {uint64_t(1) << 63};
  EXPECT_EQ(BigInt::from_magnitude(BigIntSign::Negative, top).value().to_i64(), min);
  EXPECT_FALSE(BigInt::from_magnitude(BigIntSign::Positive, top).value().fits_i64());
  // Bits are counted in the magnitude, not in two's complement.
  EXPECT_EQ(BigInt(-1).significant_bits(), 1u);
}

TEST(BigInt, CopyAndMove) {
  BigInt a = big("123456789012345678901234567890");
  BigInt b = a;
  // From here a is not read until it is assigned again.
  BigInt c = std::move(a);
  EXPECT_EQ(b, c);
  a = c;
  EXPECT_EQ(a.to_decimal(), "123456789012345678901234567890");
}

TEST(BigInt, LongIntHash) {
  const uint64_t digits[] = {0, 1};
  EXPECT_EQ(long_int_hash(BigInt::from_magnitude(BigIntSign::Positive, digits).value()), 8046616581814151796);
  EXPECT_EQ(long_int_hash(BigInt::from_magnitude(BigIntSign::Negative, digits).value()), 2812355838062146569);
  EXPECT_EQ(long_int_hash(BigInt(std::numeric_limits<int64_t>::min())), std::numeric_limits<int64_t>::min());
  // The one value here within 64 bits that does not hash to itself; CPython also gives -2 for -1.
  EXPECT_EQ(long_int_hash(BigInt(-1)), -2);
  EXPECT_EQ(long_int_hash(BigInt(0)), 0);
  EXPECT_EQ(long_int_hash(big("9223372036854775807")), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(long_int_hash_code(BigInt(-1)), 1u);
  // Just past the signed range the stream form is used, and the sign matters.
  EXPECT_NE(long_int_hash(big("9223372036854775808")), long_int_hash(BigInt(std::numeric_limits<int64_t>::min())));
}

}  // namespace
}  // namespace jeq::interp
