// The decoders against plain models on random inputs long enough to cross
// their internal buffers, and random valid texts through encode_str and
// back under every codec and byte order.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "interp/types/codec/decode.h"
#include "interp/types/text/encode.h"
#include "unicode/utf8.h"

namespace jeq::interp {
namespace {

// Tests the codecs in two ways: damaged input is decoded and compared with slow reference
// decoders, and valid text is encoded, decoded and compared with itself. The reference decoders
// read one unit or sequence at a time and write what is malformed as \xNN escapes, the form asked
// of decode_bytes through its backslashreplace handler, so comparing two strings checks good text
// and bad bytes together. Fixed seeds make a failing round repeatable. Each test ends by requiring
// that no memory is still charged to the heap's account.
void append_escapes(std::string& out, std::string_view input, size_t start, size_t end) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = start; i < end; ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
}

// ASSERT_TRUE can only stand in a function returning void, so the models, which return strings,
// need this helper. Callers must rule out surrogates and values above 0x10FFFF first.
void append_char(std::string& out, uint32_t cp) { ASSERT_TRUE(unicode::utf8_append(out, cp)); }

uint32_t unit_at(std::string_view s, size_t p, int bytes, bool big) {
  uint32_t u = 0;
  for (int i = 0; i < bytes; ++i) {
    const uint32_t b = static_cast<unsigned char>(s[p + static_cast<size_t>(i)]);
    // Bytes D8 3D give 0xD83D when big, as the first byte is shifted by 8, and 0x3DD8 when little.
    // The caller makes sure that all the bytes are there.
    u |= b << (big ? 8 * (bytes - 1 - i) : 8 * i);
  }
  return u;
}

// UTF-16 from offset 0 under backslashreplace, one unit at a time.
std::string model_utf16(std::string_view s, bool big) {
  std::string out;
  const size_t n = s.size();
  for (size_t p = 0; p < n;) {
    if (n - p == 1) {
      append_escapes(out, s, p, n);
      break;
    }
    const uint32_t u = unit_at(s, p, 2, big);
    if (u < 0xD800 || u > 0xDFFF) {
      append_char(out, u);
      p += 2;
    } else if (u >= 0xDC00) {
      // A low surrogate with no high one before it is bad by itself, so only its own two bytes are
      // escaped.
      append_escapes(out, s, p, p + 2);
      p += 2;
    } else if (n - p < 4) {
      // This must come before the low half is read at p + 2, which would run past the end. The 2
      // or 3 bytes left are all escaped.
      append_escapes(out, s, p, n);
      break;
    } else if (const uint32_t low = unit_at(s, p + 2, 2, big); low >= 0xDC00 && low <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_char(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      p += 4;
    } else {
      // Only the high surrogate is given up. The unit after it is read afresh, so D800 0041 gives
      // two escapes and then 'A'.
      append_escapes(out, s, p, p + 2);
      p += 2;
    }
  }
  return out;
}

std::string model_utf32(std::string_view s, bool big) {
  std::string out;
  for (size_t p = 0; p < s.size(); p += 4) {
    if (s.size() - p < 4) {
      append_escapes(out, s, p, s.size());
      break;
    }
    const uint32_t v = unit_at(s, p, 4, big);
    if (v >= 0x110000 || (v >= 0xD800 && v <= 0xDFFF)) {
      append_escapes(out, s, p, p + 4);
    } else {
      append_char(out, v);
    }
  }
  return out;
}

// UTF-8 by the table of well-formed sequences: each bad site is the lead
// byte and the continuation bytes still valid at their places.
std::string model_utf8(std::string_view s) {
  std::string out;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t p = 0; p < s.size();) {
    int len = 0;
    // These limits hold for the second byte only; later ones may be anything from 0x80 to 0xBF.
    // They shut out overlong forms (E0, F0), surrogates (ED) and values above 0x10FFFF (F4). A
    // byte that cannot lead leaves len at 0.
    unsigned lo = 0x80, hi = 0xBF;
    if (b[p] < 0x80) len = 1;
    else if (b[p] >= 0xC2 && b[p] <= 0xDF) len = 2;
    else if (b[p] == 0xE0) len = 3, lo = 0xA0;
    else if (b[p] == 0xED) len = 3, hi = 0x9F;
    else if (b[p] >= 0xE1 && b[p] <= 0xEF) len = 3;
    else if (b[p] == 0xF0) len = 4, lo = 0x90;
    else if (b[p] >= 0xF1 && b[p] <= 0xF3) len = 4;
    else if (b[p] == 0xF4) len = 4, hi = 0x8F;
    // Starting at 1 makes the loop advance even when the lead byte itself is bad.
    size_t k = 1;
    while (len > 0 && k < static_cast<size_t>(len) && p + k < s.size()) {
      const unsigned c = b[p + k];
      // The byte that fails is not consumed. E2 82 41 stops with k at 2, so two bytes are escaped
      // and 41 is read next as 'A'; ED A0 stops at once, since A0 is above 9F.
      if (k == 1 ? c < lo || c > hi : c < 0x80 || c > 0xBF) break;
      ++k;
    }
    if (len > 0 && k == static_cast<size_t>(len)) {
      out.append(s.substr(p, k));
    } else {
      append_escapes(out, s, p, p + k);
    }
    p += k;
  }
  return out;
}

std::string decode_escaping(Heap& heap, CodecChoice codec, const std::string& input) {
  auto r = decode_bytes(heap, codec, input, "backslashreplace");
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::string();
}

// Units from a few pools, so that ASCII runs, surrogates in and out of
// pairs, and values out of range all occur often.
uint32_t random_unit(std::mt19937& rng, int bytes) {
  switch (rng() % 6) {
    case 0:
    case 1: return 0x20 + rng() % 0x5F;
    case 2: return 0x80 + rng() % 0xFF80;
    case 3: return 0xD800 + rng() % 0x400;
    case 4: return 0xDC00 + rng() % 0x400;
    // Nearly all 32-bit values are above 0x10FFFF, so with four bytes this case mostly gives bad
    // units.
    default: return bytes == 4 ? rng() : rng() & 0xFFFF;
  }
}

TEST(DecodeModel, Utf16AndUtf32AgreeWithAUnitByUnitDecoder) {
  std::mt19937 rng(1633);
  Heap heap;
  for (int round = 0; round < 60; ++round) {
    const int bytes = round % 2 == 0 ? 2 : 4;
    // Four rounds in a row cover both widths in both byte orders.
    const bool big = round % 4 >= 2;
    std::string input;
    const size_t units = rng() % 12000;
    for (size_t i = 0; i < units; ++i) {
      // Long ASCII runs reach the block path and fill the output buffer.
      const uint32_t u = rng() % 4 == 0 ? random_unit(rng, bytes) : 'a' + i % 26;
      for (int k = 0; k < bytes; ++k) input += static_cast<char>(u >> (big ? 8 * (bytes - 1 - k) : 8 * k));
    }
    // Up to bytes - 1 stray bytes make many inputs end in the middle of a unit.
    for (uint32_t tail = rng() % bytes; tail > 0; --tail) input += static_cast<char>(rng());
    const CodecChoice codec{bytes == 2 ? Codec::Utf16 : Codec::Utf32, big ? ByteOrder::Big : ByteOrder::Little};
    const std::string expected = bytes == 2 ? model_utf16(input, big) : model_utf32(input, big);
    EXPECT_EQ(decode_escaping(heap, codec, input), expected) << "round " << round;
  }
  EXPECT_EQ(heap.account().live(), 0u);
}

TEST(DecodeModel, Utf8AgreesWithTheTableOfWellFormedSequences) {
  std::mt19937 rng(2718);
  Heap heap;
  const char* pieces[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf"};
  for (int round = 0; round < 60; ++round) {
    std::string input;
    const size_t n = rng() % 20000;
    while (input.size() < n) {
      switch (rng() % 5) {
        case 0: input.append(rng() % 200, 'x'); break;
        case 1: input += pieces[rng() % 5]; break;
        // One or two bytes of a sequence leave it cut short, except that a two-byte piece may stay
        // whole.
        case 2: input += std::string(pieces[rng() % 5]).substr(0, 1 + rng() % 2); break;
        case 3: input += static_cast<char>(0x80 + rng() % 0x80); break;
        default: input += static_cast<char>('a' + rng() % 26); break;
      }
    }
    EXPECT_EQ(decode_escaping(heap, {Codec::Utf8, ByteOrder::Unspecified}, input), model_utf8(input))
        << "round " << round;
  }
  EXPECT_EQ(heap.account().live(), 0u);
}

std::string random_text(std::mt19937& rng, bool ascii_only) {
  std::string text;
  if (!ascii_only && rng() % 4 == 0) text += "\xef\xbb\xbf";  // a leading U+FEFF is text, not a mark
  const size_t n = rng() % 15000;
  while (text.size() < n) {
    uint32_t cp = 0;
    switch (ascii_only ? 0 : rng() % 5) {
      case 0:
      // The continue goes on with the while loop, past the append below, which would otherwise add
      // cp 0.
      case 1: text.append(1 + rng() % 100, static_cast<char>(' ' + rng() % 95)); continue;
      case 2: cp = 0x80 + rng() % 0x780; break;
      case 3: cp = 0x800 + rng() % 0xF800; break;
      default: cp = 0x10000 + rng() % 0x100000; break;
    }
    // The three-byte range drawn above includes the surrogates, which UTF-8 cannot hold, so
    // another draw is made.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    append_char(text, cp);
  }
  return text;
}

TEST(DecodeModel, ValidTextsSurviveEncodingAndDecodingUnderEveryCodec) {
  const CodecChoice codecs[] = {
      {Codec::Utf8, ByteOrder::Unspecified},  {Codec::Ascii, ByteOrder::Unspecified},
      {Codec::Utf16, ByteOrder::Unspecified}, {Codec::Utf16, ByteOrder::Little},
      {Codec::Utf16, ByteOrder::Big},         {Codec::Utf32, ByteOrder::Unspecified},
      {Codec::Utf32, ByteOrder::Little},      {Codec::Utf32, ByteOrder::Big},
  };
  std::mt19937 rng(31415);
  Heap heap;
  for (int round = 0; round < 20; ++round) {
    for (const CodecChoice& codec : codecs) {
      // Under "strict" the ASCII codec would refuse other characters, so it gets ASCII text only.
      const std::string text = random_text(rng, codec.codec == Codec::Ascii);
      auto encoded = encode_str(heap, codec, text, "strict");
      ASSERT_TRUE(encoded.ok());
      auto decoded = decode_bytes(heap, codec, *encoded, "strict");
      ASSERT_TRUE(decoded.ok()) << decoded.error().raise().exc.arg.value_or("");
      EXPECT_EQ(*decoded, text) << "codec " << static_cast<int>(codec.codec) << " order "
                                << static_cast<int>(codec.order) << " round " << round;
    }
  }
  EXPECT_EQ(heap.account().live(), 0u);
}

}  // namespace
}  // namespace jeq::interp
