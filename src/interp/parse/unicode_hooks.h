// The few Unicode facts the tokenizer needs, in one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jeq::parse {

bool uni_is_id_start(uint32_t cp);
bool uni_is_id_continue(uint32_t cp);
// The character is printable in Python's sense (for the choice of message).
bool uni_is_printable(uint32_t cp);
// NFKC form of a non-ASCII identifier.
std::string uni_nfkc(std::string_view text);
// Code point named by `name` (character names and aliases), or false.
bool uni_lookup_name(std::string_view name, uint32_t* cp);

// Decodes one UTF-8 sequence of already validated text at `p`; returns its length.
inline int utf8_decode(const unsigned char* p, uint32_t* cp) {
  unsigned c = p[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  if (c < 0xE0) {
    *cp = ((c & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (c < 0xF0) {
    *cp = ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  *cp = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  return 4;
}

inline void utf8_append(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace jeq::parse
