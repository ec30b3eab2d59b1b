#include "interp/ops/char_index.h"

#include <algorithm>
#include <cstring>

namespace jeq::interp {
namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

uint64_t load_word(const char* p) {
  uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  return w;
}

constexpr uint64_t kLowBits = 0x0101010101010101ull;

// A 1 in the low bit of each byte lane that holds a continuation byte
// (top bits 10), a 0 in every other lane. Counting by lanes keeps the
// loops to shifts, masks and adds: a word's population count is a library
// call on processors the build cannot assume have the instruction.
uint64_t continuation_lanes(uint64_t w) { return ((w & ~(w << 1)) >> 7) & kLowBits; }

// The sum of the eight byte lanes of `lanes`, each at most 255.
uint64_t lane_sum(uint64_t lanes) {
  const uint64_t pairs = (lanes & 0x00ff00ff00ff00ffull) + ((lanes >> 8) & 0x00ff00ff00ff00ffull);
  return (pairs * 0x0001000100010001ull) >> 48;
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
  uint64_t continuations = 0;
  size_t i = 0;
  // Lanes are summed over at most 255 words, so none can overflow.
  while (n - i >= 8) {
    const size_t end = i + 8 * std::min<size_t>((n - i) / 8, 255);
    uint64_t lanes = 0;
    for (; i < end; i += 8) lanes += continuation_lanes(load_word(p + i));
    continuations += lane_sum(lanes);
  }
  for (; i < n; ++i) continuations += is_utf8_continuation(static_cast<uint8_t>(p[i])) ? 1 : 0;
  return n - continuations;
}

size_t utf8_byte_offset(std::string_view text, uint64_t chars) {
  const char* p = text.data();
  const size_t n = text.size();
  // Whole blocks of 64 bytes, then words, while the wanted character lies
  // beyond them, then bytes up to its lead byte.
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    uint64_t lanes = 0;
    for (size_t k = 0; k < 64; k += 8) lanes += continuation_lanes(load_word(p + i + k));
    const uint64_t leads = 64 - lane_sum(lanes);
    if (seen + leads > chars) break;
    seen += leads;
  }
  for (; i + 8 <= n; i += 8) {
    const uint64_t leads = 8 - lane_sum(continuation_lanes(load_word(p + i)));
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
