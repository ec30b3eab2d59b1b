#include "interp/builtins/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/big.h"
#include "interp/ops/step.h"
#include "interp/value/text_forms.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::interp {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The radix a prefix letter names (b, o, x in either case); 0 otherwise.
int prefix_radix(char c) {
  switch (c) {
    case 'b':
    case 'B': return 2;
    case 'o':
    case 'O': return 8;
    case 'x':
    case 'X': return 16;
    default: return 0;
  }
}

bool is_power_of_two(int r) { return (r & (r - 1)) == 0; }

// Bits one digit of the radix may carry, rounded up.
uint64_t bits_per_digit(int radix) {
  uint64_t bits = 1;
  while ((1 << bits) < radix) ++bits;
  return bits;
}

// The text without White_Space at either end. The text is valid UTF-8 (a
// str value); a malformed sequence simply stops the trimming.
std::string_view trim_white_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t pos = start;
    char32_t cp = 0;
    if (!unicode::utf8_decode(text, pos, cp) || !unicode::is_white_space(cp)) break;
    start = pos;
  }
  size_t end = text.size();
  while (end > start) {
    size_t pos = end;
    char32_t cp = 0;
    if (!unicode::utf8_decode_before(text, pos, cp) || !unicode::is_white_space(cp)) break;
    end = pos;
  }
  return text.substr(start, end - start);
}

bool is_ascii_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_ascii_space(std::string_view bytes) {
  size_t start = 0;
  size_t end = bytes.size();
  while (start < end && is_ascii_space_byte(bytes[start])) ++start;
  while (end > start && is_ascii_space_byte(bytes[end - 1])) --end;
  return bytes.substr(start, end - start);
}

// A text that is an optional sign and ASCII decimal digits only, as an Int
// when it fits in 64 bits.
std::optional<int64_t> plain_decimal_i64(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  uint64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    if (!is_ascii_digit(s[i])) return std::nullopt;
    if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
        __builtin_add_overflow(magnitude, static_cast<uint64_t>(s[i] - '0'), &magnitude)) {
      return std::nullopt;
    }
  }
  const uint64_t bound = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  if (magnitude > bound) return std::nullopt;
  return negative ? static_cast<int64_t>(~magnitude + 1) : static_cast<int64_t>(magnitude);
}

// Signed digits in a radix as an Int, when they fit in 64 bits.
std::optional<int64_t> digits_i64(std::string_view buffer, int radix) {
  const bool negative = !buffer.empty() && buffer[0] == '-';
  uint64_t magnitude = 0;
  for (size_t i = negative ? 1 : 0; i < buffer.size(); ++i) {
    if (__builtin_mul_overflow(magnitude, static_cast<uint64_t>(radix), &magnitude) ||
        __builtin_add_overflow(magnitude, static_cast<uint64_t>(ascii_digit_value(buffer[i])), &magnitude)) {
      return std::nullopt;
    }
  }
  const uint64_t bound = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  if (magnitude > bound) return std::nullopt;
  return negative ? static_cast<int64_t>(~magnitude + 1) : static_cast<int64_t>(magnitude);
}

// The number a trimmed text spells in `base` (0 or 2 to 36). `invalid`
// builds the error of a malformed text, only when one is met.
template <typename Invalid>
Result<Value, RunError> parse_int_body(Heap& heap, std::string_view t, int base, Invalid invalid) {
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  int radix = base == 0 ? 10 : base;
  bool prefixed = false;
  if (t.size() - i >= 2 && t[i] == '0') {
    const int named = prefix_radix(t[i + 1]);
    if (named != 0 && (base == 0 || base == named)) {
      i += 2;
      radix = named;
      prefixed = true;
    }
  }
  // Base 0 takes no leading zero without a prefix: 010 could be octal.
  const bool zeros_only = base == 0 && !prefixed && i < t.size() && t[i] == '0';
  if (i == t.size()) return err(invalid());
  if (t.size() > kUncheckedAllocationBytes) {
    JEQ_TRY(check_allocation_estimate(heap, t.size()));
  }
  std::string buffer;
  buffer.reserve(t.size() - i + 1);
  if (negative) buffer += '-';
  // An underscore stands between two digits, or right after a prefix.
  bool underscore_allowed = prefixed;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '_') {
      if (!underscore_allowed || i + 1 == t.size() || ascii_digit_value(t[i + 1]) >= radix) return err(invalid());
      underscore_allowed = false;
      continue;
    }
    if (ascii_digit_value(c) >= radix) return err(invalid());
    if (zeros_only && c != '0') return err(invalid());
    buffer += c;
    underscore_allowed = true;
  }
  if (auto small = digits_i64(buffer, radix)) return Value::integer(*small);
  const uint64_t digits = buffer.size() - (negative ? 1 : 0);
  if (!is_power_of_two(radix) && digits > kIntMaxStrDigitsParsed) return err(int_digits_limit_error(digits));
  // GMP ends the process when an allocation fails: size its work first.
  const uint64_t estimate = digits + bytes_for_bits(digits * bits_per_digit(radix));
  JEQ_TRY(check_allocation_estimate(heap, estimate));
  BigInt big;
  if (mpz_set_str(big_mut(big), buffer.c_str(), radix) != 0) fatal("int digits refused after validation");
  return long_int_into_value(heap, std::move(big));
}

