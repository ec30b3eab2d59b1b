/*
 * Checks how PrintBuffer cuts printed text into chunks of at most kPrintChunkBytes, holds back
 * what does not fill one, and sends the rest on flush. The callback appends each chunk to chunks_,
 * so the tests compare sizes() to see where the cuts fell and all() to see that no text was lost
 * or moved.
 */
#include "worker/print_buffer.h"

#include <gtest/gtest.h>

#include "engine/proto/event.h"

namespace jeq::worker {
namespace {

class PrintBufferTest : public ::testing::Test {
 protected:
  PrintBuffer buffer_{[this](std::string chunk) { chunks_.push_back(std::move(chunk)); }};
  std::vector<std::string> chunks_;

  std::vector<size_t> sizes() const {
    std::vector<size_t> out;
    for (const auto& c : chunks_) out.push_back(c.size());
    return out;
  }
  std::string all() const {
    std::string out;
    for (const auto& c : chunks_) out += c;
    return out;
  }
};

TEST_F(PrintBufferTest, TextWaitsUntilAChunkIsFullOrAFlush) {
  buffer_.write("a");
  // With the "a" this makes kPrintChunkBytes - 1 bytes, one short of a chunk.
  buffer_.write(std::string(kPrintChunkBytes - 2, 'b'));
  EXPECT_TRUE(chunks_.empty());
  buffer_.write("c");  // exactly one chunk now waits
  EXPECT_EQ(sizes(), std::vector<size_t>{kPrintChunkBytes});
  EXPECT_EQ(buffer_.pending(), 0u);
  buffer_.write("tail");
  buffer_.flush();
  buffer_.flush();  // nothing waits: nothing sent
  EXPECT_EQ(sizes(), (std::vector<size_t>{kPrintChunkBytes, 4}));
  EXPECT_EQ(chunks_.back(), "tail");
}

TEST_F(PrintBufferTest, ALongTextLeavesInWholeChunks) {
  std::string text;
  for (size_t i = 0; i < 200000; ++i) text += static_cast<char>('a' + i % 26);
  buffer_.write("x");
  buffer_.write(text);
  EXPECT_EQ(sizes(), (std::vector<size_t>{kPrintChunkBytes, kPrintChunkBytes, kPrintChunkBytes}));
  // The "x" and the text are 200001 bytes together. Three chunks and a rest come out only while
  // kPrintChunkBytes is between 50001 and 66667.
  EXPECT_EQ(buffer_.pending(), 200001 - 3 * kPrintChunkBytes);
  buffer_.flush();
  EXPECT_EQ(all(), "x" + text);
}

TEST_F(PrintBufferTest, ChunksEndAtCharacterBoundaries) {
  // A two-byte character that would straddle the chunk's end waits.
  buffer_.write(std::string(kPrintChunkBytes - 1, 'a'));
  // The character would fill the last byte of the chunk and one more, so the chunk leaves one byte
  // short and both bytes wait.
  buffer_.write("\xC3\xA9");
  EXPECT_EQ(sizes(), std::vector<size_t>{kPrintChunkBytes - 1});
  EXPECT_EQ(buffer_.pending(), 2u);
  // Inside one long text: the cut moves back to the start of a "€".
  chunks_.clear();
  PrintBuffer fresh([this](std::string chunk) { chunks_.push_back(std::move(chunk)); });
  // The first "€" starts two bytes before the chunk's end but needs three, so the cut falls before
  // it and both signs, 6 bytes, leave with the flush.
  const std::string euros = std::string(kPrintChunkBytes - 2, 'a') + "\xE2\x82\xAC" + "\xE2\x82\xAC";
  fresh.write(euros);
  fresh.flush();
  EXPECT_EQ(sizes(), (std::vector<size_t>{kPrintChunkBytes - 2, 6}));
  EXPECT_EQ(all(), euros);
  // A text that is no UTF-8 is still cut, at the chunk's end.
  chunks_.clear();
  PrintBuffer raw([this](std::string chunk) { chunks_.push_back(std::move(chunk)); });
  // 0x80 only continues a character, so there is no start to move the cut back to.
  raw.write(std::string(kPrintChunkBytes + 5, '\x80'));
  EXPECT_EQ(sizes(), std::vector<size_t>{kPrintChunkBytes});
}

TEST_F(PrintBufferTest, AFullChunkFitsTheSmallestPrintCap) {
  const std::string chunk(kPrintChunkBytes, 'z');
  // The bound is on the encoded event, which has to hold the text and its framing.
  EXPECT_LE(engine::encoded_len(engine::print_event(chunk)), 65536u);
}

TEST_F(PrintBufferTest, ManySmallPrintsMakeFewEvents) {
  interp::PrintWriter writer = buffer_.writer();
  for (int i = 0; i < 16384; ++i) {
    ASSERT_TRUE(writer.write_str("line").ok());
    ASSERT_TRUE(writer.write_char(U'\n').ok());
  }
  buffer_.flush();
  // 32768 small writes add up to 81920 bytes and leave as two chunks.
  EXPECT_EQ(sizes(), (std::vector<size_t>{kPrintChunkBytes, 16384 * 5 - kPrintChunkBytes}));
  EXPECT_EQ(all().substr(0, 10), "line\nline\n");
}

}  // namespace
}  // namespace jeq::worker
