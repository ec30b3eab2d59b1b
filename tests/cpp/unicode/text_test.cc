// UTF-8 decoding, encoding and validation, the final-sigma condition and
// whole-text lower case.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::unicode {
namespace {

// Builds test text from code points. A value the encoder refuses, such as a surrogate, records a
// failure but does not stop the loop, so callers should pass scalar values only.
std::string utf8(const std::vector<char32_t>& cps) {
  std::string s;
  for (char32_t cp : cps) EXPECT_TRUE(utf8_append(s, cp));
  return s;
}

// The loop asserts instead of expecting, so a broken codec stops at the first bad value and does
// not report over a million failures.
TEST(UnicodeUtf8, RoundTripsEveryScalarValue) {
  std::string s;
  size_t count = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates have no UTF-8 form. These 0x800 values are the ones subtracted from 0x110000 in
    // the final count.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    s.clear();
    ASSERT_TRUE(utf8_append(s, cp));
    // The position is both input and output: decoding from 0 must leave it just past the sequence,
    // which here is the end of the string.
    size_t pos = 0;
    char32_t back = 0;
    ASSERT_TRUE(utf8_decode(s, pos, back));
    ASSERT_EQ(back, cp);
    ASSERT_EQ(pos, s.size());
    // Backward decoding takes the end of a sequence and moves it to the start, so a single code
    // point must bring it back to 0.
    size_t end = s.size();
    ASSERT_TRUE(utf8_decode_before(s, end, back));
    ASSERT_EQ(end, 0u);
    ++count;
  }
  EXPECT_EQ(count, 0x110000u - 0x800u);
}

// The inputs cover a lone continuation byte, overlong forms, a surrogate, values above U+10FFFF,
// sequences cut short and a lead followed by a byte that does not continue it.
TEST(UnicodeUtf8, RefusesBadInput) {
  const std::string bad[] = {
      "\x80", "\xC0\x80", "\xC1\xBF",     "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
      "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xFF",         "\xC3\x28",
  };
  for (const auto& s : bad) {
    size_t pos = 0;
    char32_t cp = 0;
    EXPECT_FALSE(utf8_decode(s, pos, cp)) << testing::PrintToString(s);
    // A failed decode must leave the position alone, so a caller can tell where the bad sequence
    // starts.
    EXPECT_EQ(pos, 0u);
  }
  char out[4];
  // The encoder reports the number of bytes written, and 0 stands for a value it refuses.
  EXPECT_EQ(utf8_encode(0xD800, out), 0u);
  EXPECT_EQ(utf8_encode(0x110000, out), 0u);
  std::string s;
  EXPECT_FALSE(utf8_append(s, 0xDFFF));
  // A refused append must not leave a partial sequence in the string.
  EXPECT_TRUE(s.empty());
  // A position past the end must be refused before any byte is read, since 5 lies outside the
  // two-byte text.
  size_t pos = 5;
  char32_t cp;
  EXPECT_FALSE(utf8_decode("ab", pos, cp));
  pos = 0;
  EXPECT_FALSE(utf8_decode_before("ab", pos, cp));
  // Position 1 splits the two-byte sequence, so what lies before it is a lone lead byte and not a
  // character.
  pos = 1;
  EXPECT_FALSE(utf8_decode_before("\xC3\xA9", pos, cp));
}