// Whether the text is a decimal float literal: sign, digits with at most
// one point (at least one digit), then an optional exponent with digits.
// `leading_exponent` is set to the decimal exponent of the first nonzero
// digit (saturated), which tells an overflow from an underflow.
bool decimal_float_grammar(std::string_view s, int64_t& leading_exponent) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  int64_t digits = 0;
  int64_t integral_digits = 0;
  int64_t first_nonzero = -1;  // index among all digits
  bool point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.') {
      if (point) return false;
      point = true;
      continue;
    }
    if (!is_ascii_digit(c)) break;
    if (first_nonzero < 0 && c != '0') first_nonzero = digits;
    ++digits;
    if (!point) ++integral_digits;
  }
  if (digits == 0) return false;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      if (!is_ascii_digit(s[i])) return false;
      // Saturated far beyond any double's range: only the sign matters then.
      if (exponent < (int64_t(1) << 40)) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (i != s.size()) return false;
  leading_exponent = first_nonzero < 0 ? 0 : integral_digits - first_nonzero - 1 + exponent;
  return true;
}

}  // namespace

RunError invalid_int_literal_error(int64_t base, std::string_view repr) {
  return exc_error(ExcType::ValueError,
                   "invalid literal for int() with base " + std::to_string(base) + ": " + std::string(repr));
}

RunError int_digits_limit_error(uint64_t digits) {
  return exc_error(ExcType::ValueError, "Exceeds the limit (" + std::to_string(kIntMaxStrDigitsParsed) +
                                            " digits) for integer string conversion: value has " +
                                            std::to_string(digits) +
                                            " digits; use sys.set_int_max_str_digits() to increase the limit");
}

RunError float_arg_type_error(std::string_view type_name) {
  return exc_error(ExcType::TypeError,
                   "float() argument must be a string or a real number, not '" + std::string(type_name) + "'");
}

RunError int_explicit_base_error() {
  return exc_error(ExcType::TypeError, "int() can't convert non-string with explicit base");
}

RunError range_zero_step_error() { return exc_error(ExcType::ValueError, "range() arg 3 must not be zero"); }

Result<Value, RunError> int_from_str(Heap& heap, std::string_view text, int64_t base) {
  if (base == 10) {
    if (auto v = plain_decimal_i64(text)) return Value::integer(*v);
  }
  const std::string_view trimmed = trim_white_space(text);
  if (base == 10 && trimmed.size() != text.size()) {
    if (auto v = plain_decimal_i64(trimmed)) return Value::integer(*v);
  }
  return parse_int_body(heap, trimmed, static_cast<int>(base), [&] {
    std::string repr;
    write_str_repr(text, repr);
    return invalid_int_literal_error(base, repr);
  });
}

Result<Value, RunError> int_from_bytes(Heap& heap, std::string_view bytes, int64_t base) {
  auto invalid = [&] { return invalid_int_literal_error(base, bytes_repr_string(bytes)); };
  const std::string_view trimmed = trim_ascii_space(bytes);
  if (!unicode::check_utf8(trimmed).ok()) return err(invalid());
  return parse_int_body(heap, trimmed, static_cast<int>(base), invalid);
}

Result<Value, RunError> float_from_str(std::string_view text) {
  auto invalid = [&] {
    std::string repr;
    write_str_repr(text, repr);
    return exc_error(ExcType::ValueError, "could not convert string to float: " + repr);
  };
  const std::string_view s = trim_white_space(text);
  if (s.empty()) return err(invalid());
  if (s.size() <= 9) {
    std::string lower(s);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const bool negative = lower[0] == '-';
    const std::string_view name = lower[0] == '-' || lower[0] == '+' ? std::string_view(lower).substr(1) : lower;
    if (name == "inf" || name == "infinity") {
      return Value::floating(negative ? -std::numeric_limits<double>::infinity()
                                      : std::numeric_limits<double>::infinity());
    }
    if (name == "nan") {
      const double nan = std::numeric_limits<double>::quiet_NaN();
      return Value::floating(negative ? std::copysign(nan, -1.0) : std::copysign(nan, 1.0));
    }
  }
  int64_t leading_exponent = 0;
  if (!decimal_float_grammar(s, leading_exponent)) return err(invalid());
  const bool negative = s[0] == '-';
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  const char* last = s.data() + s.size();
  double value = 0;
  const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Past the largest double the value rounds to infinity, below the
    // smallest subnormal to zero, keeping its sign.
    value = leading_exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) value = -value;
  } else if (ec != std::errc() || end != last) {
    fatal("float text refused after validation");
  }
  return Value::floating(value);
}

}  // namespace jeq::interp
