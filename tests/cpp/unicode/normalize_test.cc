// Normalization, quick checks and the 16.0.0 data behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "unicode/normalize.h"
#include "unicode/unicode16.h"
#include "unicode/utf8.h"

namespace jeq::unicode {
namespace {

// Tests normalize, is_normalized and quick_check together with the per-character functions beneath
// them. Fixed cases come first, then sinks that refuse and input that is not valid UTF-8, and
// finally random text. The random runs are compared with reference, a simple normalizer built on
// the same decompose, combining_class and compose, so that comparison tests the algorithm and not
// the tables. VectorSink collects the output and can be given a limit; norm is the shortcut for
// calls that must succeed.
class VectorSink final : public CodePointSink {
 public:
  explicit VectorSink(size_t limit = SIZE_MAX) : limit_(limit) {}
  bool append(const char32_t* cps, size_t count) override {
    ++calls;
    // Written as a subtraction because out.size() + count could overflow, while out.size() stays
    // within limit_ through these appends. With a limit of 10 and 8 held, a block of 3 is refused
    // whole.
    if (count > limit_ - out.size()) return false;
    out.insert(out.end(), cps, cps + count);
    return true;
  }
  std::vector<char32_t> out;
  // Counts refused calls too, so a test can see whether anything was appended after a refusal.
  size_t calls = 0;

