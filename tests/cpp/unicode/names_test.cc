// Character names and name lookup of both sets.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "unicode/unicode.h"
#include "unicode/unicode16.h"

namespace jeq::unicode {
namespace {

// Checks with hand-picked characters that names and code points map to each other in both sets,
// and that near misses find nothing. name17 and name16 turn the result of char_name into an
// optional string that compares directly with a literal or with nullopt. The lookup tests pass a
// flag that decides whether aliases count, and several ask for the same name with both settings.
std::optional<std::string> name17(char32_t cp) {
  auto n = char_name(cp);
  if (!n) return std::nullopt;
  // Copied into a string of its own, so the result does not depend on the lifetime of n.
  return std::string(n->view());
}

std::optional<std::string> name16(char32_t cp) {
  auto n = v16::char_name(cp);
  if (!n) return std::nullopt;
  return std::string(n->view());
}

TEST(UnicodeNames, NamesOfCodePoints) {
  struct Case {
    char32_t cp;
    const char* name;
  };
  // Hangul names are spelled from the parts of the syllable. 0xC544 is 6468 past 0xAC00, and 6468
  // / 588 gives leading consonant 11, which is silent and adds no letter, so only "A" remains.
  const Case cases[] = {
      {0x0061, "LATIN SMALL LETTER A"},
      {0x00E9, "LATIN SMALL LETTER E WITH ACUTE"},
      {0xAC00, "HANGUL SYLLABLE GA"},
      {0xD7A3, "HANGUL SYLLABLE HIH"},
      {0xC544, "HANGUL SYLLABLE A"},
      {0x4E00, "CJK UNIFIED IDEOGRAPH-4E00"},
      {0x323B0, "CJK UNIFIED IDEOGRAPH-323B0"},
      {0x17000, "TANGUT IDEOGRAPH-17000"},
      {0xF900, "CJK COMPATIBILITY IDEOGRAPH-F900"},
      {0x1B170, "NUSHU CHARACTER-1B170"},
      {0x18B00, "KHITAN SMALL SCRIPT CHARACTER-18B00"},
      {0x13460, "EGYPTIAN HIEROGLYPH-13460"},
      {0x20C1, "SAUDI RIYAL SIGN"},
      {0x01A2, "LATIN CAPITAL LETTER OI"},
      {0x0020, "SPACE"},
      {0xFE00, "VARIATION SELECTOR-1"},
      {0x0F0A, "TIBETAN MARK BKA- SHOG YIG MGO"},
      {0xFDFA, "ARABIC LIGATURE SALLALLAHOU ALAYHE WASALLAM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << uint32_t(c.cp));
    EXPECT_EQ(name17(c.cp), c.name);
    EXPECT_EQ(lookup_name(c.name, false), c.cp);
  }
  // Covers two controls, an unassigned code point, private use, a surrogate, two noncharacters and
  // two values beyond the code space.
  for (char32_t cp : {0x0000u, 0x0080u, 0x0378u, 0xE000u, 0xD800u, 0xFFFFu, 0x10FFFFu, 0x110000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(name17(cp), std::nullopt) << std::hex << uint32_t(cp);
  }
}

TEST(UnicodeNames, LookupIgnoresAsciiCaseOnly) {
  EXPECT_EQ(lookup_name("latin small letter a", false), 0x0061u);
  EXPECT_EQ(lookup_name("Hangul Syllable Ga", false), 0xAC00u);
  EXPECT_EQ(lookup_name("cjk unified ideograph-4e00", false), 0x4E00u);
  EXPECT_EQ(lookup_name("tangut ideograph-187f7", false), 0x187F7u);
  // The two bytes are the UTF-8 form of U+00C1, an accented A that must not be folded to a plain
  // one.
  EXPECT_EQ(lookup_name("LATIN SMALL LETTER \xC3\x81", false), std::nullopt);
}

TEST(UnicodeNames, Aliases) {
  EXPECT_EQ(lookup_name("LATIN CAPITAL LETTER GHA", true), 0x01A2u);
  EXPECT_EQ(lookup_name("LATIN CAPITAL LETTER GHA", false), std::nullopt);
  EXPECT_EQ(lookup_name("BYTE ORDER MARK", true), 0xFEFFu);
  EXPECT_EQ(lookup_name("BOM", true), 0xFEFFu);
  EXPECT_EQ(lookup_name("bom", true), 0xFEFFu);
  EXPECT_EQ(lookup_name("BOM", false), std::nullopt);
  // Code point zero is a real result here, and the optional keeps it apart from "not found".
  EXPECT_EQ(lookup_name("NULL", true), 0x0000u);
  EXPECT_EQ(lookup_name("NUL", true), 0x0000u);
  // An alias is not a name.
  EXPECT_EQ(name17(0x0000), std::nullopt);
}

TEST(UnicodeNames, LookupRefusesNearMisses) {
  // Near misses include a leading zero, a missing or bad digit, a code point outside the named
  // range, and stray or doubled spaces.
  const char* misses[] = {
      "CJK UNIFIED IDEOGRAPH-04E00",
      "CJK UNIFIED IDEOGRAPH-0041",
      "CJK UNIFIED IDEOGRAPH-4E0",
      "CJK UNIFIED IDEOGRAPH-4E00 ",
      "CJK UNIFIED IDEOGRAPH-",
      "CJK UNIFIED IDEOGRAPH-4G00",
      "CJK UNIFIED IDEOGRAPH-110000",
      "TANGUT IDEOGRAPH-4E00",
      "HANGUL SYLLABLE GAX",
      "HANGUL SYLLABLE ",
      "HANGUL SYLLABLE",
      "LATIN SMALL LETTER A ",
      " LATIN SMALL LETTER A",
      "LATIN SMALL LETTER",
      "LATIN SMALL LETTER AAA",
      "LATIN  SMALL LETTER A",
      "",
      "LATIN SMALL LETTER A\n",
  };
  for (const char* m : misses) {
    // Aliases are allowed here, so the wider of the two lookups has to refuse as well.
    EXPECT_EQ(lookup_name(m, true), std::nullopt) << '"' << m << '"';
  }
  EXPECT_EQ(lookup_name(std::string(300, 'A'), true), std::nullopt);
  // The explicit length of 21 keeps the trailing NUL after the 20 characters of the name; without
  // it the string would end early and match.
  EXPECT_EQ(lookup_name(std::string("LATIN SMALL LETTER A\0", 21), true), std::nullopt);
}

TEST(UnicodeNames, View16) {
  EXPECT_EQ(v16::kUnicodeVersion, "16.0.0");
  EXPECT_EQ(name16(0x20C1), std::nullopt);
  EXPECT_EQ(v16::lookup_name("SAUDI RIYAL SIGN", true), std::nullopt);
  EXPECT_EQ(name16(0x13460), "EGYPTIAN HIEROGLYPH-13460");
  EXPECT_EQ(name17(0x13460), "EGYPTIAN HIEROGLYPH-13460");
  // Assigned in the 17.0.0 set only, so both directions must fail in this one.
  EXPECT_EQ(name16(0x323B0), std::nullopt);
  EXPECT_EQ(v16::lookup_name("CJK UNIFIED IDEOGRAPH-323B0", true), std::nullopt);
  EXPECT_EQ(name16(0x0061), "LATIN SMALL LETTER A");
  EXPECT_EQ(name16(0xAC00), "HANGUL SYLLABLE GA");
  EXPECT_EQ(v16::lookup_name("hangul syllable hih", false), 0xD7A3u);
  EXPECT_EQ(v16::lookup_name("LATIN CAPITAL LETTER GHA", true), 0x01A2u);
  EXPECT_EQ(v16::lookup_name("LATIN CAPITAL LETTER GHA", false), std::nullopt);
}

}  // namespace
}  // namespace jeq::unicode
