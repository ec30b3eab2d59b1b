/*
 * Decodes the input in one forward pass, copying well-formed UTF-8 sequences unchanged and putting
 * one replacement character in place of each malformed piece.
 */
#include "host/text.h"

#include <cstdint>

namespace jeq::host {

std::string utf8_lossy(std::string_view in) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  const size_t n = in.size();
  auto byte = [&](size_t k) { return static_cast<uint8_t>(in[k]); };
  while (i < n) {
    uint8_t b = byte(i);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    size_t need;
    // Only the second byte's range varies: the narrowed bounds below shut out overlong forms (E0,
    // F0), surrogates (ED) and values above U+10FFFF (F4).
    uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t k = 1;
    bool ok = true;
    for (; k <= need; ++k) {
      if (i + k >= n) {
        ok = false;
        break;
      }
      uint8_t c = byte(i + k);
      uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(in.substr(i, need + 1));
      i += need + 1;
    } else {
      out += kReplacement;
      // `k` stops at the offending byte, which is then decoded afresh: E2 82 41 gives one
      // replacement and then "A". It is at least 1, so the loop advances.
      i += k;  // the valid prefix is consumed with the replacement
    }
  }
  return out;
}

}  // namespace jeq::host