 private:
  size_t limit_;
};

std::string utf8(const std::vector<char32_t>& cps) {
  std::string s;
  for (char32_t cp : cps) utf8_append(s, cp);
  return s;
}

std::vector<char32_t> norm(Form form, const std::vector<char32_t>& in) {
  VectorSink sink;
  const auto r = normalize(form, utf8(in), sink);
  EXPECT_TRUE(r.ok());
  return sink.out;
}

TEST(UnicodeNormalize, Forms) {
  struct Case {
    Form form;
    std::vector<char32_t> in, want;
  };
  // One case traced: 1E0A 0323 decomposes to 0044 0307 0323, and sorting puts 0323 (class 220)
  // before 0307 (class 230). NFD stops there; NFC joins 0044 and 0323 to 1E0C and leaves 0307
  // after it.
  const Case cases[] = {
      {Form::NFC, {0x0065, 0x0301}, {0x00E9}},
      {Form::NFD, {0x00E9}, {0x0065, 0x0301}},
      {Form::NFKC, {0xFB01}, {0x0066, 0x0069}},
      {Form::NFC, {0xFB01}, {0xFB01}},
      {Form::NFD, {0xAC00}, {0x1100, 0x1161}},
      {Form::NFD, {0xAC01}, {0x1100, 0x1161, 0x11A8}},
      {Form::NFC, {0x1100, 0x1161, 0x11A8}, {0xAC01}},
      {Form::NFC, {0xAC00, 0x11A8}, {0xAC01}},
      {Form::NFC, {0x0958}, {0x0915, 0x093C}},
      {Form::NFC, {0x212B}, {0x00C5}},
      {Form::NFD, {0x0301, 0x0316}, {0x0316, 0x0301}},
      {Form::NFC, {0x0061, 0x0301, 0x0316}, {0x00E1, 0x0316}},
      // A mark of equal class in between blocks the second one.
      {Form::NFC, {0x0061, 0x0305, 0x0301}, {0x0061, 0x0305, 0x0301}},
      {Form::NFC, {0x0061, 0x0302, 0x0301}, {0x1EA5}},
      // A starter in between blocks composition.
      {Form::NFC, {0x0061, 0x0062, 0x0301}, {0x0061, 0x0062, 0x0301}},
      // Starter with starter (an Indic two-part vowel).
      {Form::NFC, {0x0B47, 0x0B3E}, {0x0B4B}},
      {Form::NFD, {0x1E0A, 0x0323}, {0x0044, 0x0323, 0x0307}},
      {Form::NFC, {0x1E0A, 0x0323}, {0x1E0C, 0x0307}},
      {Form::NFKC, {0x2460}, {0x0031}},
      {Form::NFKD, {0x01C4}, {0x0044, 0x005A, 0x030C}},
      {Form::NFC, {}, {}},
      {Form::NFC, {0x0301}, {0x0301}},
      {Form::NFKC, {0x0041, 0x0042}, {0x0041, 0x0042}},
      // New in 17.0.0, unknown to the 16.0.0 data: passes through unchanged.
      {Form::NFKC, {0x20C1, 0x0301}, {0x20C1, 0x0301}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(utf8(c.in)) + " form " + std::to_string(static_cast<int>(c.form)));
    EXPECT_EQ(norm(c.form, c.in), c.want);
  }
  const auto fdfa = norm(Form::NFKD, {0xFDFA});
  // One code point may expand to 18, so output can be far longer than the input suggests.
  EXPECT_EQ(fdfa.size(), 18u);
}

TEST(UnicodeNormalize, CombiningClassAndQuickCheck) {
  EXPECT_EQ(v16::combining_class(0x0301), 230);
  EXPECT_EQ(v16::combining_class(0x0316), 220);
  EXPECT_EQ(v16::combining_class(0x0061), 0);
  // One past the last code point: values out of range count as class 0 and do not fail.
  EXPECT_EQ(v16::combining_class(0x110000), 0);
  EXPECT_EQ(v16::quick_check(Form::NFC, 0x0301), QuickCheck::Maybe);
  EXPECT_EQ(v16::quick_check(Form::NFD, 0x00E9), QuickCheck::No);
  EXPECT_EQ(v16::quick_check(Form::NFKC, 0xFB01), QuickCheck::No);
  EXPECT_EQ(v16::quick_check(Form::NFC, 0xFB01), QuickCheck::Yes);
  EXPECT_EQ(v16::quick_check(Form::NFKD, 0x00A0), QuickCheck::No);
  EXPECT_EQ(v16::quick_check(Form::NFC, 0x0958), QuickCheck::No);

  // Maybe means that the characters alone do not settle it; here the mark could compose with the
  // letter before it.
  EXPECT_EQ(quick_check(Form::NFC, utf8({0x0065, 0x0301})), QuickCheck::Maybe);
  // Each mark is fine in NFD by itself. The answer comes from the order, as class 230 stands
  // before class 220.
  EXPECT_EQ(quick_check(Form::NFD, utf8({0x0301, 0x0316})), QuickCheck::No);
  EXPECT_EQ(quick_check(Form::NFD, utf8({0x0316, 0x0301})), QuickCheck::Yes);
  EXPECT_EQ(quick_check(Form::NFD, "plain ASCII text, long enough for words"), QuickCheck::Yes);
  EXPECT_EQ(quick_check(Form::NFKC, utf8({'a', 0xFB01})), QuickCheck::No);
  EXPECT_EQ(quick_check(Form::NFC, ""), QuickCheck::Yes);
  // Invalid UTF-8 gives No here, whereas is_normalized reports an error for it.
  EXPECT_EQ(quick_check(Form::NFC, "abc\xFF"), QuickCheck::No);
}

TEST(UnicodeNormalize, IsNormalized) {
  struct Case {
    Form form;
    std::vector<char32_t> text;
    bool want;
  };
  // These answers are final where a quick check may say Maybe: 00E9 0301 is in NFC because the
  // pair has no composite, and 0B3E alone because nothing precedes it.
  const Case cases[] = {
      {Form::NFC, {0x0065, 0x0301}, false},
      {Form::NFD, {0x0065, 0x0301}, true},
      {Form::NFC, {}, true},
      {Form::NFD, {}, true},
      {Form::NFKC, {}, true},
      {Form::NFKD, {}, true},
      {Form::NFD, {0x0301, 0x0316}, false},
      {Form::NFC, {0x00E9, 0x0301}, true},
      {Form::NFC, {0x0B47, 0x0B3E}, false},
      {Form::NFC, {0x0B3E}, true},
      {Form::NFC, {0x1100, 0x1161}, false},
      {Form::NFC, {0xAC00}, true},
  };
  for (const auto& c : cases) {
    const auto r = is_normalized(c.form, utf8(c.text));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.want) << testing::PrintToString(utf8(c.text));
  }
  // The text ends in a lead byte without its continuation.
  const auto bad = is_normalized(Form::NFC, "a\xC3");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), NormalizeError::InvalidUtf8);
}

