/*
 * Pins how format specifications such as `+,.2f` are parsed, refused, packed into 64 bits and used
 * for padding. Most cases run a text through FormatSpec::parse and compare the resulting fields,
 * or the message made from the error. The encoding cases ask encodable first, because some valid
 * specs do not fit the bits, and expect decode to give back an equal spec. Padding is tested apart
 * from parsing, by appending to a string that may already hold text.
 */
#include "interp/tree/format_spec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jeq::interp {
namespace {

std::string error_of(std::string_view spec) {
  auto r = FormatSpec::parse(spec);
  if (r.ok()) return "<ok>";
  return format_spec_error(r.error());
}

TEST(FormatSpecTest, ParsesTheFieldsOfTheMiniLanguage) {
  auto empty = FormatSpec::parse("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, FormatSpec{});

  auto a = FormatSpec::parse("x<10");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->fill, U'x');
  EXPECT_EQ(a->align, FormatAlign::Left);
  EXPECT_EQ(a->width, 10u);

  // A leading 0 is a flag and not part of the width: `010` turns on zero padding with the fill 0,
  // then reads 10 as the width.
  auto zero = FormatSpec::parse("010");
  ASSERT_TRUE(zero.ok());
  EXPECT_TRUE(zero->zero_pad);
  EXPECT_EQ(zero->fill, U'0');
  EXPECT_EQ(zero->width, 10u);

  auto b = FormatSpec::parse("+,.2f");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->sign, FormatSign::Plus);
  EXPECT_EQ(b->grouping, FormatGrouping::Comma);
  EXPECT_EQ(b->precision, 2u);
  EXPECT_EQ(b->presentation, PresentationType::Fixed);

  auto frac = FormatSpec::parse(".3_f");
  ASSERT_TRUE(frac.ok());
  EXPECT_EQ(frac->precision, 3u);
  EXPECT_EQ(frac->fraction_grouping, FormatGrouping::Underscore);

  auto only_frac = FormatSpec::parse("._");
  ASSERT_TRUE(only_frac.ok());
  EXPECT_FALSE(only_frac->precision.has_value());
  EXPECT_EQ(only_frac->fraction_grouping, FormatGrouping::Underscore);
}

TEST(FormatSpecTest, FillAndZeroRules) {
  struct Case {
    const char* spec;
    char32_t fill;
    std::optional<FormatAlign> align;
    bool zero_pad;
  };
  // A character is the fill only when an alignment sign follows it, so `^` alone aligns, while
  // `^^` fills with the first and aligns with the second. In `00` no sign follows, so the first 0
  // is taken as the flag. After an explicit alignment, as in `<05`, the 0 still changes the fill
  // but leaves zero_pad off, and an explicit fill, as in `*<05`, survives it.
  const Case cases[] = {
      {"^", U' ', FormatAlign::Center, false},
      {"^^", U'^', FormatAlign::Center, false},
      {"0<", U'0', FormatAlign::Left, false},
      {"00", U'0', std::nullopt, true},
      {"<05", U'0', FormatAlign::Left, false},
      {"*<05", U'*', FormatAlign::Left, false},
      {"\xe2\x98\x85>5", U'\u2605', FormatAlign::Right, false},
  };
  for (const Case& c : cases) {
    auto r = FormatSpec::parse(c.spec);
    ASSERT_TRUE(r.ok()) << c.spec;
    EXPECT_EQ(r->fill, c.fill) << c.spec;
    EXPECT_EQ(r->align, c.align) << c.spec;
    EXPECT_EQ(r->zero_pad, c.zero_pad) << c.spec;
  }
  auto minus_zero = FormatSpec::parse("-0");
  ASSERT_TRUE(minus_zero.ok());
  EXPECT_EQ(minus_zero->sign, FormatSign::Minus);
  EXPECT_TRUE(minus_zero->zero_pad);
}

