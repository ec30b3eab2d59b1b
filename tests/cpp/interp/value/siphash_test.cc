/*
 * Checks the SipHash-1-3 stream and the str and bytes hashes built on it. Fixed numbers pin the
 * results, and the other tests compare two routes to the same hash: one write against many, typed
 * writes against raw bytes, and the direct str hash against the stream. A stream is used by
 * calling write any number of times and then finish, whose raw 64-bit result hash_from_raw turns
 * into a signed hash.
 */
#include "interp/value/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace jeq::interp {
namespace {

int64_t one_shot(std::string_view bytes) {
  SipHasher13 h;
  h.write(bytes);
  return hash_from_raw(h.finish());
}

// Spells out the low byte first whatever the host's byte order, so le64(3) is 03 followed by seven
// zero bytes.
std::string le64(uint64_t x) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>(x >> (8 * i));
  return s;
}

TEST(SipHash, KnownHashes) {
  EXPECT_EQ(str_hash("abc"), -1222198482973350627);
  EXPECT_EQ(str_hash(""), 3476900567878811119);
  EXPECT_EQ(bytes_hash("abc"), 5378393838603134665);
  EXPECT_EQ(bytes_hash(""), -4800647303603446203);
  EXPECT_EQ(hash_from_raw(SipHasher13().finish()), -3315872660926475476);
  EXPECT_EQ(one_shot(le64(3)), -176652938616201990);
  EXPECT_EQ(one_shot(le64(1) + le64(2)), -358736473817604792);
  // Two typed writes must give the same hash as the 16 raw bytes above.
  SipHasher13 h;
  h.write_le64(1);
  h.write_le64(2);
  EXPECT_EQ(hash_from_raw(h.finish()), -358736473817604792);
}

TEST(SipHash, TypedWritesAreLittleEndian) {
  SipHasher13 a, b;
  a.write_le32(0x04030201);
  a.write_le16(0x0605);
  a.write_u8(7);
  // The explicit length gives seven bytes, one short of a full 8-byte word, so the values must be
  // joined inside a partly filled word.
  b.write(std::string_view("\x01\x02\x03\x04\x05\x06\x07", 7));
  EXPECT_EQ(a.finish(), b.finish());
}

TEST(SipHash, SplitWritesEqualOneWrite) {
  std::string input;
  // 37 is odd, so these 40 bytes all differ and a swapped or lost byte changes the input.
  for (int i = 0; i < 40; ++i) input += static_cast<char>(i * 37 + 11);
  for (size_t len = 0; len <= input.size(); ++len) {
    const std::string_view whole(input.data(), len);
    const int64_t expected = one_shot(whole);
    // Cuts at 0 and at len make one of the two writes empty, which must leave the hash alone.
    for (size_t cut = 0; cut <= len; ++cut) {
      SipHasher13 h;
      h.write(whole.substr(0, cut));
      h.write(whole.substr(cut));
      ASSERT_EQ(hash_from_raw(h.finish()), expected) << len << " cut at " << cut;
    }
    SipHasher13 bytewise;
    for (char c : whole) bytewise.write_u8(static_cast<uint8_t>(c));
    ASSERT_EQ(hash_from_raw(bytewise.finish()), expected) << len;
  }
  // Three bytes then five equal one write of eight.
  SipHasher13 h;
  h.write("abc", 3);
  h.write("defgh", 5);
  EXPECT_EQ(hash_from_raw(h.finish()), one_shot("abcdefgh"));
}

// The str hash reads whole words; it answers what the stream of the text
// and 0xFF answers at every length around the word boundaries.
TEST(SipHash, StrHashIsTheStreamOfTheTextAndItsEnd) {
  std::string input;
  for (int i = 0; i < 41; ++i) input += static_cast<char>(i * 53 + 200);
  for (size_t len = 0; len <= input.size(); ++len) {
    const std::string_view text(input.data(), len);
    SipHasher13 h;
    h.write(text);
    // At length 7 this end byte completes the first word; at length 8 it starts a new one.
    h.write_u8(0xFF);
    ASSERT_EQ(str_hash_raw(text), h.finish()) << len;
  }
}

TEST(SipHash, FinishLeavesTheStreamOpen) {
  SipHasher13 h;
  h.write("ab", 2);
  (void)h.finish();
  h.write("c", 1);
  EXPECT_EQ(hash_from_raw(h.finish()), one_shot("abc"));
}

TEST(SipHash, HashAndHashCode) {
  // All ones would be -1 as a signed number, a value Python reserves for errors, so it becomes -2.
  EXPECT_EQ(hash_from_raw(~0ull), -2);
  EXPECT_EQ(hash_code_from_raw(~0ull), 1u);
  EXPECT_EQ(hash_code_from_hash(-2), 1u);
  // The hash code is the hash with its bits inverted: 0 gives all ones and -2 gives 1.
  EXPECT_EQ(hash_code_from_hash(0), ~0ull);
  EXPECT_EQ(hash_from_code(hash_code_from_hash(12345)), 12345);
  EXPECT_EQ(hash_code_from_raw(str_hash_raw("hello")), 2290212989580898598u);
  EXPECT_EQ(hash_code_from_raw(bytes_hash_raw("ab")), 17584148382420090159u);
}

}  // namespace
}  // namespace jeq::interp
