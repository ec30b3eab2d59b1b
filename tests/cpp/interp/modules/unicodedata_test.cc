// The unicodedata module: its six functions over the 16.0.0 set, their
// argument errors, normalization against the conformance fixture, and the
// quick-check walk that decides is_normalized.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/run_harness.h"
#include "unicode/fixture.h"
#include "unicode/normalize.h"
#include "unicode/unicode16.h"
#include "unicode/utf8.h"

namespace jeq::interp {
namespace {

using testing::RunHarness;

// Runs short Python programs through the interpreter and compares their results with exact texts,
// then checks the native is_normalized against a plain second version of its walk. Programs that
// expect errors start with this prelude, whose err() turns a raised exception into its message, so
// one list can hold many failures. The unit test gives the conformance fixture's columns to both
// versions under four forms. The last test writes a random sample of that fixture into one
// program, so the same data also passes through the module.
const char* const kErr =
    "import unicodedata as u\n"
    "def err(f):\n"
    "    try:\n"
    "        return f()\n"
    "    except (TypeError, ValueError, KeyError, AttributeError) as e:\n"
    "        return e.args[0]\n";

std::string with_err(const std::string& body) { return std::string(kErr) + body; }

// A doubled backslash leaves the escape for Python to read, while a single one puts the character
// itself into the expected text. U+20C1 as 'Cn' pins the 16.0.0 set, where it is unassigned.
// U+0301 before U+0316 is not NFD because class 230 precedes 220.
TEST(Unicodedata, AnswersOfTheSixFunctions) {
  testing::expect_programs({
      {"import unicodedata as u\n(u.name('a'), u.name('\\uac00'), u.name('\\u4e00'), u.name('\\u0378', None), "
       "u.lookup('latin small letter a'), u.category('A'), u.category('\\u0295'), u.category('\\u20c1'), "
       "u.combining('\\u0301'), u.normalize('NFC', 'e\\u0301') == '\\xe9', u.normalize('NFKC', '\\ufb01'), "
       "u.normalize('NFD', '\\uac00') == '\\u1100\\u1161', u.is_normalized('NFC', 'e\\u0301'), u.unidata_version)",
       "ok ('LATIN SMALL LETTER A', 'HANGUL SYLLABLE GA', 'CJK UNIFIED IDEOGRAPH-4E00', None, 'a', 'Lu', 'Ll', "
       "'Cn', 230, True, 'fi', True, False, '16.0.0')"},
      {"import unicodedata as u\n(u.category('\\u0378'), u.category('\\ue000'), u.category('\\xe9'), "
       "u.name('\\u0378', 42), u.name('\\U00017000'), u.lookup('Hangul Syllable Ga'), u.lookup('BYTE ORDER MARK'), "
       "u.lookup('LATIN SMALL LETTER A'), u.combining('a'), u.normalize('NFC', ''), u.normalize('NFD', '\\xe9'), "
       "u.is_normalized('NFD', '\\u0301\\u0316'), u.is_normalized('NFKC', ''), u.is_normalized('NFD', 'e\\u0301'))",
       "ok ('Cn', 'Co', 'Ll', 42, 'TANGUT IDEOGRAPH-17000', '\uac00', '\\ufeff', 'a', 0, '', 'e\u0301', False, True, "
       "True)"},
      // The default passes through unchanged, whatever it is.
      {"import unicodedata as u\nd = [1]\nu.name('\\u0378', d) is d", "ok True"},
      // name never answers an alias: U+FEFF's name is its formal one.
      {"import unicodedata as u\nu.name('\\ufeff')", "ok 'ZERO WIDTH NO-BREAK SPACE'"},
  });
}

// The lambdas delay each call, and the lookup of u.decimal, until err() is inside its try. Reading
// args[0] gives the plain message, where str() of a KeyError would add quotes.
TEST(Unicodedata, ArgumentErrors) {
  // The rows also fix the order of checks: normalize('bad', 5) reports the int, not the unknown
  // form, so types come first. A default does not excuse a bad first argument to name. Keywords
  // are left out of the given count, so category(chr='a') reports 0.
  testing::expect_programs({
      {with_err("[err(lambda: u.category('')), err(lambda: u.category(5)), err(lambda: u.category()), "
                "err(lambda: u.name('ab', 1)), err(lambda: u.name('\\u0378')), err(lambda: u.lookup('No Such')), "
                "err(lambda: u.normalize('nfc', 'x')), err(lambda: u.normalize('bad', 5))]"),
       "ok ['category(): argument must be a unicode character, not a string of length 0', "
       "'category() argument must be a unicode character, not int', "
       "'category() takes exactly one argument (0 given)', "
       "'name(): argument 1 must be a unicode character, not a string of length 2', 'no such name', "
       "\"undefined character name 'No Such'\", 'invalid normalization form', "
       "'normalize() argument 2 must be str, not int']"},
      {with_err("[err(lambda: u.category('ab')), err(lambda: u.category(chr='a')), err(lambda: u.category('a', 'b')), "
                "err(lambda: u.combining('a', x=1)), err(lambda: u.name('\\x00')), "
                "err(lambda: u.lookup('SAUDI RIYAL SIGN')), err(lambda: u.lookup(65)), "
                "err(lambda: u.normalize(1, 'x')), err(lambda: u.normalize('NFC', None)), "
                "err(lambda: u.is_normalized('X', 'a')), err(lambda: u.decimal('1')), "
                "err(lambda: u.name([], 1)), err(lambda: u.normalize('NFC')), err(lambda: u.name())]"),
       "ok ['category(): argument must be a unicode character, not a string of length 2', "
       "'category() takes exactly one argument (0 given)', 'category() takes exactly one argument (2 given)', "
       "'combining() takes exactly one argument (1 given)', 'no such name', "
       "\"undefined character name 'SAUDI RIYAL SIGN'\", 'expected string, not int', "
       "'normalize() argument 1 must be str, not int', 'normalize() argument 2 must be str, not None', "
       "'invalid normalization form', \"module 'unicodedata' has no attribute 'decimal'\", "
       "'name() argument 1 must be a unicode character, not list', "
       "'normalize expected 2 arguments, got 1', 'name expected at least 1 argument, got 0']"},
  });
}

TEST(Unicodedata, NormalizeGrowsOnlyWithinTheMemoryLimit) {
  RunHarness h;
  // U+FDFA is 3 bytes in UTF-8, so the source text is 15,000 bytes, but its compatibility
  // decomposition is 18 characters in 33 bytes. The result would need 5000 * 33 = 165,000 bytes,
  // which is past this limit.
  h.memory_limit(100000);
  auto out = h.run("import unicodedata\nunicodedata.normalize('NFKD', '\\ufdfa' * 5000)");
  EXPECT_EQ(out.type, "MemoryError");
  EXPECT_EQ(out.message.value_or("").rfind("memory limit exceeded: ", 0), 0u) << out.summary();
}

// (unit) The walk is_normalized must follow, written out plainly: ASCII
// resets the remembered class, an inversion of classes answers No before
// the character's quick-check property, Maybe is decided by normalizing.
bool walk_is_normalized(unicode::Form form, std::string_view text) {
  uint8_t last = 0;
  bool maybe = false;
  size_t pos = 0;
  char32_t cp;
  while (unicode::utf8_decode(text, pos, cp)) {
    if (cp < 0x80) {
      last = 0;
      continue;
    }
    const uint8_t ccc = unicode::v16::combining_class(cp);
    // Class 0 is exempt because a starter may follow any mark, and equal classes count as in
    // order. For U+0301 U+0316, last is 230 and ccc is 220, so all four forms answer false.
    if (ccc != 0 && ccc < last) return false;
    const unicode::QuickCheck qc = unicode::v16::quick_check(form, cp);
    if (qc == unicode::QuickCheck::No) return false;
    // The walk goes on after a Maybe, since a later character can still give a No without the cost
    // of normalizing.
    if (qc == unicode::QuickCheck::Maybe) maybe = true;
    last = ccc;
  }
  if (!maybe) return true;
  // U+1100 U+1161 gets here in NFC: the second character is a Maybe, normalizing composes the pair
  // into U+AC00, and the differing bytes answer false.
  std::string normalized;
  unicode::Utf8Sink sink(normalized);
  // An ASSERT would not compile here, because it returns without a value and this function returns
  // bool.
  EXPECT_TRUE(unicode::normalize(form, text, sink).ok());
  return normalized == text;
}

std::string utf8_of(const std::vector<char32_t>& cps) {
  std::string s;
  for (char32_t c : cps) unicode::utf8_append(s, c);
  return s;
}

constexpr unicode::Form kForms[] = {unicode::Form::NFC, unicode::Form::NFD, unicode::Form::NFKC, unicode::Form::NFKD};

TEST(UnicodedataUnit, LandedIsNormalizedFollowsTheWalk) {
  const auto lines = unicode::testing_fixture::read_lines("normalization-test-16.0.0.txt");
  ASSERT_FALSE(lines.empty());
  size_t checked = 0;
  for (const std::string& line : lines) {
    if (line[0] == '@') continue;
    const auto fields = unicode::testing_fixture::split(line, ';');
    ASSERT_GE(fields.size(), 5u) << line;
    for (size_t column = 0; column < 5; ++column) {
      const std::string text = utf8_of(unicode::testing_fixture::parse_hex_list(fields[column]));
      for (unicode::Form form : kForms) {
        const auto landed = unicode::is_normalized(form, text);
        ASSERT_TRUE(landed.ok());
        ASSERT_EQ(*landed, walk_is_normalized(form, text)) << line << " column " << column;
        ++checked;
      }
    }
  }
  // Each data line adds 5 columns * 4 forms = 20 checks, so a fixture cut to 4500 data lines or
  // fewer fails here.
  EXPECT_GT(checked, 90000u);
  // Hand-made inversions: marks out of order, split by ASCII (which resets
  // the remembered class) or by a starter, and a Maybe that is decided by
  // normalizing.
  const std::vector<std::vector<char32_t>> inversions = {{0x0301, 0x0316},         {0x0061, 0x0301, 0x0316},
                                                         {0x0301, 0x0061, 0x0316}, {0x0301, 0x00E9, 0x0316},
                                                         {0x0316, 0x0301},         {0x00E9, 0x0301, 0x0316, 0x0041},
                                                         {0x1100, 0x1161},         {0x0065, 0x0301},
                                                         {0x0301, 0x4E00, 0x0316}, {0x05B0, 0x0591, 0x05B1},
                                                         {0x0F71, 0x0F72, 0x0F71}, {0x3099, 0x0301, 0x0300}};
  // In NFD, U+0301 U+0061 U+0316 is accepted because the ASCII letter sets last back to 0, while
  // U+0061 U+0301 U+0316 is refused when 220 follows 230.
  for (const auto& cps : inversions) {
    const std::string text = utf8_of(cps);
    for (unicode::Form form : kForms) {
      EXPECT_EQ(*unicode::is_normalized(form, text), walk_is_normalized(form, text)) << cps.size();
    }
  }
}

// Normalize and is_normalized through the module over a sample of the
// conformance fixture: every column of the forms, and each result
// normalized in its own form.
TEST(Unicodedata, ConformanceSampleThroughTheModule) {
  const auto lines = unicode::testing_fixture::read_lines("normalization-test-16.0.0.txt");
  ASSERT_FALSE(lines.empty());
  // The fixed seed gives the same sample on every run, so a failure can be repeated.
  std::mt19937 rng(39);
  std::string cases = "[";
  size_t sampled = 0;
  for (const std::string& line : lines) {
    if (line[0] == '@' || rng() % 64 != 0) continue;
    const auto fields = unicode::testing_fixture::split(line, ';');
    cases += "(";
    for (size_t column = 0; column < 5; ++column) {
      cases += "'";
      for (char32_t c : unicode::testing_fixture::parse_hex_list(fields[column])) {
        char buf[16];
        // The escape is 10 characters, which with the closing zero fits the buffer. Escaping every
        // character keeps quotes, backslashes and line breaks from ending the Python literal.
        std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(c));
        cases += buf;
      }
      cases += "', ";
    }
    cases += "),\n";
    ++sampled;
  }
  cases += "]\n";
  // With no cases the program would also answer [], so an empty sample must not pass.
  ASSERT_GT(sampled, 100u);
  // Columns c1..c5: NFC c2, NFD c3, NFKC c4, NFKD c5 of the source c1 (and
  // of the other columns as the fixture's header lays out).
  const std::string program =
      "import unicodedata as u\ncases = " + cases +
      "bad = []\n"
      "for c1, c2, c3, c4, c5 in cases:\n"
      "    for src in (c1, c2, c3):\n"
      "        if u.normalize('NFC', src) != c2 or u.normalize('NFD', src) != c3: bad.append(src)\n"
      "    for src in (c1, c2, c3, c4, c5):\n"
      "        if u.normalize('NFKC', src) != c4 or u.normalize('NFKD', src) != c5: bad.append(src)\n"
      "    for f in ('NFC', 'NFD', 'NFKC', 'NFKD'):\n"
      "        if not u.is_normalized(f, u.normalize(f, c1)): bad.append((f, c1))\n"
      "bad";
  // NFC and NFD are tried on c1 to c3 only, because c4 and c5 have lost compatibility characters:
  // for U+FB01, c2 is still the ligature, but c4 is 'fi', which NFC leaves alone. Mismatching
  // sources land in bad and so appear in the failure text.
  RunHarness h;
  EXPECT_EQ(h.run(program).summary(), "ok []");
}

}  // namespace
}  // namespace jeq::interp