TEST(FormatSpecTest, ErrorsAndTheirMessages) {
  EXPECT_EQ(error_of("dd"), "Invalid format specifier 'dd'");
  EXPECT_EQ(error_of(",dd"), "Invalid format specifier ',dd'");
  // 2^64 is one past the largest 64-bit value; the accepted 2^64 - 1 further down fixes the limit
  // of the width exactly.
  EXPECT_EQ(error_of("18446744073709551616"),
            "Invalid format specifier '18446744073709551616': width or precision overflows usize");
  EXPECT_EQ(error_of(".18446744073709551616"),
            "Invalid format specifier '.18446744073709551616': width or precision overflows usize");
  EXPECT_EQ(error_of("18446744073709551615"), "<ok>");
  EXPECT_EQ(error_of("."), "Format specifier missing precision");
  EXPECT_EQ(error_of(".f"), "Format specifier missing precision");
  EXPECT_EQ(error_of(".,f"), "<ok>");
  EXPECT_EQ(error_of(",_"), "Cannot specify both ',' and '_'.");
  EXPECT_EQ(error_of("_,"), "Cannot specify both ',' and '_'.");
  EXPECT_EQ(error_of("__"), "Cannot specify '_' with '_'.");
  // With a separator set, an unknown code is reported as a conflict with it; the same `y` alone
  // gets the unknown-code message.
  EXPECT_EQ(error_of(",y"), "Cannot specify ',' with 'y'.");
  EXPECT_EQ(error_of("y"), "Unknown format code 'y'");
  // The z flag is read before #, so here z lands in the place of the type code.
  EXPECT_EQ(error_of("#z"), "Unknown format code 'z'");
  // Digits of another script are no width.
  EXPECT_EQ(error_of("\xd9\xa3"), "Unknown format code '\xd9\xa3'");
}

TEST(FormatSpecTest, GroupingConflictTexts) {
  EXPECT_EQ(FormatSpecParser::grouping_conflict(FormatGrouping::Comma, U','), "Cannot specify ',' with ','.");
  EXPECT_EQ(FormatSpecParser::grouping_conflict(FormatGrouping::Comma, U'q'), "Cannot specify ',' with 'q'.");
  EXPECT_EQ(FormatSpecParser::grouping_conflict(FormatGrouping::Underscore, U','), "Cannot specify both ',' and '_'.");
}

TEST(FormatSpecTest, TypeCodes) {
  // A letter's index here must equal the numeric value of its PresentationType; 15 is past the
  // last one and gives a NUL.
  const std::string letters = "bcdeEfFgGnosxX%";
  for (uint8_t code = 0; code < 15; ++code) {
    EXPECT_EQ(format_type_code(code), letters[code]);
    auto r = FormatSpec::parse(std::string(1, letters[code]));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(static_cast<uint8_t>(*r->presentation), code);
  }
  EXPECT_EQ(format_type_code(15), '\0');
}

TEST(FormatSpecTest, StaticEncoding) {
  // The fill sits in the low 8 bits, the alignment from bit 8 and the width from bit 14: 32 + (2
  // << 8) + (10 << 14) = 164384.
  EXPECT_EQ(FormatSpec::parse(">10")->encode(), 164384u);
  // Precision starts at bit 34 and the type at bit 55, both stored plus one so that zero means
  // absent. The number is (1 << 60) + (6 << 55) + (3 << 34) + 32, f being code 5.
  EXPECT_EQ(FormatSpec::parse(",.2f")->encode(), 1369094338260238368u);
  const char* specs[] = {"", "x<10", "+#010_.3%", " ^20", "=+08,d", "_X", "-.2097150e", "\xc3\xbf>1048575"};
  for (const char* s : specs) {
    auto r = FormatSpec::parse(s);
    ASSERT_TRUE(r.ok()) << s;
    ASSERT_TRUE(r->encodable()) << s;
    const uint64_t bits = r->encode();
    EXPECT_EQ(bits >> 63, 0u) << s;
    EXPECT_EQ((bits >> 59) & 1, 0u) << s;
    EXPECT_EQ(FormatSpec::decode(bits), *r) << s;
  }
  // These parse but do not fit: the z flag and the fraction separator cannot be stored, U+0100
  // exceeds an 8-bit fill, 1048576 is 2^20, and precision 2097151 plus one is 2^21, too large for
  // its 21 bits.
  const char* not_encodable[] = {"z.1f", ".2_f", "\xc4\x80>5", "1048576", ".2097151"};
  for (const char* s : not_encodable) {
    auto r = FormatSpec::parse(s);
    ASSERT_TRUE(r.ok()) << s;
    EXPECT_FALSE(r->encodable()) << s;
  }
}

