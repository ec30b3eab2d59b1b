#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp/value/bounded_writer.h"
#include "interp/value/text_forms.h"

namespace jeq::interp {
namespace {

// The longest prefix of `text` within `budget` bytes that ends between two
// UTF-8 characters.
std::string expected_cut(const std::string& text, size_t budget) {
  if (text.size() <= budget) return text;
  size_t k = budget;
  while (k > 0 && (static_cast<uint8_t>(text[k]) & 0xC0) == 0x80) --k;
  return text.substr(0, k);
}

TEST(BoundedWriter, ExactFillThenCutAndRefuseForever) {
  BoundedWriter w(5);
  EXPECT_TRUE(w.write_str("ab"));
  EXPECT_TRUE(w.write_str("cde"));
  EXPECT_EQ(w.text(), "abcde");
  EXPECT_FALSE(w.truncated());
  EXPECT_EQ(w.remaining(), 0u);
  EXPECT_TRUE(w.write_str(""));  // nothing to add while still open

  EXPECT_FALSE(w.write_byte('f'));
  EXPECT_TRUE(w.truncated());
  EXPECT_FALSE(w.write_str(""));  // closed: even an empty write is refused
  EXPECT_FALSE(w.write_str("x"));
  EXPECT_EQ(w.take_text(), "abcde");
}

TEST(BoundedWriter, CutKeepsThePrefixThatFits) {
  BoundedWriter w(4);
  EXPECT_TRUE(w.write_str("a"));
  EXPECT_FALSE(w.write_str("bcdef"));
  EXPECT_TRUE(w.truncated());
  EXPECT_EQ(w.text(), "abcd");
  EXPECT_FALSE(w.write_str("g"));
  EXPECT_EQ(w.text(), "abcd");
}

TEST(BoundedWriter, CutNeverSplitsACharacter) {
  struct Case {
    uint32_t budget;
    std::string piece;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {5, "abcd\xc3\xa9", "abcd"},           // two-byte character one byte short
      {6, "abcd\xc3\xa9x", "abcd\xc3\xa9"},  // cut right after it
      {3, "\xf0\x9f\x98\x80", ""},           // four-byte character, three bytes left
      {7, "abc\xf0\x9f\x98\x80\xe2\x82\xac", "abc\xf0\x9f\x98\x80"},
      {0, "a", ""},
  };
  for (const Case& c : cases) {
    BoundedWriter w(c.budget);
    EXPECT_FALSE(w.write_str(c.piece)) << c.budget;
    EXPECT_TRUE(w.truncated());
    EXPECT_EQ(w.text(), c.kept) << c.budget;
  }
}

TEST(BoundedWriter, WriteCharIsOnePiece) {
  BoundedWriter w(3);
  EXPECT_TRUE(w.write_char(U'a'));
  EXPECT_TRUE(w.write_char(U'\u00e9'));
  EXPECT_EQ(w.text(), "a\xc3\xa9");
  EXPECT_FALSE(w.write_char(U'\u20ac'));  // the budget is spent
  EXPECT_EQ(w.text(), "a\xc3\xa9");

  BoundedWriter one(1);
  EXPECT_FALSE(one.write_char(U'\u00e9'));  // a character that does not fit whole is dropped
  EXPECT_EQ(one.text(), "");
  EXPECT_TRUE(one.truncated());
}

TEST(BoundedWriter, LargestBudgetHoldsItsWholeRange) {
  BoundedWriter w(UINT32_MAX);
  EXPECT_EQ(w.remaining(), size_t{UINT32_MAX});
  EXPECT_TRUE(w.write_str(std::string(1000, 'x')));
  EXPECT_EQ(w.remaining(), size_t{UINT32_MAX} - 1000);
}

TEST(GrowableText, AppendsToTheCallersTextAndNeverRefuses) {
  std::string out = "<";
  GrowableText sink(out);
  EXPECT_TRUE(sink.write_str(std::string(100000, 'y')));
  EXPECT_TRUE(sink.write_char(U'\U0001F600'));
  EXPECT_TRUE(sink.write_byte('>'));
  EXPECT_FALSE(sink.truncated());
  EXPECT_EQ(out.size(), 1u + 100000u + 4u + 1u);
  EXPECT_EQ(out.substr(out.size() - 5), "\xf0\x9f\x98\x80>");
}

// Bounded literals are the full literal cut at every budget: the writer
// stops at the cut, never splits a character, and succeeds only when the
// whole literal fits.
TEST(BoundedLiterals, EveryBudgetGivesTheCutFullLiteral) {
  const std::vector<std::string> texts = {
      "",
      "it's",
      "a\tb\\c\n'\"",
      "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",              // été € and an emoji
      std::string("\0\x7f\xc2\xa0\xe2\x80\x8b\xf4\x8f\xbf\xbf", 11),  // hexadecimal escapes
  };
  for (const std::string& t : texts) {
    std::string full;
    write_str_repr(t, full);
    for (uint32_t budget = 0; budget <= full.size() + 1; ++budget) {
      BoundedWriter w(budget);
      const bool ok = write_str_literal(t, w);
      EXPECT_EQ(ok, full.size() <= budget) << full << " budget " << budget;
      EXPECT_EQ(w.truncated(), !ok);
      EXPECT_EQ(w.text(), expected_cut(full, budget)) << full << " budget " << budget;
    }
  }
  const std::vector<std::string> blobs = {"", "it's", std::string("a\0\xff\"'\\\t", 8)};
  for (const std::string& b : blobs) {
    const std::string full = bytes_repr_string(b);
    for (uint32_t budget = 0; budget <= full.size() + 1; ++budget) {
      BoundedWriter w(budget);
      const bool ok = write_bytes_literal(b, w);
      EXPECT_EQ(ok, full.size() <= budget) << full << " budget " << budget;
      EXPECT_EQ(w.text(), full.substr(0, std::min<size_t>(budget, full.size()))) << full << " budget " << budget;
    }
  }
}

}  // namespace
}  // namespace jeq::interp