TEST(UnicodeNormalize, RefusingSinkStopsTheCall) {
  // The limit of 10 is below the 18 code points this character expands to. Part of the output may
  // already be in the sink when it refuses, so only the upper bound is checked.
  VectorSink sink(10);
  const auto r = normalize(Form::NFKD, utf8({0xFDFA}), sink);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), NormalizeError::SinkRefused);
  EXPECT_LE(sink.out.size(), 10u);

  // The copy path of a text already in the form refuses the same way.
  VectorSink small(10);
  const auto r2 = normalize(Form::NFC, std::string(1000, 'x'), small);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error(), NormalizeError::SinkRefused);
  // A single call shows that the refusal ended the copying at once.
  EXPECT_EQ(small.calls, 1u);

  std::string out;
  Utf8Sink limited(out, 5);
  const auto r3 = normalize(Form::NFC, "abcdefgh", limited);
  ASSERT_FALSE(r3.ok());
  EXPECT_LE(out.size(), 5u);
  EXPECT_FALSE(normalize_error_text(NormalizeError::SinkRefused).empty());
}

TEST(UnicodeNormalize, InvalidInputWritesNothing) {
  for (Form form : {Form::NFC, Form::NFD, Form::NFKC, Form::NFKD}) {
    VectorSink sink;
    // The last three bytes would encode a surrogate, which UTF-8 forbids. They follow valid text,
    // so an empty sink proves that the whole input is checked before the first append.
    const auto r = normalize(form, utf8({0x00E9, 0x0301}) + "\xED\xA0\x80", sink);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), NormalizeError::InvalidUtf8);
    EXPECT_TRUE(sink.out.empty());
  }
}

TEST(UnicodeNormalize, LongRunOfMarksIsOrderedStably) {
  // More marks than the small-run sort handles, in reverse canonical order,
  // with two different marks of class 230 whose order must be kept.
  std::vector<char32_t> in = {0x0061};
  // Even steps add 0301 and odd ones 0300, each followed by 0316, which makes 400 marks after the
  // letter.
  for (int i = 0; i < 200; ++i) {
    in.push_back(i % 2 ? 0x0300 : 0x0301);
    in.push_back(0x0316);
  }
  const auto out = norm(Form::NFD, in);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(out[0], 0x0061u);
  for (size_t i = 1; i <= 200; ++i) EXPECT_EQ(out[i], 0x0316u);
  // The 0316 marks, class 220, fill places 1 to 200. The class 230 marks follow from 201 and must
  // still alternate as they did in the input.
  for (size_t i = 0; i < 200; ++i) EXPECT_EQ(out[201 + i], i % 2 ? 0x0300u : 0x0301u);
  const auto nfc = norm(Form::NFC, in);
  // One shorter, because 0301 reaches the letter across the lower-class 0316 marks and merges with
  // it. The rest moves down by one, so place 201 now holds 0300.
  ASSERT_EQ(nfc.size(), in.size() - 1);
  EXPECT_EQ(nfc[0], 0x00E1u);  // the first class-230 mark composes
  EXPECT_EQ(nfc[201], 0x0300u);
}