// A capital sigma is final when a cased letter precedes it and no cased letter follows, skipping
// case-ignorable characters in both directions. In 0391 0027 03A3 the apostrophe is skipped and
// the alpha found, so the result is true. A space is not ignorable and ends the search, so 0391
// 03A3 0020 0391 is true as well.
TEST(UnicodeFinalSigma, Condition) {
  struct Case {
    std::vector<char32_t> text;
    size_t index;  // of the U+03A3, in code points
    bool final;
  };
  const Case cases[] = {
      {{0x039F, 0x0394, 0x039F, 0x03A3}, 3, true},
      {{0x03A3}, 0, false},
      {{0x0391, 0x03A3, 0x0027}, 1, true},
      {{0x0391, 0x03A3, 0x0391}, 1, false},
      {{0x0391, 0x0027, 0x03A3}, 2, true},
      {{0x0027, 0x03A3}, 1, false},
      {{0x0391, 0x03A3, 0x0027, 0x0391}, 1, false},
      {{0x0391, 0x03A3, 0x0020, 0x0391}, 1, true},
      {{'a', 0x03A3, 0x0301}, 1, true},
      {{'1', 0x03A3}, 1, false},
      {{0x0391, 0x03A3, 0x03A3}, 1, false},
      {{0x0391, 0x03A3, 0x03A3}, 2, true},
  };
  for (const auto& c : cases) {
    const std::string s = utf8(c.text);
    // The function takes a byte offset, while the table counts code points. Encoding the prefix
    // converts one to the other: index 3 in the first case becomes 6, as each of those letters
    // takes two bytes.
    size_t offset = utf8({c.text.begin(), c.text.begin() + c.index}).size();
    EXPECT_EQ(is_final_sigma(s, offset), c.final) << testing::PrintToString(s);
  }
  // Anything but a capital sigma at the position, or a position outside.
  const std::string s = utf8({0x0391, 0x03C3});
  // Offset 2 holds a small sigma, 1 falls inside the alpha, 4 is the end of the text and 100 lies
  // far outside.
  EXPECT_FALSE(is_final_sigma(s, 2));
  EXPECT_FALSE(is_final_sigma(s, 1));
  EXPECT_FALSE(is_final_sigma(s, 4));
  EXPECT_FALSE(is_final_sigma(s, 100));
  EXPECT_FALSE(is_final_sigma("", 0));
}

// The error length covers the bytes that still formed a possible start of a character. In F0 90 28
// the first two fit and 28 does not, so it is 2. In E0 80 80 the second byte is already out of
// range for that lead, so it is 1.
TEST(UnicodeUtf8, CheckFindsTheMaximalInvalidSubpart) {
  using St = Utf8Check::Status;
  struct Case {
    std::string bytes;
    St status;
    size_t valid;
    size_t error;
    std::string reason;
  };
  // Truncated means the input ended while the sequence was still possible, so more bytes could
  // complete it. F0 9F 98 is Truncated with length 3, while the same bytes followed by an
  // exclamation mark are Invalid with the same length.
  const Case cases[] = {
      {"", St::Valid, 0, 0, ""},
      {"plain ascii text, long enough for words", St::Valid, 39, 0, ""},
      {"h\xC3\xA9llo \xF0\x9F\x98\x80", St::Valid, 11, 0, ""},
      {"\xE2\x28\xA1", St::Invalid, 0, 1, "invalid continuation byte"},
      {"\xF0\x90\x28", St::Invalid, 0, 2, "invalid continuation byte"},
      {"ab\xE2\x82", St::Truncated, 2, 2, "unexpected end of data"},
      {"\xFF", St::Invalid, 0, 1, "invalid start byte"},
      {"abcdefghij\x80", St::Invalid, 10, 1, "invalid start byte"},
      {"\xC0\x80", St::Invalid, 0, 1, "invalid start byte"},                 // overlong lead
      {"\xE0\x80\x80", St::Invalid, 0, 1, "invalid continuation byte"},      // overlong second byte
      {"\xED\xA0\x80", St::Invalid, 0, 1, "invalid continuation byte"},      // surrogate
      {"\xF4\x90\x80\x80", St::Invalid, 0, 1, "invalid continuation byte"},  // above U+10FFFF
      {"\xF0\x9F\x98", St::Truncated, 0, 3, "unexpected end of data"},
      {"\xF0\x9F\x98!", St::Invalid, 0, 3, "invalid continuation byte"},
  };
  for (const Case& c : cases) {
    const Utf8Check r = check_utf8(c.bytes);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.valid_length, c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.error_length, c.error) << testing::PrintToString(c.bytes);
    // The reason is compared for failed checks alone, so the empty text in the valid rows is never
    // looked at.
    if (!r.ok()) {
      EXPECT_EQ(r.reason(c.bytes), c.reason) << testing::PrintToString(c.bytes);
    }
  }
  // Eleven bytes hold seven code points: five of one byte, one of two and one of four.
  EXPECT_EQ(utf8_length("h\xC3\xA9llo \xF0\x9F\x98\x80"), 7u);
}

