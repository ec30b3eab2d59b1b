#include "interp/ops/char_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jeq::interp {
namespace {

// Texts mixing characters of one to four bytes, long enough to cross the
// counting loops' word, block and 255-word boundaries.
std::vector<std::string> mixed_texts() {
  const char* pieces[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "z", "\xce\xbb"};
  std::vector<std::string> texts = {"", "a", "\xc3\xa9", std::string(2047, 'x'),
                                    std::string(2048, 'x') + "\xe2\x82\xac"};
  uint32_t seed = 11;
  for (const size_t chars : {7u, 8u, 9u, 63u, 64u, 65u, 300u, 700u, 2100u, 5000u}) {
    std::string t;
    for (size_t i = 0; i < chars; ++i) {
      seed = seed * 1103515245u + 12345u;
      t += pieces[(seed >> 16) % 6];
    }
    texts.push_back(t);
  }
  return texts;
}

// The byte offset of every character start, the text's length last.
std::vector<size_t> starts_of(const std::string& t) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!is_utf8_continuation(static_cast<uint8_t>(t[i]))) starts.push_back(i);
  }
  starts.push_back(t.size());
  return starts;
}

TEST(CharIndex, CountsAndOffsetsMatchAByteByByteWalk) {
  for (const std::string& t : mixed_texts()) {
    const std::vector<size_t> starts = starts_of(t);
    const uint64_t chars = starts.size() - 1;
    ASSERT_EQ(text_char_count(t), chars) << t.size();
    for (uint64_t c = 0; c <= chars; ++c) ASSERT_EQ(utf8_byte_offset(t, c), starts[c]) << t.size() << " " << c;
    EXPECT_EQ(utf8_byte_offset(t, chars + 5), t.size());
    // Every suffix, so that the loops start at each alignment.
    for (size_t from = 0; from < std::min<size_t>(t.size(), 9); ++from) {
      if (is_utf8_continuation(static_cast<uint8_t>(t[from]))) continue;
      const std::string rest = t.substr(from);
      EXPECT_EQ(text_char_count(rest), starts_of(rest).size() - 1);
    }
  }
}

}  // namespace
}  // namespace jeq::interp
