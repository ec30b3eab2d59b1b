/*
 * Turns literal text into a big integer: underscores are dropped, the prefix picks the base, and
 * the remaining digits are checked before BigInt converts them. Each failure becomes a syntax
 * error at the caller's position.
 */
#include "interp/tree/int_literal.h"

#include <string>

namespace jeq::interp {
namespace {

// Checks the digits ourselves: the big-integer reader skips white space and
// gives no reason for a refusal.
const char* check_digits(std::string_view digits, int base) {
  // A bare prefix such as "0x" ends up here with no digits.
  if (digits.empty()) return "cannot parse integer from empty string";
  for (char c : digits) {
    // In "0b12" the base is 2, so the digit 2 is refused.
    if (ascii_digit_value(c) >= base) return "invalid digit found in string";
  }
  return nullptr;
}

}  // namespace

Result<BigInt, ParseError> parse_int_literal(std::string_view text, CodeRange position) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '_') clean.push_back(c);
  }
  int base = 10;
  // A view into clean, which must stay unchanged from here on.
  std::string_view digits = clean;
  if (clean.size() >= 2 && clean[0] == '0') {
    // Setting bit 0x20 folds 'X' to 'x', so either case selects the base.
    const char p = static_cast<char>(clean[1] | 0x20);
    if (p == 'x') base = 16;
    if (p == 'o') base = 8;
    if (p == 'b') base = 2;
    if (base != 10) digits.remove_prefix(2);
  }
  if (base == 10) {
    size_t count = 0;
    // Counts after underscores are gone: 4300 digits pass and 4301 fail, before any conversion
    // work. Prefixed literals skip this limit.
    for (char c : clean) count += (c >= '0' && c <= '9') ? 1 : 0;
    if (count > kIntMaxStrDigits) {
      return err(syntax_error("Exceeds the limit (" + std::to_string(kIntMaxStrDigits) +
                                  " digits) for integer string conversion: value has " + std::to_string(count) +
                                  " digits; consider hexadecimal for large integer literals",
                              position));
    }
  }
  std::string why;
  if (const char* bad = check_digits(digits, base)) {
    why = bad;
  } else {
    auto r = BigInt::from_digits(digits, base);
    if (r.ok()) return std::move(r).value();
    why = std::string(big_int_error_text(r.error()));
  }
  if (base == 10) {
    return err(syntax_error("invalid integer literal " + std::string(text) + ", error: " + why, position));
  }
  return err(syntax_error("invalid integer literal: " + std::string(text) + ", error: " + why, position));
}

}  // namespace jeq::interp