// Unlike the single code point mapping, lowering whole text looks at context. In 0391 03A3 0020
// 03A3 the first sigma follows a letter and becomes 03C2, while the second follows a space and
// becomes 03C3.
TEST(UnicodeLowerText, FullMappingsAndFinalSigma) {
  struct Case {
    std::vector<char32_t> in;
    std::vector<char32_t> out;
  };
  const Case cases[] = {
      {{'S', 't', 'R', 'a', 's', 's', 'E'}, {'s', 't', 'r', 'a', 's', 's', 'e'}},
      {{0x00DF}, {0x00DF}},       // no folding beyond lower case
      {{0x0130}, {'i', 0x0307}},  // two code points
      {{0x039F, 0x0394, 0x039F, 0x03A3}, {0x03BF, 0x03B4, 0x03BF, 0x03C2}},
      {{0x03A3, 0x0391}, {0x03C3, 0x03B1}},
      {{0x0391, 0x03A3, ' ', 0x03A3}, {0x03B1, 0x03C2, ' ', 0x03C3}},
      {{0x00C9, 0x1E9E}, {0x00E9, 0x00DF}},
  };
  for (const Case& c : cases) EXPECT_EQ(lower_text(utf8(c.in)), utf8(c.out));
  // Bytes that are not UTF-8 pass through.
  EXPECT_EQ(lower_text("A\xFF"
                       "B"),
            "a\xFF"
            "b");
}

}  // namespace
}  // namespace jeq::unicode

namespace jeq::unicode {
namespace {

// Whether a byte string is valid UTF-8, decided without the library.
bool valid_utf8(const std::string& s) {
  // Takes each sequence's length from its lead byte, assembles the value and then rejects by
  // value. Overlong forms and surrogates therefore need no special byte ranges, which keeps this
  // check different in method from a range-based decoder.
  size_t i = 0;
  while (i < s.size()) {
    const unsigned b = static_cast<unsigned char>(s[i]);
    // The leading bits give the length: C3 >> 5 is 6, so two bytes, and E2 >> 4 is 14, so three. A
    // continuation byte such as 80 matches no pattern and gives 0.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // The mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three and 0x07 for
    // four.
    uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const unsigned c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      // For C3 A9 this gives 3 << 6 | 0x29, which is 0xE9.
      cp = cp << 6 | (c & 0x3F);
    }
    // Indexed by length, each entry is the smallest value that needs that many bytes. C0 80
    // decodes to 0, below 0x80, and is refused as overlong.
    const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

TEST(UnicodeUtf8, RandomBytesDecodeSafely) {
  // A fixed seed with plain modulo gives the same inputs on each platform, because the engine's
  // output is set by the standard while that of the library distributions is not.
  std::mt19937 rng(99);
  const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xCC, 0xDF,
                                       0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F};
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const size_t len = rng() % 12;
    // The modulus must match the number of entries in the byte list above.
    for (size_t i = 0; i < len; ++i) s.push_back(static_cast<char>(interesting[rng() % 18]));
    size_t pos = 0;
    char32_t cp;
    // Each success moves the position forward, so the loop ends. It stops at the end of the text
    // or at the first bad sequence, so reaching the end is the sign of valid input.
    while (utf8_decode(s, pos, cp)) {
    }
    EXPECT_EQ(pos == s.size(), valid_utf8(s)) << testing::PrintToString(s);
    // The validator agrees, and its valid prefix is valid.
    const Utf8Check check = check_utf8(s);
    EXPECT_EQ(check.ok(), valid_utf8(s)) << testing::PrintToString(s);
    EXPECT_TRUE(valid_utf8(s.substr(0, check.valid_length))) << testing::PrintToString(s);
    EXPECT_LE(check.valid_length + check.error_length, s.size());
    // Backwards decoding and the final-sigma test stay inside the text.
    size_t end = s.size();
    while (utf8_decode_before(s, end, cp)) {
    }
    // Results are ignored here: an out-of-bounds read would show up as a crash or a sanitizer
    // report. The range includes the end and one position beyond it.
    for (size_t p = 0; p <= s.size() + 1; ++p) (void)is_final_sigma(s, p);
  }
}

}  // namespace
}  // namespace jeq::unicode
