// A small UTF-8 decoder and encoder for the Unicode routines. Decoding
// checks its input (bounds, continuation bytes, overlong forms, surrogates,
// range) so that a bad byte never reads past the text.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The verdict on a byte string read as UTF-8. At the first offending
// position, `error_length` is the maximal invalid subpart there: the longest
// start of a well-formed sequence (1 to 3 bytes) that cannot be completed,
// or the lone byte that cannot start one. A text that ends inside a sequence
// that was well-formed so far is `Truncated`, the error covering the rest.
struct Utf8Check {
  enum class Status : uint8_t { Valid, Invalid, Truncated };
  Status status = Status::Valid;
  size_t valid_length = 0;  // the longest valid prefix: the whole text when valid
  size_t error_length = 0;  // 0 when valid

  bool ok() const { return status == Status::Valid; }
  // The codec's reason: "unexpected end of data" when truncated, else
  // "invalid continuation byte" when the offending byte could lead a
  // sequence (0xC2 to 0xF4), else "invalid start byte".
  std::string_view reason(std::string_view bytes) const;
};
Utf8Check check_utf8(std::string_view bytes);

// The number of code points of a valid UTF-8 text.
size_t utf8_length(std::string_view valid);

}  // namespace jeq::unicode
