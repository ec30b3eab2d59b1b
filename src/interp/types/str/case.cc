// The predicates only str has: isdecimal and isnumeric over fixed lists and
// Unicode's numbers, and isidentifier over the identifier classes.
#include <string_view>

#include "interp/types/str/str_parts.h"

namespace jeq::interp::str_impl {
namespace {

using S = StaticString;

bool ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isidentifier(std::string_view text) {
  if (text.empty()) return false;
  size_t pos = 0;
  const char32_t first = next_char(text, pos);
  const bool starts = first < 0x80 ? (ascii_letter(first) || first == '_') : unicode::is_xid_start(first);
  if (!starts) return false;
  while (pos < text.size()) {
    const char32_t cp = next_char(text, pos);
    const bool continues =
        cp < 0x80 ? (ascii_letter(cp) || cp == '_' || (cp >= '0' && cp <= '9')) : unicode::is_xid_continue(cp);
    if (!continues) return false;
  }
  return true;
}

}  // namespace

bool StrText::Case::holds(StaticString m, std::string_view text) {
  switch (m) {
    case S::Isdecimal: return text::every_unit<Case>(text, is_decimal_digit);
    case S::Isnumeric: return text::every_unit<Case>(text, is_numeric);
    default: return isidentifier(text);
  }
}

}  // namespace jeq::interp::str_impl
