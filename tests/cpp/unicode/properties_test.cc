// Character properties and case mappings of the 17.0.0 set.
#include <gtest/gtest.h>

#include <vector>

#include "unicode/unicode.h"

namespace jeq::unicode {
namespace {

using GC = GeneralCategory;

TEST(UnicodeProperties, VersionIs17) { EXPECT_EQ(kUnicodeVersion, "17.0.0"); }

// The lookup is expected to be total over char32_t. Values past U+10FFFF, such as 0x110000 and
// 0xFFFFFFFF, must come back as Cn, like the unassigned U+0378, and a lone surrogate still has its
// own category, Cs.
TEST(UnicodeProperties, GeneralCategory) {
  struct Case {
    char32_t cp;
    GC cat;
    const char* code;
  };
  const Case cases[] = {
      {0x0041, GC::Lu, "Lu"},   {0x0378, GC::Cn, "Cn"},   {0xE000, GC::Co, "Co"},     {0xD800, GC::Cs, "Cs"},
      {0x10FFFF, GC::Cn, "Cn"}, {0x217B, GC::Nl, "Nl"},   {0x1FAE9, GC::So, "So"},    {0x20C1, GC::Sc, "Sc"},
      {0x0295, GC::Lo, "Lo"},   {0x110000, GC::Cn, "Cn"}, {0xFFFFFFFF, GC::Cn, "Cn"}, {0x0000, GC::Cc, "Cc"},
      {0x01C5, GC::Lt, "Lt"},   {0x0301, GC::Mn, "Mn"},   {0x2028, GC::Zl, "Zl"},     {0x2029, GC::Zp, "Zp"},
      {0x00AD, GC::Cf, "Cf"},   {0x0020, GC::Zs, "Zs"},   {0x10FFFD, GC::Co, "Co"},   {0x4E00, GC::Lo, "Lo"},
      {0x0030, GC::Nd, "Nd"},
  };
  for (const auto& c : cases) {
    // The cast makes the stream print a number: C++20 deletes the narrow-stream operator for
    // char32_t. The trace names the failing code point for both checks below.
    SCOPED_TRACE(testing::Message() << std::hex << uint32_t(c.cp));
    EXPECT_EQ(general_category(c.cp), c.cat);
    EXPECT_EQ(category_code(general_category(c.cp)), c.code);
  }
}

// The number check spans more than decimal digits: U+217B is Nl and U+00B2 is No. U+4E00 means
// "one" but has category Lo, so it is a letter and not a number. The combining mark U+0301 is
// neither letter nor base, so it must fail the letter check.
TEST(UnicodeProperties, LetterAndNumber) {
  EXPECT_TRUE(is_letter('a'));
  EXPECT_TRUE(is_letter(0x01C5));
  EXPECT_TRUE(is_letter(0x4E00));
  EXPECT_FALSE(is_letter('1'));
  EXPECT_FALSE(is_letter(0x0301));
  EXPECT_TRUE(is_number('7'));
  EXPECT_TRUE(is_number(0x217B));
  EXPECT_TRUE(is_number(0x00B2));
  EXPECT_FALSE(is_number(0x4E00));
  EXPECT_FALSE(is_number('x'));
  EXPECT_FALSE(is_letter(0x110000));
}

// Of the separators tried here, ASCII space alone is printable. U+00A0 and U+3000 share its
// category Zs and are still refused, so the category by itself can't decide the answer.
TEST(UnicodeProperties, Printable) {
  for (char32_t cp : {0x0020u, 0x00E9u, 0x0041u, 0x4E00u, 0x1FAE9u}) {
    EXPECT_TRUE(is_printable(cp)) << std::hex << uint32_t(cp);
  }
  for (char32_t cp : {0x00A0u, 0x200Bu, 0x2028u, 0xE000u, 0x0378u, 0x10FFFFu, 0x0009u, 0x007Fu, 0x0085u, 0xD800u,
                      0x3000u, 0x110000u}) {
    EXPECT_FALSE(is_printable(cp)) << std::hex << uint32_t(cp);
  }
}

TEST(UnicodeProperties, WhiteSpaceIsExactlyTheListedSet) {
  // The expected set has 9 single values here, 5 from U+0009 to U+000D and 11 from U+2000 to
  // U+200A, which makes the 25 checked below.
  std::vector<char32_t> want = {0x0085, 0x00A0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0x0020};
  for (char32_t cp = 0x09; cp <= 0x0D; ++cp) want.push_back(cp);
  for (char32_t cp = 0x2000; cp <= 0x200A; ++cp) want.push_back(cp);
  // The scan below collects in ascending order, so the expected list must be sorted for the
  // vectors to compare equal.
  std::sort(want.begin(), want.end());
  std::vector<char32_t> got;
  // The bound is inclusive on purpose: 0x110000 is one past the last code point and must not be
  // reported.
  for (char32_t cp = 0; cp <= 0x110000; ++cp) {
    if (is_white_space(cp)) got.push_back(cp);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 25u);
  // Some languages' own space tests accept U+001C to U+001F, but these lack the White_Space
  // property.
  for (char32_t cp = 0x1C; cp <= 0x1F; ++cp) EXPECT_FALSE(is_white_space(cp));
}

TEST(UnicodeProperties, DerivedProperties) {
  // A titlecase letter is cased while being neither uppercase nor lowercase, so cased can't be
  // computed as the union of the other two.
  EXPECT_TRUE(is_cased(0x01C5));
  EXPECT_FALSE(is_uppercase(0x01C5));
  EXPECT_FALSE(is_lowercase(0x01C5));
  // U+217B has category Nl, yet it is alphabetic and lowercase. These properties therefore reach
  // beyond the letter categories.
  EXPECT_TRUE(is_alphabetic(0x217B));
  EXPECT_TRUE(is_lowercase(0x217B));
  EXPECT_TRUE(is_case_ignorable(0x0027));
  EXPECT_FALSE(is_case_ignorable('a'));
  EXPECT_TRUE(is_xid_continue('_'));
  EXPECT_FALSE(is_xid_start('_'));
  EXPECT_TRUE(is_xid_continue(0x00B7));
  EXPECT_FALSE(is_xid_start(0x00B7));
  // U+2118 is a symbol by category but is listed as an identifier start. U+309B is refused because
  // its NFKC form begins with a space, which would break an identifier after normalization.
  EXPECT_TRUE(is_xid_start(0x2118));
  EXPECT_FALSE(is_xid_start(0x309B));
  EXPECT_FALSE(is_xid_continue(0x309B));
  EXPECT_TRUE(is_xid_start('A'));
  EXPECT_FALSE(is_xid_start('1'));
  EXPECT_TRUE(is_xid_continue('1'));
  EXPECT_TRUE(is_uppercase('Q'));
  EXPECT_TRUE(is_lowercase('q'));
  EXPECT_TRUE(is_alphabetic(0x4E00));
  EXPECT_FALSE(is_alphabetic('5'));
  // Out-of-range input must give false from each of these lookups, without indexing past a table.
  for (char32_t cp : {0x110000u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(is_alphabetic(cp) || is_uppercase(cp) || is_lowercase(cp) || is_cased(cp) || is_case_ignorable(cp) ||
                 is_xid_start(cp) || is_xid_continue(cp) || is_white_space(cp));
  }
}

// Copies just the first m.size entries, so unused slots of the mapping never take part in a
// comparison.
std::vector<char32_t> seq(const CaseMapping& m) { return {m.cp, m.cp + m.size}; }

TEST(UnicodeCaseMapping, FullMappings) {
  struct Case {
    bool upper;
    char32_t cp;
    std::vector<char32_t> want;
  };
  // A code point without a mapping returns itself as a sequence of length one, even for 0x110000.
  // The longest results here have three code points, such as U+FB03 to F, F, I. U+03A3 lowers to
  // U+03C3 here because this lookup sees no neighbours; the final form depends on context.
  const Case cases[] = {
      {true, 0x00DF, {0x0053, 0x0053}},
      {true, 0x0149, {0x02BC, 0x004E}},
      {true, 0xFB03, {0x0046, 0x0046, 0x0049}},
      {false, 0x0130, {0x0069, 0x0307}},
      {false, 0x1E9E, {0x00DF}},
      {false, 0x00DF, {0x00DF}},
      {true, 0x01C6, {0x01C4}},
      {true, 0x01C5, {0x01C4}},
      {false, 0x0049, {0x0069}},
      {false, 0xA7CE, {0xA7CF}},
      {true, 0xA7D3, {0xA7D2}},
      {true, 'a', {'A'}},
      {true, 'A', {'A'}},
      {false, 'Z', {'z'}},
      {false, '[', {'['}},
      {true, '{', {'{'}},
      {true, 0x00E9, {0x00C9}},
      {false, 0x03A3, {0x03C3}},
      {true, 0x03C2, {0x03A3}},
      {false, 0x10400, {0x10428}},
      {true, 0x4E00, {0x4E00}},
      {true, 0x110000, {0x110000}},
      {true, 0x0390, {0x0399, 0x0308, 0x0301}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.upper ? "upper " : "lower ") << std::hex << uint32_t(c.cp));
    EXPECT_EQ(seq(c.upper ? to_upper_full(c.cp) : to_lower_full(c.cp)), c.want);
  }
}

}  // namespace
}  // namespace jeq::unicode
