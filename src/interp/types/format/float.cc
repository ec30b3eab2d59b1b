// The float presentations: exact decimal digits rounded half to even on the
// double's exact value, then the number layout.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "base/fatal.h"
#include "interp/types/format/number.h"
#include "interp/value/text_forms.h"

namespace jeq::interp {
namespace {

// Digits asked of the conversion at most. A double's exact expansion ends
// sooner (1074 decimals at most), so the digits past this are all zeros.
constexpr uint64_t kMaxExactDigits = 1100;

// The conversion of |x| with a precision, into a text.
std::string to_chars_text(double x, std::chars_format form, int precision) {
  // 309 integer digits, the point, the decimals and an exponent.
  char buf[kMaxExactDigits + 340];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, form, precision);
  if (r.ec != std::errc()) fatal("float conversion fits its buffer");
  return std::string(buf, r.ptr);
}

// "nan" or "inf" in the case of the presentation.
std::string special_text(double x, bool capitals) {
  if (std::isnan(x)) return capitals ? "NAN" : "nan";
  return capitals ? "INF" : "inf";
}

// The sign of a float: "-" for a set sign bit unless the value is a NaN, or
// unless "z" is given and the digits shown are all zeros.
std::string_view float_sign(double x, std::string_view text, const FormatSpec& spec) {
  bool negative = std::signbit(x) && !std::isnan(x);
  if (negative && spec.coerce_negative_zero) {
    bool all_zero = true;
    bool any_digit = false;
    for (char c : text) {
      if (c >= '0' && c <= '9') {
        any_digit = true;
        all_zero = all_zero && c == '0';
      }
    }
    if (any_digit && all_zero) negative = false;
  }
  return number_sign(negative, spec);
}

void finish(std::string& out, double x, const std::string& text, const FormatSpec& spec) {
  format_number_layout(out, float_sign(x, text, spec), "", text, spec);
}

// The exponent the conversion writes after rounding to `decimals + 1`
// significant digits.
int64_t exponent_of(std::string_view exp_text) {
  const size_t e = exp_text.find_first_of("eE");
  if (e == std::string_view::npos) return 0;
  int64_t v = 0;
  const char* first = exp_text.data() + e + 1;
  if (*first == '+') ++first;
  std::from_chars(first, exp_text.data() + exp_text.size(), v);
  return v;
}

uint64_t precision_or_6(const FormatSpec& spec) { return spec.precision.value_or(6); }

// The fixed digits of a magnitude read off its exact binary value in 128-bit
// integers, mantissa * 10^decimals / 2^shift rounded half to even: the text
// the general conversion writes, without its generality. False (nothing
// written) when the digits would not fit 64 bits.
constexpr size_t kExactFixedText = 48;
bool exact_fixed_digits(uint64_t decimals, double magnitude, char (&text)[kExactFixedText], size_t& len) {
  static constexpr std::array<uint64_t, 19> kPowers = [] {
    std::array<uint64_t, 19> p{};
    uint64_t v = 1;
    for (uint64_t& x : p) {
      x = v;
      v *= 10;
    }
    return p;
  }();
  if (decimals >= kPowers.size() || !std::isfinite(magnitude) || std::signbit(magnitude)) return false;
  using U128 = unsigned __int128;
  // magnitude = mantissa / 2^shift exactly, the mantissa below 2^53.
  const auto bits = std::bit_cast<uint64_t>(magnitude);
  const auto biased = static_cast<int>(bits >> 52);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  if (biased != 0) mantissa |= uint64_t{1} << 52;
  const int shift = biased != 0 ? 1075 - biased : 1074;
  // Below 2^53 * 10^18 < 2^113.
  const U128 scaled = static_cast<U128>(mantissa) * kPowers[decimals];
  U128 q = 0;
  if (shift <= 0) {
    if (shift < -14) return false;
    q = scaled << -shift;
  } else if (shift < 114) {
    q = scaled >> shift;
    const U128 rest = scaled & ((U128{1} << shift) - 1);
    const U128 half = U128{1} << (shift - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  }
  // Past that shift the scaled value is below half a unit: q stays 0.
  if ((q >> 64) != 0) return false;
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(q));
  const auto n = static_cast<size_t>(r.ptr - digits);
  if (n > decimals) {
    const size_t int_len = n - decimals;
    std::memcpy(text, digits, int_len);
    len = int_len;
  } else {
    // Zeros on the left give the integer part its one digit.
    text[0] = '0';
    len = 1;
  }
  if (decimals == 0) return true;
  text[len++] = '.';
  const size_t fraction_zeros = n > decimals ? 0 : decimals - n;
  std::memset(text + len, '0', fraction_zeros);
  len += fraction_zeros;
  const size_t shown = decimals - fraction_zeros;
  std::memcpy(text + len, digits + n - shown, shown);
  len += shown;
  return true;
}

}  // namespace

std::string float_fixed_digits(uint64_t decimals, double magnitude) {
  char exact[kExactFixedText];
  if (size_t len = 0; exact_fixed_digits(decimals, magnitude, exact, len)) return std::string(exact, len);
  const uint64_t asked = std::min(decimals, kMaxExactDigits);
  std::string text = to_chars_text(magnitude, std::chars_format::fixed, static_cast<int>(asked));
  if (decimals > asked) text.append(decimals - asked, '0');
  return text;
}

