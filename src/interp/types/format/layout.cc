// The layout of a formatted number: sign, prefix and digits, grouped,
// zero-filled and aligned to the width.
#include "base/fatal.h"
#include "interp/types/format/number.h"

namespace jeq::interp {
namespace {

char separator_of(FormatGrouping g) { return g == FormatGrouping::Comma ? ',' : '_'; }

bool is_number_digit(char c) { return c >= '0' && c <= '9'; }

bool radix_presentation(const FormatSpec& spec) {
  if (!spec.presentation) return false;
  switch (*spec.presentation) {
    case PresentationType::Binary:
    case PresentationType::Octal:
    case PresentationType::Hex:
    case PresentationType::HexUpper: return true;
    default: return false;
  }
}

// The digits right after the first point, separated in groups of three
// from the point; what follows them (an exponent, a "%") is kept.
std::string group_fraction(std::string_view digits, char separator) {
  // With "_" the text "1.2345678e+10" becomes "1.234_567_8e+10": the count starts at the point, so
  // a short group can only be the last one, and the loop stops at the "e".
  const size_t point = digits.find('.');
  if (point == std::string_view::npos) return std::string(digits);
  std::string out(digits.substr(0, point + 1));
  size_t i = point + 1;
  for (size_t k = 0; i < digits.size() && is_number_digit(digits[i]); ++i, ++k) {
    if (k > 0 && k % 3 == 0) out += separator;
    out += digits[i];
  }
  out.append(digits.substr(i));
  return out;
}

// Separators in a run of n digits grouped by `size`.
uint64_t separators(uint64_t n, size_t size) { return n == 0 ? 0 : (n - 1) / size; }

// Byte lengths can be compared with the width because signs, prefixes and digits are ASCII; only
// the fill may be a wider character.
uint64_t text_length(std::string_view a, std::string_view b, std::string_view c) {
  return a.size() + b.size() + c.size();
}

}  // namespace

// A negative number shows "-" whatever the spec says; the spec's sign decides only for the others,
// where no sign and Minus both give an empty text.
std::string_view number_sign(bool negative, const FormatSpec& spec) {
  if (negative) return "-";
  if (!spec.sign) return "";
  switch (*spec.sign) {
    case FormatSign::Plus: return "+";
    case FormatSign::Space: return " ";
    case FormatSign::Minus: return "";
  }
  return "";
}

// For "1234" in groups of 3 with a minimum of 9, 7 digits are needed and the result is
// "0,001,234". A minimum of 8 gives the same 9 characters, because 6 digits reach only 7 and an
// exact 8 would start with a separator. A minimum of 0 adds no zeros.
std::string group_integer_digits(std::string_view digits, size_t size, char separator, uint64_t min_len) {
  const uint64_t k = digits.size();
  // The fewest digits that, with their separators, reach the minimum: whole
  // digits are added, so the text never starts with a separator.
  uint64_t d = k;
  if (d + separators(d, size) < min_len) {
    // The first guess takes the whole groups that fit, each `size` digits and a separator; the
    // loop after it then adds at most `size` more digits.
    d = std::max<uint64_t>(k, min_len / (size + 1) * size);
    while (d + separators(d, size) < min_len) ++d;
    while (d > k && d - 1 + separators(d - 1, size) >= min_len) --d;
  }
  std::string out;
  out.reserve(d + separators(d, size));
  for (uint64_t i = 0; i < d; ++i) {
    // A separator goes in when the digits still to come fill whole groups, which counts the groups
    // from the right: with 7 digits, before indexes 1 and 4.
    if (i > 0 && (d - i) % size == 0) out += separator;
    const uint64_t from_given = i + k;  // digit index in `digits` once past the leading zeros
    // The first d - k positions are zeros. The test adds k to i instead of subtracting it from d;
    // with d = 7 and k = 4, indexes 0 to 2 are zeros and index 3 takes the first given digit.
    if (from_given < d) {
      out += '0';
    } else {
      if (from_given - d >= k) fatal("digit_chars yields exactly ndigits items");
      out += digits[from_given - d];
    }
  }
  return out;
}

void format_number_ungrouped(std::string& out, std::string_view sign, std::string_view prefix, std::string_view digits,
                             FormatAlign align, const FormatSpec& spec) {
  // Zero padding overrides both the alignment and the spec's own fill. The padding stands between
  // prefix and digits, so -42 in width 6 gives "-00042".
  if (spec.zero_pad || align == FormatAlign::AfterSign) {
    const char32_t fill = spec.zero_pad ? U'0' : spec.fill;
    const uint64_t len = text_length(sign, prefix, digits);
    out.append(sign);
    out.append(prefix);
    if (len < spec.width) push_fill_chars(out, spec.width - len, fill);
    out.append(digits);
    return;
  }
  if (sign.empty() && prefix.empty()) {
    FormatSpec::pad_aligned(out, digits, spec.width, align, spec.fill);
    return;
  }
  // Sign, prefix and digits are joined first so that the fill goes around them as one piece.
  std::string text;
  text.reserve(text_length(sign, prefix, digits));
  text.append(sign);
  text.append(prefix);
  text.append(digits);
  FormatSpec::pad_aligned(out, text, spec.width, align, spec.fill);
}

void format_number_layout(std::string& out, std::string_view sign, std::string_view prefix, std::string_view digits,
                          const FormatSpec& spec) {
  std::string fraction_grouped;
  // The fraction is grouped first because its separators count towards the width used below.
  // `digits` then views `fraction_grouped`, which must therefore live until the function ends.
  if (spec.fraction_grouping && digits.find('.') != std::string_view::npos) {
    fraction_grouped = group_fraction(digits, separator_of(*spec.fraction_grouping));
    digits = fraction_grouped;
  }
  const FormatAlign align = spec.align.value_or(FormatAlign::Right);
  if (!spec.grouping) {
    format_number_ungrouped(out, sign, prefix, digits, align, spec);
    return;
  }
  size_t int_len = digits.size();
  // In a radix presentation the whole text is integer digits, letters included. Otherwise the
  // integer part ends at the first character that is not a decimal digit, such as a point, an
  // exponent or "%".
  if (!radix_presentation(spec)) {
    int_len = 0;
    while (int_len < digits.size() && is_number_digit(digits[int_len])) ++int_len;
  }
  // A text with no leading digit, such as "inf" or "nan", has nothing to group.
  if (int_len == 0) {
    format_number_ungrouped(out, sign, prefix, digits, align, spec);
    return;
  }
  const std::string_view int_part = digits.substr(0, int_len);
  const std::string_view rest = digits.substr(int_len);
  const size_t size = radix_presentation(spec) ? 4 : 3;
  const char separator = separator_of(*spec.grouping);
  if (spec.zero_pad) {
    // The zeros are grouped along with the digits, so the integer part is given the width that the
    // other parts leave. For -1234.5 in width 12 with commas, 3 are used and 9 remain, which gives
    // "-0,001,234.5". The subtraction is guarded because the lengths are unsigned.
    const uint64_t used = text_length(sign, prefix, rest);
    const uint64_t min_len = spec.width > used ? spec.width - used : 0;
    out.append(sign);
    out.append(prefix);
    out += group_integer_digits(int_part, size, separator, min_len);
    out.append(rest);
    return;
  }
  std::string grouped = group_integer_digits(int_part, size, separator, 0);
  grouped.append(rest);
  // The fill goes in after grouping and gets no separators, unlike the zeros of the branch above.
  if (align == FormatAlign::AfterSign) {
    const uint64_t len = text_length(sign, prefix, grouped);
    out.append(sign);
    out.append(prefix);
    if (len < spec.width) push_fill_chars(out, spec.width - len, spec.fill);
    out += grouped;
    return;
  }
  if (sign.empty() && prefix.empty()) {
    FormatSpec::pad_aligned(out, grouped, spec.width, align, spec.fill);
    return;
  }
  std::string text;
  text.append(sign);
  text.append(prefix);
  text += grouped;
  FormatSpec::pad_aligned(out, text, spec.width, align, spec.fill);
}

}  // namespace jeq::interp