// A plain whole-text normalizer, written from the definitions: full
// decomposition, a stable sort of each run of marks, then composition with
// the last starter unless blocked.
std::vector<char32_t> reference(Form form, const std::vector<char32_t>& in) {
  const bool compat = form == Form::NFKC || form == Form::NFKD;
  std::vector<char32_t> a;
  for (char32_t cp : in) {
    char32_t parts[v16::kMaxDecomposition];
    const size_t n = v16::decompose(cp, compat, parts);
    a.insert(a.end(), parts, parts + n);
  }
  for (size_t i = 0; i < a.size();) {
    size_t j = i;
    while (j < a.size() && v16::combining_class(a[j]) != 0) ++j;
    // Only marks between two starters are sorted, and the sort must be stable because marks of
    // equal class have to keep their order.
    std::stable_sort(a.begin() + i, a.begin() + j,
                     [](char32_t x, char32_t y) { return v16::combining_class(x) < v16::combining_class(y); });
    // An empty run means a[i] is a starter, so the index has to step past it or the loop would
    // never end.
    i = j == i ? i + 1 : j;
  }
  // The test for empty also protects the read of a[0] below.
  if (form == Form::NFD || form == Form::NFKD || a.empty()) return a;
  size_t starter = 0, out = 1;
  // 256 is above any combining class and marks a text that opens with a mark, so the next
  // character is not tried against it.
  int last = v16::combining_class(a[0]) == 0 ? 0 : 256;
  for (size_t i = 1; i < a.size(); ++i) {
    const char32_t ch = a[i];
    const int cls = v16::combining_class(ch);
    const auto composite = last == 256 ? std::nullopt : v16::compose(a[starter], ch);
    // A mark may join the starter only if the last character kept has a lower class, or is the
    // starter itself. In 0061 0305 0301 the 0305 stays with class 230, and 230 < 230 fails, so
    // 0301 stays too.
    if (composite && (last < cls || last == 0)) {
      a[starter] = *composite;
      // last is left alone because the merged character is gone: in 0061 0302 0301 the letter
      // becomes 00E2 and 0301 can still join it to give 1EA5.
      continue;
    }
    // Must come before the write below, while out is still the place where ch will land.
    if (cls == 0) starter = out;
    last = cls;
    // Compacts in place; out never passes i, so no unread character is overwritten.
    a[out++] = ch;
  }
  a.resize(out);
  return a;
}

TEST(UnicodeNormalize, AgreesWithPlainNormalizerOnRandomRuns) {
  const char32_t pool[] = {'a',    'e',    'A',    'o',     0x1100, 0x1161, 0x11A8, 0xAC00, 0x0301, 0x0300, 0x0316,
                           0x0323, 0x0302, 0x0308, 0x0327,  0x05B0, 0x0F71, 0x0345, 0x0B47, 0x0B3E, 0x0344, 0x1E0A,
                           0x00E9, 0x212B, 0x0F73, 0x1D15F, 0x0958, 0xFB01, 0x03B1, 0x0313, 0x0342};
  const char32_t marks[] = {0x0301, 0x0300, 0x0316, 0x0323, 0x0302, 0x0308,
                            0x0327, 0x05B0, 0x0F71, 0x0345, 0x0344, 0x0313};
  // The fixed seed and plain remainders give the same sequence with every standard library, so a
  // failing round can be repeated.
  std::mt19937 rng(2024);
  for (int round = 0; round < 400; ++round) {
    std::vector<char32_t> in;
    const int groups = 1 + static_cast<int>(rng() % 6);
    for (int g = 0; g < groups; ++g) {
      in.push_back(pool[rng() % std::size(pool)]);
      // Runs around the length where the long-run path takes over.
      const size_t run = rng() % 4 == 0 ? 20 + rng() % 40 : rng() % 4;
      // About one run in four has 20 to 59 marks, the others 0 to 3.
      for (size_t k = 0; k < run; ++k) in.push_back(marks[rng() % std::size(marks)]);
    }
    for (Form form : {Form::NFC, Form::NFD, Form::NFKC, Form::NFKD}) {
      ASSERT_EQ(norm(form, in), reference(form, in)) << "round " << round << " form " << static_cast<int>(form);
    }
  }
}

