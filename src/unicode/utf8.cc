/*
 * Converts between UTF-8 and code points, and checks or counts whole byte strings. The decoders
 * move the caller's position only on success, so after a failure it still marks the same place;
 * the backward one guesses a start and has the forward one confirm it. Encoding answers length
 * zero for surrogates and values above U+10FFFF. The whole-string check jumps over ASCII in bulk
 * and reports where and how the text fails, from which the reason text is chosen. Counting does no
 * checking and needs valid input.
 */
#include "unicode/utf8.h"

#include <cstring>

namespace jeq::unicode {

bool utf8_decode(std::string_view text, size_t& pos, char32_t& cp) {
  if (pos >= text.size()) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const size_t left = text.size() - pos;
  const unsigned b0 = s[0];
  if (b0 < 0x80) {
    cp = b0;
    pos += 1;
    return true;
  }
  size_t n;
  char32_t c;
  char32_t min;
  // C0 and C1 could only begin overlong forms, and F5 and up only values above U+10FFFF, so they
  // are no lead bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (left < n) return false;
  for (size_t i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return false;
    c = (c << 6) | (s[i] & 0x3F);
  }
  // `min` rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  cp = c;
  pos += n;
  return true;
}

bool utf8_decode_before(std::string_view text, size_t& pos, char32_t& cp) {
  if (pos == 0 || pos > text.size()) return false;
  size_t start = pos - 1;
  // A character has at most four bytes, so the search for its lead byte goes back no further.
  const size_t floor = pos >= 4 ? pos - 4 : 0;
  while (start > floor && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  size_t p = start;
  // The character must end exactly at `pos`. For 41 80 with pos 2, the search reaches 41, whose
  // decoding ends at 1, so the call fails, though `cp` has been written.
  if (!utf8_decode(text, p, cp) || p != pos) return false;
  pos = start;
  return true;
}

size_t utf8_encode(char32_t cp, char out[4]) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  if (cp > 0x10FFFF) return 0;
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

bool utf8_append(std::string& out, char32_t cp) {
  char buf[4];
  const size_t n = utf8_encode(cp, buf);
  // A code point that cannot be encoded has n = 0: the string stays as it was and the result is
  // false.
  out.append(buf, n);
  return n != 0;
}

}  // namespace jeq::unicode

namespace jeq::unicode {
namespace {

// The bytes that may follow a lead byte: most take any continuation byte,
// and four narrow the second byte to rule out overlong forms, surrogates and
// values above U+10FFFF.
struct Lead {
  uint8_t length;  // 0: not a lead byte
  uint8_t second_lo;
  uint8_t second_hi;
};

Lead lead(unsigned b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  // E0 and ED must be tested before the E1 to EF range, which would give ED the full second-byte
  // range and let surrogates through.
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

uint64_t load8(const unsigned char* p) {
  uint64_t w;
  // Copying allows a load from any alignment. Byte order does not matter, as the words are only
  // tested for any high bit.
  __builtin_memcpy(&w, p, 8);
  return w;
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// The end of the run of ASCII bytes from `i`, found a word at a time.
size_t skip_ascii(const unsigned char* s, size_t i, size_t n) {
  // Four words are joined by OR so that one test covers 32 bytes; the shorter loops finish the
  // rest.
  while (i + 32 <= n && ((load8(s + i) | load8(s + i + 8) | load8(s + i + 16) | load8(s + i + 24)) & kHighBits) == 0)
    i += 32;
  while (i + 8 <= n && (load8(s + i) & kHighBits) == 0) i += 8;
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

}  // namespace

std::string_view Utf8Check::reason(std::string_view bytes) const {
  if (status == Status::Truncated) return "unexpected end of data";
  // `bytes` must be the text that was checked, since the offending byte is read from it again.
  const unsigned b = valid_length < bytes.size() ? static_cast<unsigned char>(bytes[valid_length]) : 0;
  // A possible lead byte here means the fault lay in what followed it.
  return b >= 0xC2 && b <= 0xF4 ? "invalid continuation byte" : "invalid start byte";
}

Utf8Check check_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      i = skip_ascii(s, i, n);
      continue;
    }
    const Lead l = lead(s[i]);
    if (l.length == 0) return {Utf8Check::Status::Invalid, i, 1};
    for (size_t k = 1; k < l.length; ++k) {
      // Reached only if the bytes so far fit, so E2 82 at the end is Truncated with length 2,
      // while a wrong byte is Invalid even near the end.
      if (i + k >= n) return {Utf8Check::Status::Truncated, i, n - i};
      const unsigned c = s[i + k];
      const bool fits = k == 1 ? c >= l.second_lo && c <= l.second_hi : (c & 0xC0) == 0x80;
      // k counts the bytes before the misfit: E2 82 41 reports 2, leaving 41 out of the bad
      // sequence.
      if (!fits) return {Utf8Check::Status::Invalid, i, k};
    }
    i += l.length;
  }
  return {Utf8Check::Status::Valid, n, 0};
}

size_t utf8_length(std::string_view valid) {
  // Every byte but a continuation byte (10xxxxxx) starts a character; a
  // word's continuation bytes are those with bit 7 set and bit 6 clear.
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  size_t continuation = 0;
  size_t i = 0;
  for (; i + 8 <= valid.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, valid.data() + i, 8);
    // The shift moves each bit 6 under bit 7, and bits crossing into the next byte are masked off.
    // 0x82 is counted; 0xE2 is not.
    continuation += static_cast<size_t>(__builtin_popcountll(w & kHigh & ~(w << 1)));
  }
  for (; i < valid.size(); ++i) continuation += (static_cast<unsigned char>(valid[i]) & 0xC0) == 0x80;
  return valid.size() - continuation;
}

}  // namespace jeq::unicode
