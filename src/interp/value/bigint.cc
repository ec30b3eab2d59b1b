/*
 * Keeps integers of any size as GMP numbers and converts them to and from digit text, 64-bit
 * words, bytes and int64_t. Data from outside is checked for base, digits and size before GMP
 * converts it, and a bad input comes back as an error value. The word and byte exports size their
 * buffers from the significant bits, of which zero has none. Hashing tries the int64_t form first
 * and falls back to the magnitude bytes. Every constructor initialises the GMP number, so the
 * destructor can clear it even after a move.
 */
#include "interp/value/bigint.h"

#include <limits>

#include "interp/value/siphash.h"

namespace jeq::interp {
namespace {

// The 99 for other characters is above every accepted base, so one comparison rejects both a stray
// character and a digit too large for the base, such as 'a' in base 10.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

}  // namespace

std::string_view big_int_error_text(BigIntError e) {
  switch (e) {
    case BigIntError::Empty: return "no digits";
    case BigIntError::InvalidDigit: return "invalid digit";
    case BigIntError::InvalidBase: return "unsupported base";
    case BigIntError::TooLarge: return "integer too large";
  }
  return "invalid big integer";
}

BigInt::BigInt() { mpz_init(v_); }
BigInt::BigInt(int64_t v) {
  mpz_init(v_);
  // Set from the magnitude so that the full signed range works on every ABI.
  const uint64_t mag = v < 0 ? ~static_cast<uint64_t>(v) + 1 : static_cast<uint64_t>(v);
  mpz_import(v_, 1, -1, sizeof mag, 0, 0, &mag);
  if (v < 0) mpz_neg(v_, v_);
}
BigInt::~BigInt() { mpz_clear(v_); }
BigInt::BigInt(const BigInt& other) { mpz_init_set(v_, other.v_); }
BigInt& BigInt::operator=(const BigInt& other) {
  if (this != &other) mpz_set(v_, other.v_);
  return *this;
}
// Swapping with a fresh zero leaves the source a valid zero.
BigInt::BigInt(BigInt&& other) noexcept {
  mpz_init(v_);
  mpz_swap(v_, other.v_);
}
// The source receives this object's old value, which is freed when the source is.
BigInt& BigInt::operator=(BigInt&& other) noexcept {
  if (this != &other) mpz_swap(v_, other.v_);
  return *this;
}

Result<BigInt, BigIntError> BigInt::from_digits(std::string_view digits, int base) {
  if (base != 2 && base != 8 && base != 10 && base != 16) return err(BigIntError::InvalidBase);
  std::string clean;
  clean.reserve(digits.size());
  bool prev_digit = false;
  for (char c : digits) {
    if (c == '_') {
      // An underscore must follow a digit: "_1" and "1__0" fail here, "1_" fails after the loop,
      // and "1_000" passes as 1000.
      if (!prev_digit) return err(BigIntError::InvalidDigit);
      prev_digit = false;
      continue;
    }
    if (digit_value(c) >= base) return err(BigIntError::InvalidDigit);
    clean += c;
    prev_digit = true;
  }
  if (clean.empty()) return err(BigIntError::Empty);
  if (!prev_digit) return err(BigIntError::InvalidDigit);
  // Each digit carries at most four bits (base 16); decimal fewer.
  if (clean.size() > kMaxBigIntBits / 4) return err(BigIntError::TooLarge);
  BigInt out;
  if (mpz_set_str(out.v_, clean.c_str(), base) != 0) return err(BigIntError::InvalidDigit);
  return out;
}

Result<BigInt, BigIntError> BigInt::from_magnitude(BigIntSign sign, std::span<const uint64_t> digits) {
  if (digits.size() > kMaxBigIntBits / 64) return err(BigIntError::TooLarge);
  BigInt out;
  if (!digits.empty()) mpz_import(out.v_, digits.size(), -1, sizeof(uint64_t), 0, 0, digits.data());
  // Only Negative changes the sign; nonzero digits passed with Zero stay positive.
  if (sign == BigIntSign::Negative) mpz_neg(out.v_, out.v_);
  return out;
}

BigIntSign BigInt::sign() const {
  const int s = mpz_sgn(v_);
  return s < 0 ? BigIntSign::Negative : s == 0 ? BigIntSign::Zero : BigIntSign::Positive;
}

std::optional<int64_t> BigInt::to_i64() const {
  // mpz_export writes as many words as the number needs, so this test must come first to keep it
  // within `mag`. For zero it writes nothing and `mag` stays 0.
  if (significant_bits() > 64) return std::nullopt;
  uint64_t mag = 0;
  mpz_export(&mag, nullptr, -1, sizeof mag, 0, 0, v_);
  if (mpz_sgn(v_) >= 0) {
    if (mag > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(mag);
  }
  // The negative side reaches one further than the positive: a magnitude of 2^63 is accepted and
  // becomes the smallest int64_t.
  if (mag > (uint64_t(1) << 63)) return std::nullopt;
  return static_cast<int64_t>(~mag + 1);
}

bool BigInt::fits_i64() const { return to_i64().has_value(); }

uint64_t BigInt::significant_bits() const {
  // GMP reports one digit for zero, so zero is answered separately.
  if (mpz_sgn(v_) == 0) return 0;
  return mpz_sizeinbase(v_, 2);
}

std::vector<uint64_t> BigInt::magnitude_digits() const {
  // Rounds up to whole words: 65 bits give (65 + 63) / 64 = 2.
  std::vector<uint64_t> out((significant_bits() + 63) / 64);
  if (!out.empty()) mpz_export(out.data(), nullptr, -1, sizeof(uint64_t), 0, 0, v_);
  return out;
}

std::vector<uint8_t> BigInt::magnitude_bytes() const {
  std::vector<uint8_t> out((significant_bits() + 7) / 8);
  if (!out.empty()) mpz_export(out.data(), nullptr, -1, 1, 0, 0, v_);
  return out;
}

std::string BigInt::to_decimal() const {
  // The two extra bytes are for a minus sign and the terminator. GMP's digit count may be one too
  // high, so the text is cut at its terminator afterwards.
  std::string out(mpz_sizeinbase(v_, 10) + 2, '\0');
  mpz_get_str(out.data(), 10, v_);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

bool operator==(const BigInt& a, const BigInt& b) { return mpz_cmp(a.v_, b.v_) == 0; }

int64_t long_int_hash(const BigInt& b) {
  if (auto small = b.to_i64()) return *small == -1 ? -2 : *small;
  const std::vector<uint8_t> bytes = b.magnitude_bytes();
  SipHasher13 h;
  h.write_le64(b.sign() == BigIntSign::Negative ? 0 : 2);
  h.write_le64(bytes.size());
  h.write(bytes.data(), bytes.size());
  return hash_from_raw(h.finish());
}

uint64_t long_int_hash_code(const BigInt& b) { return hash_code_from_hash(long_int_hash(b)); }

}  // namespace jeq::interp