TEST(FormatSpecTest, DecodingIgnoresValuesEncodingNeverWrites) {
  // Type 16 sets bit 59, which encode leaves clear. Decoding must turn such values into absent
  // fields instead of enumerators out of range.
  const uint64_t align7 = uint64_t(7) << 8;
  const uint64_t group3 = uint64_t(3) << 60;
  const uint64_t type16 = uint64_t(16) << 55;
  const FormatSpec s = FormatSpec::decode(align7 | group3 | type16 | 32);
  EXPECT_FALSE(s.align.has_value());
  EXPECT_FALSE(s.grouping.has_value());
  EXPECT_FALSE(s.presentation.has_value());
  EXPECT_EQ(s.fill, U' ');
}

// Padding on either side of the length a string holds inside itself, after
// text already written, by characters (not bytes), with the odd fill of a
// centred text on the right; the result's capacity is that of appending the
// fill and the text in turn.
TEST(FormatSpecTest, PaddingLaysTheFillAroundTheText) {
  struct Case {
    std::string before;
    std::string text;
    uint64_t width;
    FormatAlign align;
    char32_t fill;
    std::string expected;
  };
  const std::string e_acute = "\xc3\xa9";
  const std::vector<Case> cases = {
      {"", "ab", 5, FormatAlign::Left, U' ', "ab   "},
      {"", "ab", 5, FormatAlign::Right, U'*', "***ab"},
      {"", "ab", 5, FormatAlign::Center, U'-', "-ab--"},
      {"", "ab", 6, FormatAlign::Center, U'-', "--ab--"},
      {"", "", 3, FormatAlign::Right, U'0', "000"},
      {"", "abc", 3, FormatAlign::Left, U' ', "abc"},
      {"", "abc", 2, FormatAlign::Right, U' ', "abc"},
      {"", "abc", 9, FormatAlign::AfterSign, U' ', "abc"},
      {"x|", "abcdef", 13, FormatAlign::Right, U'.', ".......abcdef"},
      {"x|", "abcdef", 14, FormatAlign::Right, U'.', "........abcdef"},
      {"", "abcdefghij", 15, FormatAlign::Center, U'_', "__abcdefghij___"},
      {"", "abcdefghij", 16, FormatAlign::Center, U'_', "___abcdefghij___"},
      {"", "item-000042", 12, FormatAlign::Left, U' ', "item-000042 "},
      {"", "123456789012345", 20, FormatAlign::Right, U' ', "     123456789012345"},
      {"", e_acute + "t" + e_acute, 6, FormatAlign::Center, U'*', "*" + e_acute + "t" + e_acute + "**"},
      {"", "ab", 4, FormatAlign::Left, U'\u2605', "ab\xe2\x98\x85\xe2\x98\x85"},
      {"", "ab", 4, FormatAlign::Right, U'\u00e9', e_acute + e_acute + "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.width));
    std::string out = c.before;
    FormatSpec::pad_aligned(out, c.text, c.width, c.align, c.fill);
    EXPECT_EQ(out, c.before + c.expected);
    std::string appended = c.before;
    // The sizes below are bytes, which equal padding characters only for a one-byte fill, hence
    // the ASCII condition. An odd remainder goes right: 3 columns split into 1 and 2.
    if (c.fill < 0x80 && c.expected.size() > c.text.size()) {
      const size_t pad = c.expected.size() - c.text.size();
      const size_t lead = c.align == FormatAlign::Left ? 0 : c.align == FormatAlign::Right ? pad : pad / 2;
      appended.append(lead, static_cast<char>(c.fill));
      appended.append(c.text);
      appended.append(pad - lead, static_cast<char>(c.fill));
      EXPECT_EQ(out.capacity(), appended.capacity());
    }
  }
}

}  // namespace
}  // namespace jeq::interp
