// Character positions in UTF-8 text: the ASCII test that lets str indexing
// and iteration work by byte, the character count, and the byte range of
// the character at a character index. Texts of str values are always valid
// UTF-8, so lead bytes alone give every character's length.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "interp/heap/objects.h"

namespace jeq::interp {

// Whether no byte is 0x80 or above (8-byte words, 64-byte blocks for long texts).
bool text_is_ascii(std::string_view text);
// The ASCII test of a heap str, worked out once and kept in the str.
bool heap_str_is_ascii(HeapStr& s);
// The number of characters: bytes that are not continuation bytes.
uint64_t text_char_count(std::string_view text);
// The length of the character that a lead byte starts (1 to 4).
inline size_t utf8_char_len(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xe) return 3;
  return 4;
}
inline bool is_utf8_continuation(uint8_t b) { return (b & 0xc0) == 0x80; }
// The byte offset of character `chars` (the text's length when it has fewer).
size_t utf8_byte_offset(std::string_view text, uint64_t chars);
// The character at a character index (negative counts once from the end),
// none when out of range. `ascii` says the text is known to be ASCII.
std::optional<std::string_view> str_char_at(std::string_view text, int64_t index, bool ascii);

}  // namespace jeq::interp
