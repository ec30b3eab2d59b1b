// The white space of str methods: U+0009 to U+000D, U+0020 and the other
// characters with the Unicode White_Space property (25 in all); the
// information separators U+001C to U+001F are not white space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "interp/ops/char_index.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::interp::str_impl {

inline bool is_unicode_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return unicode::is_white_space(cp);
}

// The byte length of the character at `pos` when it is white space, else 0.
inline size_t white_space_len(std::string_view text, size_t pos) {
  const auto b = static_cast<uint8_t>(text[pos]);
  if (b < 0x80) return b == ' ' || (b >= 0x09 && b <= 0x0D) ? 1 : 0;
  size_t at = pos;
  char32_t cp = 0;
  if (!unicode::utf8_decode(text, at, cp)) return 0;
  return unicode::is_white_space(cp) ? at - pos : 0;
}

}  // namespace jeq::interp::str_impl
