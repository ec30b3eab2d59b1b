// The integer presentations: decimal and radix text of 64-bit and big
// integers, the character form, and big integers shown as floats.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/big.h"
#include "interp/ops/long_int_digits.h"
#include "interp/ops/step.h"
#include "interp/types/format/number.h"

namespace jeq::interp {
namespace {

// Fills the buffer from its end, lowest digit first; 64 characters hold the longest case, a full
// 64-bit value in base 2. The body runs before the test, so 0 gives "0" and not an empty text. The
// radix must lie in 2 to 16, the range the letters cover.
std::string u64_digits(uint64_t m, unsigned radix, bool capitals) {
  const char* letters = capitals ? "0123456789ABCDEF" : "0123456789abcdef";
  char buf[64];
  size_t n = sizeof buf;
  do {
    buf[--n] = letters[m % radix];
    m /= radix;
  } while (m != 0);
  return std::string(buf + n, sizeof buf - n);
}

std::string_view radix_prefix(unsigned radix, bool capitals) {
  switch (radix) {
    case 2: return "0b";
    case 8: return "0o";
    case 16: return capitals ? "0X" : "0x";
    default: return "";
  }
}

// The digits of a big magnitude in a radix, after the memory check of their
// estimated length, laid out with the sign and (under "#") the prefix.
Result<void, RunError> format_long_int_radix(std::string& out, const BigInt& m, std::string_view sign, unsigned radix,
                                             bool capitals, const FormatSpec& spec, Heap& heap) {
  const uint64_t bits = m.significant_bits();
  // The trailing zero bits of the radix are the bits one digit holds: 1 for radix 2, 3 for 8, 4
  // for 16. Radix 10 also gives 1, which overestimates. A 1000-bit number is thus estimated at 252
  // characters in hex and 1002 in decimal.
  const uint64_t per_digit = std::max(1, __builtin_ctz(radix));
  const uint64_t estimate = sat_add(bits / per_digit, 2);
  JEQ_TRY(check_allocation_estimate(heap, estimate));
  // mpz_sizeinbase may come out one too high and counts neither a sign nor the closing NUL, hence
  // the 2 extra bytes and the cut at the first NUL below.
  std::string digits(mpz_sizeinbase(m.raw(), static_cast<int>(radix)) + 2, '\0');
  mpz_get_str(digits.data(), static_cast<int>(radix), m.raw());
  digits.resize(digits.find('\0'));
  if (capitals) std::transform(digits.begin(), digits.end(), digits.begin(), [](char c) { return std::toupper(c); });
  const std::string_view prefix = spec.alternate ? radix_prefix(radix, capitals) : "";
  format_number_layout(out, sign, prefix, digits, spec);
  return {};
}

}  // namespace

// A 64-bit magnitude has at most 20 decimal digits, so the buffer suffices and the error code of
// to_chars needs no test. The sign is passed apart from the digits because the layout may put fill
// between them.
void format_i64_decimal(std::string& out, int64_t n, const FormatSpec& spec) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, magnitude_u64(n));
  format_number_layout(out, number_sign(n < 0, spec), "", std::string_view(digits, r.ptr), spec);
}

void format_i64_radix(std::string& out, int64_t n, unsigned radix, bool capitals, const FormatSpec& spec) {
  const std::string_view prefix = spec.alternate ? radix_prefix(radix, capitals) : "";
  format_number_layout(out, number_sign(n < 0, spec), prefix, u64_digits(magnitude_u64(n), radix, capitals), spec);
}

Result<void, RunError> format_int_char(std::string& out, int64_t n, const FormatSpec& spec) {
  // The cast turns a negative n into a huge unsigned value (-1 becomes 2^64 - 1), so one
  // comparison refuses both ends of the range.
  if (static_cast<uint64_t>(n) > 0x10FFFF) {
    return err(exc_error(ExcType::OverflowError, "%c arg not in range(0x110000)"));
  }
  // Surrogates are not characters and have no valid UTF-8 form, so they are refused before the
  // code point is encoded.
  if (n >= 0xD800 && n <= 0xDFFF) return err(exc_error(ExcType::ValueError, "Invalid Unicode code point"));
  std::string c;
  push_fill_chars(c, 1, static_cast<char32_t>(n));
  FormatAlign align = spec.align.value_or(FormatAlign::Right);
  // A character has no sign to put the fill after, so that alignment falls back to the right, the
  // default here.
  if (align == FormatAlign::AfterSign) align = FormatAlign::Right;
  FormatSpec::pad_aligned(out, c, spec.width, align, spec.fill);
  return {};
}

Result<void, RunError> format_int_default(std::string& out, const BigInt& v, std::string_view type_name,
                                          const FormatSpec& spec, Heap& heap) {
  const bool negative = v.sign() == BigIntSign::Negative;
  const std::string_view sign = number_sign(negative, spec);
  // The radix writer takes the magnitude and the sign text separately, so the digits it produces
  // carry no "-" of their own.
  const BigInt m = long_int_abs(v);
  const PresentationType p = spec.presentation.value_or(PresentationType::Decimal);
  switch (p) {
    case PresentationType::Binary: return format_long_int_radix(out, m, sign, 2, false, spec, heap);
    case PresentationType::Octal: return format_long_int_radix(out, m, sign, 8, false, spec, heap);
    case PresentationType::Hex: return format_long_int_radix(out, m, sign, 16, false, spec, heap);
    case PresentationType::HexUpper: return format_long_int_radix(out, m, sign, 16, true, spec, heap);
    case PresentationType::Decimal:
    case PresentationType::Number:
      // Tested before the conversion, so that a number over the limit costs no decimal digits.
      if (exceeds_digit_limit(m)) return err(int_digits_limit_error());
      return format_long_int_radix(out, m, sign, 10, false, spec, heap);
    case PresentationType::Char:
      return err(exc_error(ExcType::OverflowError, "Python int too large to convert to C long"));
    case PresentationType::Str:
      return err(exc_error(ExcType::ValueError,
                           "Unknown format code 's' for object of type '" + std::string(type_name) + "'"));
    default: break;
  }
  // Only the presentations not handled above get here, the float ones. The sign goes back onto the
  // double, since format_float takes no sign text; a magnitude beyond the double range becomes
  // infinite and is refused.
  const double d = big_to_double(m);
  if (std::isinf(d)) return err(exc_error(ExcType::OverflowError, "int too large to convert to float"));
  format_float(out, negative ? -d : d, spec);
  return {};
}

}  // namespace jeq::interp
