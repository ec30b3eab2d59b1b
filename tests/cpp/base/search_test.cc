/*
 * Checks find_first(), find_last() and str_contains() against plain scans that try the needle
 * position by position. The random, periodic and sparse tests generate pairs of text and needle
 * and pass them to expect_agrees(), while the remaining tests compare with fixed answers. The
 * generators start from fixed seeds, so a failing pair comes up again on the next run.
 */
#include "base/search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace jeq {
namespace {

std::optional<size_t> naive_first(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::nullopt;
  // An empty needle matches at 0 even in an empty text, since 0 + 0 <= 0 lets the first round run.
  for (size_t j = 0; j + needle.size() <= text.size(); ++j) {
    if (text.substr(j, needle.size()) == needle) return j;
  }
  return std::nullopt;
}

std::optional<size_t> naive_last(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::nullopt;
  // Starts one past the last possible position, because the condition tests j before lowering it:
  // with 4 bytes of text and a needle of 2, j starts at 3 and the body sees 2, 1, 0.
  for (size_t j = text.size() - needle.size() + 1; j-- > 0;) {
    if (text.substr(j, needle.size()) == needle) return j;
  }
  return std::nullopt;
}

void expect_agrees(const std::string& text, const std::string& needle) {
  SCOPED_TRACE("text '" + text + "' needle '" + needle + "'");
  EXPECT_EQ(find_first(text, needle), naive_first(text, needle));
  EXPECT_EQ(find_last(text, needle), naive_last(text, needle));
  // str_contains() takes the needle first, the other way round from the two searches.
  EXPECT_EQ(str_contains(needle, text), naive_first(text, needle).has_value());
}

// The limit counts alphabet entries, not bytes: 40 units of a four-byte character make 160 bytes.
// The result may be empty.
std::string random_text(std::mt19937& rng, const std::vector<std::string>& alphabet, size_t max_units) {
  std::string s;
  const size_t n = std::uniform_int_distribution<size_t>(0, max_units)(rng);
  for (size_t i = 0; i < n; ++i) s += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
  return s;
}

TEST(Search, EdgeCases) {
  // Positions are byte offsets: in the last case the accented letter takes two bytes, so the
  // second match starts at 7. Matches may overlap, which is why "aa" is last found at 2 in "aaaa".
  const struct {
    std::string text, needle;
    std::optional<size_t> first, last;
  } cases[] = {
      {"abc", "", 0, 3},
      {"", "", 0, 0},
      {"", "a", std::nullopt, std::nullopt},
      {"ab", "abc", std::nullopt, std::nullopt},
      {"abc", "abc", 0, 0},
      {"aaaa", "aa", 0, 2},
      {"abab", "ab", 0, 2},
      {"xabcabd", "abd", 4, 4},
      {"h\xc3\xa9llo h\xc3\xa9", "h\xc3\xa9", 0, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.needle);
    EXPECT_EQ(find_first(c.text, c.needle), c.first);
    EXPECT_EQ(find_last(c.text, c.needle), c.last);
  }
}

TEST(Search, RandomTextsAgreeWithANaiveSearch) {
  std::mt19937 rng(12345);
  const std::vector<std::vector<std::string>> alphabets = {{"a", "b"},
                                                           {"a", "b", "c", "d"},
                                                           {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}};
  for (const auto& alphabet : alphabets) {
    for (int round = 0; round < 3000; ++round) {
      const std::string text = random_text(rng, alphabet, 40);
      std::string needle = random_text(rng, alphabet, 8);
      // Half the needles are cut from the text, so that matches are common.
      if (round % 2 == 0 && !text.empty()) {
        // The cut goes by bytes, so with the multi-byte alphabet a needle may begin or end inside
        // a character.
        const size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
        needle = text.substr(at, std::uniform_int_distribution<size_t>(1, 12)(rng));
      }
      expect_agrees(text, needle);
    }
  }
}

TEST(Search, PeriodicNeedlesAgreeWithANaiveSearch) {
  std::mt19937 rng(777);
  const char* units[] = {"ab", "aab", "abaab", "a"};
  for (const char* unit : units) {
    for (int reps = 1; reps < 6; ++reps) {
      std::string periodic;
      for (int r = 0; r < reps; ++r) periodic += unit;
      // The variants lengthen the periodic needle, put a "b" before it or shift its phase. With
      // the unit "a" and one repetition, substr(1) gives the empty needle.
      for (const std::string& needle : {periodic, periodic + "a", "b" + periodic, periodic.substr(1)}) {
        for (int round = 0; round < 50; ++round) {
          // Mostly repeats of the unit with a "b" about one time in four, so many matches fail
          // late. The loop stops at 60 to 64 bytes, as a unit has at most 5.
          std::string text;
          while (text.size() < 60) text += std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? "b" : unit;
          expect_agrees(text, needle);
        }
      }
    }
  }
}

// Texts of one byte with a few others strewn in: a search skips the long
// stretches where the needle's first compared byte cannot be, in either
// direction, and must still find the first (last) match, at either end too.
TEST(Search, SparseTextsAgreeWithANaiveSearch) {
  std::mt19937 rng(4242);
  const std::string needles[] = {"b",
                                 "ab",
                                 "ba",
                                 "bc",
                                 "cab",
                                 "aab",
                                 "baa",
                                 "abab",
                                 "b" + std::string(20, 'a'),
                                 std::string(20, 'a') + "b",
                                 std::string(5, 'a'),
                                 "abca",
                                 "cc"};
  for (int round = 0; round < 400; ++round) {
    std::string text(std::uniform_int_distribution<size_t>(0, 300)(rng), 'a');
    const int strewn = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int k = 0; k < strewn && !text.empty(); ++k) {
      const size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(rng);
      // The places get b, c, b, b in turn, and a later one may overwrite an earlier one.
      text[at] = "bcb"[k % 3];
    }
    if (round % 5 == 0 && !text.empty()) text.back() = 'b';
    if (round % 7 == 0 && !text.empty()) text.front() = 'b';
    for (const std::string& needle : needles) expect_agrees(text, needle);
  }
}

TEST(Search, LongNeedleOverALongRunIsFound) {
  const std::string text = std::string(100000, 'a') + "b" + std::string(100, 'a');
  // The only "b" is at index 100000, so a match with 5000 bytes before it starts at 95000. The "c"
  // of the last needle occurs nowhere, so that search must run to the end of the long run without
  // a match.
  EXPECT_EQ(find_first(text, std::string(5000, 'a') + "b"), 95000u);
  EXPECT_EQ(find_last(text, "b" + std::string(50, 'a')), 100000u);
  EXPECT_EQ(find_first(text, std::string(5000, 'a') + "c"), std::nullopt);
}

}  // namespace
}  // namespace jeq
