// A small UTF-8 decoder and encoder for the Unicode routines. Decoding
// checks its input (bounds, continuation bytes, overlong forms, surrogates,
// range) so that a bad byte never reads past the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace jeq::unicode {

// Decodes the code point at `pos` and moves `pos` past it. On malformed
// input returns false and leaves `pos` unchanged.
bool utf8_decode(std::string_view text, size_t& pos, char32_t& cp);

// Decodes the code point that ends at `pos` and moves `pos` to its first
// byte. Returns false at the start of the text or on malformed input.
bool utf8_decode_before(std::string_view text, size_t& pos, char32_t& cp);

// Writes the encoding of a scalar value into `out` and returns its length:
// 1 to 4, or 0 for a surrogate or a value above U+10FFFF.
size_t utf8_encode(char32_t cp, char out[4]);

// Appends the encoding of a scalar value; false (nothing appended) if `cp`
// is not one.
bool utf8_append(std::string& out, char32_t cp);

}  // namespace jeq::unicode