TEST(UnicodeSet16, CategoryAndDecomposition) {
  EXPECT_EQ(v16::general_category(0x0295), GeneralCategory::Ll);
  EXPECT_EQ(v16::general_category(0x20C1), GeneralCategory::Cn);
  EXPECT_EQ(v16::general_category(0x0041), GeneralCategory::Lu);
  EXPECT_EQ(v16::general_category(0x110000), GeneralCategory::Cn);
  EXPECT_TRUE(v16::is_assigned(0x0041));
  EXPECT_FALSE(v16::is_assigned(0x20C1));
  EXPECT_FALSE(v16::is_assigned(0x110000));
  char32_t out[v16::kMaxDecomposition];
  EXPECT_EQ(v16::decompose(0x00E9, false, out), 2u);
  EXPECT_EQ(out[1], 0x0301u);
  // A character without a mapping comes back as itself with count 1, and so does a value out of
  // range.
  EXPECT_EQ(v16::decompose(0xFB01, false, out), 1u);
  EXPECT_EQ(out[0], 0xFB01u);
  EXPECT_EQ(v16::decompose(0xFB01, true, out), 2u);
  EXPECT_EQ(v16::decompose(0x1E0A, false, out), 2u);
  EXPECT_EQ(v16::decompose(0xFFFFFFFF, true, out), 1u);
  EXPECT_EQ(v16::compose(0x0065, 0x0301), 0x00E9u);
  EXPECT_EQ(v16::compose(0x0915, 0x093C), std::nullopt);  // excluded
  EXPECT_EQ(v16::compose(0x1100, 0x1161), 0xAC00u);
  EXPECT_EQ(v16::compose(0xAC00, 0x11A8), 0xAC01u);
  // AC01 already has a final consonant, so it cannot take another.
  EXPECT_EQ(v16::compose(0xAC01, 0x11A8), std::nullopt);
  // 11A7 is one before the first final consonant, 11A8. In the Hangul arithmetic it stands for
  // "none" and must not compose.
  EXPECT_EQ(v16::compose(0xAC00, 0x11A7), std::nullopt);
}

}  // namespace
}  // namespace jeq::unicode

namespace jeq::unicode {
namespace {

// Short random strings, valid or not, must either fail with an untouched sink or give a result
// that all the functions agree on.
TEST(UnicodeNormalize, RandomBytesNeverHalfWrite) {
  std::mt19937 rng(5);
  const unsigned char bytes[] = {0x61, 0xCC, 0x81, 0x96, 0xC3, 0xA9, 0xEA, 0xB0, 0x80,
                                 0xE1, 0x84, 0x80, 0xFF, 0xED, 0xA0, 0xEF, 0xAC, 0x81};
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    const size_t len = rng() % 10;
    // The 18 is the number of entries in bytes and has to change with the table.
    for (size_t i = 0; i < len; ++i) s.push_back(static_cast<char>(bytes[rng() % 18]));
    size_t pos = 0;
    char32_t cp;
    while (utf8_decode(s, pos, cp)) {
    }
    // Decoding stops at the end or at the first bad sequence, so reaching the end means the text
    // is valid. An empty string counts as valid.
    const bool valid = pos == s.size();
    for (Form form : {Form::NFC, Form::NFD, Form::NFKC, Form::NFKD}) {
      VectorSink sink;
      const auto r = normalize(form, s, sink);
      EXPECT_EQ(r.ok(), valid);
      if (!valid) {
        EXPECT_EQ(r.error(), NormalizeError::InvalidUtf8);
        EXPECT_TRUE(sink.out.empty());
        EXPECT_EQ(quick_check(form, s), QuickCheck::No);
        EXPECT_FALSE(is_normalized(form, s).ok());
      } else {
        // Normalizing twice changes nothing, and the result says so.
        const auto again = norm(form, sink.out);
        EXPECT_EQ(again, sink.out);
        const auto check = is_normalized(form, utf8(sink.out));
        ASSERT_TRUE(check.ok());
        EXPECT_TRUE(*check);
        const auto orig = is_normalized(form, s);
        ASSERT_TRUE(orig.ok());
        // The answer for the input has to match a byte comparison of the input with its normalized
        // form.
        EXPECT_EQ(*orig, utf8(sink.out) == s);
      }
    }
  }
}

}  // namespace
}  // namespace jeq::unicode