std::string float_exp_digits(uint64_t decimals, bool capitals, double magnitude) {
  const uint64_t asked = std::min(decimals, kMaxExactDigits);
  std::string text = to_chars_text(magnitude, std::chars_format::scientific, static_cast<int>(asked));
  const size_t e = text.find('e');
  if (e == std::string::npos) fatal("scientific text has an exponent");
  if (decimals > asked) text.insert(e, decimals - asked, '0');
  if (capitals) text[text.find('e')] = 'E';
  return text;
}

std::string normalize_exponent(std::string_view text) {
  const size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return std::string(text);
  std::string_view exp = text.substr(e + 1);
  bool negative = false;
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    negative = exp[0] == '-';
    exp.remove_prefix(1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
  std::string out(text.substr(0, e + 1));
  out += negative ? '-' : '+';
  if (exp.size() < 2) out += '0';
  out.append(exp.empty() ? "0" : exp);
  return out;
}

std::string strip_trailing_zeros(std::string_view text) {
  if (text.find('.') == std::string_view::npos) return std::string(text);
  while (!text.empty() && text.back() == '0') text.remove_suffix(1);
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return std::string(text);
}

std::string ensure_decimal_point(std::string_view text, bool alternate, double value) {
  if (!alternate || !std::isfinite(value)) return std::string(text);
  size_t end = text.find_first_of("eE%");
  if (end == std::string_view::npos) end = text.size();
  if (text.substr(0, end).find('.') != std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, end));
  out += '.';
  out.append(text.substr(end));
  return out;
}

void format_float_exp(std::string& out, double x, bool capitals, const FormatSpec& spec) {
  std::string text;
  if (!std::isfinite(x)) {
    text = special_text(x, capitals);
  } else {
    text = normalize_exponent(float_exp_digits(precision_or_6(spec), capitals, std::fabs(x)));
    text = ensure_decimal_point(text, spec.alternate, x);
  }
  finish(out, x, text, spec);
}

void format_float_fixed(std::string& out, double x, const FormatSpec& spec) {
  std::string text;
  if (!std::isfinite(x)) {
    text = special_text(x, spec.presentation == PresentationType::FixedUpper);
  } else {
    text = float_fixed_digits(precision_or_6(spec), std::fabs(x));
    if (spec.alternate) text = ensure_decimal_point(text, true, x);
  }
  finish(out, x, text, spec);
}

void format_float_percent(std::string& out, double x, const FormatSpec& spec) {
  const double y = x * 100.0;
  std::string text;
  if (!std::isfinite(y)) {
    text = special_text(y, false) + "%";
  } else {
    text = ensure_decimal_point(float_fixed_digits(precision_or_6(spec), std::fabs(y)) + "%", spec.alternate, y);
  }
  finish(out, y, text, spec);
}

void format_float_default(std::string& out, double x, const FormatSpec& spec) {
  std::string text;
  float_repr(std::fabs(x), text);
  finish(out, x, ensure_decimal_point(text, spec.alternate, x), spec);
}

void format_float_general(std::string& out, double x, const FormatSpec& spec) {
  const bool no_type = !spec.presentation;
  const bool capitals = spec.presentation == PresentationType::GeneralUpper;
  if (!std::isfinite(x)) {
    finish(out, x, special_text(x, capitals), spec);
    return;
  }
  const double m = std::fabs(x);
  const int64_t p = static_cast<int64_t>(std::clamp<uint64_t>(spec.precision.value_or(6), 1, 2147483647));
  const uint64_t significant = std::min<uint64_t>(static_cast<uint64_t>(p - 1), kMaxExactDigits);
  const int64_t exp = m == 0.0 ? 0 : exponent_of(float_exp_digits(significant, capitals, m));
  std::string text;
  const bool fixed = exp >= -4 && (no_type ? exp < p - 1 : exp < p);
  if (fixed) {
    const uint64_t decimals = static_cast<uint64_t>(std::max<int64_t>(p - 1 - exp, 0));
    if (spec.alternate) {
      text = ensure_decimal_point(float_fixed_digits(decimals, m), true, x);
    } else {
      // Zeros past the exact digits would be stripped again: never ask for them.
      text = strip_trailing_zeros(float_fixed_digits(std::min(decimals, kMaxExactDigits), m));
    }
  } else if (spec.alternate) {
    text =
        ensure_decimal_point(normalize_exponent(float_exp_digits(static_cast<uint64_t>(p - 1), capitals, m)), true, x);
  } else {
    const std::string digits = float_exp_digits(significant, capitals, m);
    const size_t e = digits.find_first_of("eE");
    text = strip_trailing_zeros(std::string_view(digits).substr(0, e)) + normalize_exponent(digits.substr(e));
  }
  if (no_type && text.find_first_of(".eE") == std::string::npos) text += ".0";
  finish(out, x, text, spec);
}

void format_float(std::string& out, double x, const FormatSpec& spec) {
  if (!spec.presentation) {
    if (spec.precision) {
      format_float_general(out, x, spec);
    } else {
      format_float_default(out, x, spec);
    }
    return;
  }
  switch (*spec.presentation) {
    case PresentationType::Exp: format_float_exp(out, x, false, spec); return;
    case PresentationType::ExpUpper: format_float_exp(out, x, true, spec); return;
    case PresentationType::Fixed:
    case PresentationType::FixedUpper: format_float_fixed(out, x, spec); return;
    case PresentationType::Percent: format_float_percent(out, x, spec); return;
    case PresentationType::General:
    case PresentationType::GeneralUpper:
    case PresentationType::Number: format_float_general(out, x, spec); return;
    default: fatal("format_float called with a presentation floats refuse");
  }
}

}  // namespace jeq::interp
