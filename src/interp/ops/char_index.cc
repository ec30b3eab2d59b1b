#include "interp/ops/char_index.h"

#include <cstring>

namespace jeq::interp {
namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

uint64_t load_word(const char* p) {
  uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The lead bytes of a word: every byte but the continuation bytes, whose
// top bits are 10.
uint64_t lead_count(uint64_t w) {
  const uint64_t continuation = w & ~(w << 1) & kHighBits;
  return 8 - static_cast<uint64_t>(__builtin_popcountll(continuation));
}

}  // namespace

bool text_is_ascii(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  // Long texts test a block of eight words at once, so the loop branches
  // once per 64 bytes.
  while (n >= 64) {
    uint64_t acc = 0;
    for (size_t i = 0; i < 64; i += 8) acc |= load_word(p + i);
    if ((acc & kHighBits) != 0) return false;
    p += 64;
    n -= 64;
  }
  while (n >= 8) {
    if ((load_word(p) & kHighBits) != 0) return false;
    p += 8;
    n -= 8;
  }
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<uint8_t>(p[i]) >= 0x80) return false;
  }
  return true;
}

bool heap_str_is_ascii(HeapStr& s) {
  if (s.ascii_state == 0) s.ascii_state = text_is_ascii(s.text) ? 1 : 2;
  return s.ascii_state == 1;
}

uint64_t text_char_count(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t count = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) count += lead_count(load_word(p + i));
  for (; i < n; ++i) count += is_utf8_continuation(static_cast<uint8_t>(p[i])) ? 0 : 1;
  return count;
}

size_t utf8_byte_offset(std::string_view text, uint64_t chars) {
  const char* p = text.data();
  const size_t n = text.size();
  // Whole words while the wanted character lies beyond them, then bytes up
  // to its lead byte.
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t leads = lead_count(load_word(p + i));
    if (seen + leads > chars) break;
    seen += leads;
  }
  for (; i < n; ++i) {
    if (is_utf8_continuation(static_cast<uint8_t>(p[i]))) continue;
    if (seen == chars) return i;
    ++seen;
  }
  return n;
}

std::optional<std::string_view> str_char_at(std::string_view text, int64_t index, bool ascii) {
  const uint64_t count = ascii ? text.size() : text_char_count(text);
  if (index < 0) index += static_cast<int64_t>(count);
  if (index < 0 || static_cast<uint64_t>(index) >= count) return std::nullopt;
  if (ascii) return text.substr(static_cast<size_t>(index), 1);
  const size_t at = utf8_byte_offset(text, static_cast<uint64_t>(index));
  const size_t len = utf8_char_len(static_cast<uint8_t>(text[at]));
  return text.substr(at, len);
}

}  // namespace jeq::interp
