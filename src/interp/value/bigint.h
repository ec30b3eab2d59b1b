// An arbitrary-precision integer over GMP: sign and magnitude, with the
// conversions the value layer needs. GMP aborts when an allocation fails, so
// every constructor that takes outside data checks its size first.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace jeq::interp {

enum class BigIntSign : uint8_t { Negative, Zero, Positive };

enum class BigIntError : uint8_t {
  Empty,         // no digits
  InvalidDigit,  // a character that is no digit of the base (or a misplaced '_')
  InvalidBase,   // only 2, 8, 10 and 16 are accepted
  TooLarge,      // more digits than kMaxBigIntBits allows
};
std::string_view big_int_error_text(BigIntError e);

// The value of an ASCII digit or letter (either case) as a digit of a
// radix up to 36; 99 for every other character.
inline int ascii_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Upper bound on the magnitude accepted from outside data, in bits (2^31:
// 256 MiB), so that no import asks GMP for an unbounded allocation.
inline constexpr uint64_t kMaxBigIntBits = uint64_t(1) << 31;

class BigInt {
 public:
  BigInt();
  explicit BigInt(int64_t v);
  ~BigInt();
  BigInt(const BigInt& other);
  BigInt& operator=(const BigInt& other);
  BigInt(BigInt&& other) noexcept;
  BigInt& operator=(BigInt&& other) noexcept;

  // Digits of a literal without sign or prefix; '_' may separate digits.
  static Result<BigInt, BigIntError> from_digits(std::string_view digits, int base);
  // Sign and magnitude in unsigned 64-bit digits, least significant first.
  // A zero magnitude gives zero whatever the sign.
  static Result<BigInt, BigIntError> from_magnitude(BigIntSign sign, std::span<const uint64_t> digits);

  BigIntSign sign() const;
  bool fits_i64() const;
  std::optional<int64_t> to_i64() const;
  // Bits of the magnitude without leading zeros; 0 for zero.
  uint64_t significant_bits() const;
  // The magnitude in 64-bit digits, least significant first; empty for zero.
  std::vector<uint64_t> magnitude_digits() const;
  // The magnitude in bytes, least significant first, no zero byte on top.
  std::vector<uint8_t> magnitude_bytes() const;
  std::string to_decimal() const;

  friend bool operator==(const BigInt& a, const BigInt& b);
  mpz_srcptr raw() const { return v_; }

 private:
  mpz_t v_;
};

// The value hash of a big integer: the int's own hash inside the signed
// 64-bit range (-1 giving -2), else SipHash over
// le64(sign code) ++ le64(byte count) ++ magnitude bytes (least significant first).
int64_t long_int_hash(const BigInt& b);
uint64_t long_int_hash_code(const BigInt& b);

}  // namespace jeq::interp
