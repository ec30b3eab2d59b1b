/*
 * Supplies the fixed text for each value failure and the UTF-8 check that both the artifact reader
 * and the value decoder apply to stored strings.
 */
#include "store/artifact/value_codec.h"

namespace jeq::store {

std::string_view value_codec_failure_text(ValueCodecFailure f) {
  switch (f) {
    case ValueCodecFailure::BufferFull: return "The serialize buffer is full";
    case ValueCodecFailure::EndOfBuffer: return "Hit the end of buffer, expected more data";
    case ValueCodecFailure::VarintOverflow: return "variable-length integer did not terminate within its width";
    case ValueCodecFailure::InvalidBool: return "Found a bool that wasn't 0 or 1";
    case ValueCodecFailure::InvalidUtf8: return "Tried to parse invalid utf-8";
    case ValueCodecFailure::InvalidOption: return "Found an Option discriminant that wasn't 0 or 1";
    case ValueCodecFailure::InvalidValue:
      return "value failed its own decoding step: unknown tag, member out of range, invalid sign, or nesting "
             "deeper than 1024 levels";
  }
  return "value failed its own decoding step: unknown tag, member out of range, invalid sign, or nesting "
         "deeper than 1024 levels";
}

bool valid_utf8(ByteView s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    // Narrowing the second byte is enough to shut out overlong forms, surrogates and code points
    // above U+10FFFF. ED A0 80 would be the surrogate D800 and fails because A0 exceeds 9F.
    uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // C0 and C1 could only begin overlong forms, so they fall through to the refusal.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // This must precede the reads of s[i + 1] and beyond, which a sequence cut off at the end
    // would overrun.
    if (n - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace jeq::store
