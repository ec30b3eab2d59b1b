// The normalization conformance data of 16.0.0, from the committed fixture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "unicode/normalize.h"
#include "unicode/utf8.h"

namespace jeq::unicode {
namespace {

using namespace testing_fixture;

// Runs every data line of the fixture through the four normalization forms, then sweeps the rest
// of the code space to see that nothing else changes. Code points are encoded as UTF-8, passed to
// normalize and collected again as code points by a VectorSink. The two passes share in_part1: the
// first marks the characters the fixture covers, and the second skips them, so the order of the
// passes matters.
class VectorSink final : public CodePointSink {
 public:
  bool append(const char32_t* cps, size_t count) override {
    out.insert(out.end(), cps, cps + count);
    return true;
  }
  std::vector<char32_t> out;
};

std::vector<char32_t> norm(Form form, const std::vector<char32_t>& in) {
  std::string s;
  for (char32_t cp : in) utf8_append(s, cp);
  VectorSink sink;
  // 0xFFFFFFFF lies above the last code point, so a failed call shows up as a mismatch and not as
  // a plausible empty result.
  if (!normalize(form, s, sink).ok()) return {0xFFFFFFFF};
  return sink.out;
}

TEST(UnicodeConformance, EveryLineHolds) {
  const auto lines = read_lines("normalization-test-16.0.0.txt");
  ASSERT_GT(lines.size(), 1000u);
  std::vector<bool> in_part1(0x110000);
  std::string part;
  size_t checked = 0;
  for (const auto& line : lines) {
    if (line[0] == '@') {
      part = line;
      continue;
    }
    const auto cols = split(line, ';');
    ASSERT_EQ(cols.size(), 5u) << line;
    // Slot 0 stays empty so that c[1] to c[5] carry the column numbers used in the formulas below.
    std::vector<char32_t> c[6];
    for (int i = 0; i < 5; ++i) c[i + 1] = parse_hex_list(cols[i]);
    if (part == "@Part1" && c[1].size() == 1) in_part1[c[1][0]] = true;
    SCOPED_TRACE(line);
    // c2 == NFC(c1) == NFC(c2) == NFC(c3);  c4 == NFC(c4) == NFC(c5)
    for (int i : {1, 2, 3}) EXPECT_EQ(norm(Form::NFC, c[i]), c[2]);
    for (int i : {4, 5}) EXPECT_EQ(norm(Form::NFC, c[i]), c[4]);
    // c3 == NFD(c1) == NFD(c2) == NFD(c3);  c5 == NFD(c4) == NFD(c5)
    for (int i : {1, 2, 3}) EXPECT_EQ(norm(Form::NFD, c[i]), c[3]);
    for (int i : {4, 5}) EXPECT_EQ(norm(Form::NFD, c[i]), c[5]);
    // c4 == NFKC(c1..c5);  c5 == NFKD(c1..c5)
    for (int i = 1; i <= 5; ++i) {
      EXPECT_EQ(norm(Form::NFKC, c[i]), c[4]);
      EXPECT_EQ(norm(Form::NFKD, c[i]), c[5]);
    }
    ++checked;
  }
  EXPECT_GT(checked, 1000u);

  // Every other code point is left alone by all four forms.
  size_t unchanged = 0;
  std::string text;
  VectorSink sink;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are skipped because well-formed UTF-8 cannot encode them.
    if (in_part1[cp] || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    text.clear();
    utf8_append(text, cp);
    for (Form form : {Form::NFC, Form::NFD, Form::NFKC, Form::NFKD}) {
      sink.out.clear();
      const bool ok = normalize(form, text, sink).ok();
      if (!ok || sink.out.size() != 1 || sink.out[0] != cp) {
        ADD_FAILURE() << "changed: " << std::hex << uint32_t(cp);
        // Stops at the first change, since a broken table could otherwise report a million
        // failures.
        return;
      }
    }
    ++unchanged;
  }
  EXPECT_GT(unchanged, 1000000u);
}

}  // namespace
}  // namespace jeq::unicode
