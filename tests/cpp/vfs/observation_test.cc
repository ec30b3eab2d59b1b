/*
 * Pins the byte layout that encode_node_observation writes and the two ways observations are
 * compared. The encoding tests build an observation by hand, pass it through encoded_hex and match
 * the hex field by field: content tag, size, mode and kind first, then the payload of the content
 * form, if it has one. The equality tests change one field at a time to show which differences
 * operator== sees and which node_observation_eq passes over.
 */
#include "vfs/observation.h"

#include <gtest/gtest.h>

#include "base/hex.h"

namespace jeq::vfs {
namespace {

std::string encoded_hex(const NodeObservation& obs) {
  Bytes out;
  encode_node_observation(obs, out);
  return to_hex(out);
}

FileStamp sample_stamp() {
  FileStamp s;
  s.kind = NodeKind::File;
  s.size = 5;
  s.mode = 0100644;
  // Negative, so that the encoding has to carry the sign through all 16 bytes.
  s.mtime_ns = -2;
  s.file_id = {0x0102030405060708ull, 9};
  return s;
}

TEST(NodeObservationEncoding, DirectoryMadeByTheRun) {
  NodeObservation dir{NoContent{}, 0, 0755, NodeKind::Directory};
  // Integers are little-endian: mode 0755 is 0x1ed, so its four bytes read ed 01 00 00. NoContent
  // has no payload, so the encoding ends at the kind byte.
  EXPECT_EQ(encoded_hex(dir),
            "02"
            "0000000000000000"
            "ed010000"
            "00");
}

TEST(NodeObservationEncoding, DigestContent) {
  ContentDigest d{};
  d[0] = 0xab;
  d[31] = 0xcd;
  NodeObservation file{d, 0x0102, 0644, NodeKind::File};
  EXPECT_EQ(encoded_hex(file),
            "01"
            "0201000000000000"
            "a4010000"
            "01"
            "ab" +
                std::string(60, '0') + "cd");
}

TEST(NodeObservationEncoding, StampWithAndWithoutCtime) {
  FileStamp s = sample_stamp();
  NodeObservation link{s, 7, 0777, NodeKind::Symlink};
  const std::string head =
      "03"
      "0700000000000000"
      "ff010000"
      "02";
  const std::string stamp_head =
      "01"
      "0500000000000000"
      "a4810000"
      "fe" +
      std::string(30, 'f');  // mtime -2
  const std::string ids =
      "0807060504030201"
      "0900000000000000";
  EXPECT_EQ(encoded_hex(link), head + stamp_head + "00" + ids);
  Bytes out;
  encode_node_observation(link, out);
  // 14 bytes of head, 29 of stamp head, 1 for the absent ctime and 16 of file_id make 60.
  EXPECT_EQ(out.size(), 60u);

  // A value past 64 bits shows that a present ctime takes 16 bytes, low half first: 3, then 1.
  s.ctime_ns = (static_cast<__int128>(1) << 64) + 3;
  link.content = s;
  EXPECT_EQ(encoded_hex(link), head + stamp_head +
                                   "01"
                                   "0300000000000000"
                                   "0100000000000000" +
                                   ids);
  out.clear();
  encode_node_observation(link, out);
  EXPECT_EQ(out.size(), 76u);
}

TEST(NodeObservationEquality, FullAndContentEquality) {
  ContentDigest d{};
  d[3] = 1;
  FileStamp s = sample_stamp();
  NodeObservation by_digest{d, 5, 0644, NodeKind::File};
  NodeObservation by_stamp{s, 5, 0644, NodeKind::File};
  // The same bytes known two ways are still different observations.
  EXPECT_NE(by_digest, by_stamp);
  EXPECT_FALSE(node_observation_eq(by_digest, by_stamp));

  NodeObservation chmodded = by_digest;
  chmodded.mode = 0600;
  EXPECT_NE(by_digest, chmodded);
  // Only the top-level mode differs, and content equality leaves that out.
  EXPECT_TRUE(node_observation_eq(by_digest, chmodded));

  NodeObservation resized = by_digest;
  resized.size = 6;
  EXPECT_FALSE(node_observation_eq(by_digest, resized));

  NodeObservation other_kind = by_digest;
  other_kind.kind = NodeKind::Symlink;
  EXPECT_FALSE(node_observation_eq(by_digest, other_kind));

  // The stamp's own mode counts even where the top-level mode does not.
  FileStamp s2 = s;
  s2.mode = 0100600;
  NodeObservation stamp_mode{s2, 5, 0644, NodeKind::File};
  EXPECT_FALSE(node_observation_eq(by_stamp, stamp_mode));

  FileStamp with_ctime = s;
  // A ctime of zero is a present value and must not equal a missing one.
  with_ctime.ctime_ns = 0;
  NodeObservation stamp_ctime{with_ctime, 5, 0644, NodeKind::File};
  EXPECT_NE(by_stamp, stamp_ctime);
  EXPECT_FALSE(node_observation_eq(by_stamp, stamp_ctime));

  EXPECT_EQ(by_stamp, (NodeObservation{sample_stamp(), 5, 0644, NodeKind::File}));
}

TEST(NodeKindDisplay, Names) {
  EXPECT_EQ(node_kind_name(NodeKind::File), "File");
  EXPECT_EQ(node_kind_name(NodeKind::Directory), "Directory");
  EXPECT_EQ(node_kind_name(NodeKind::Symlink), "Symlink");
}

}  // namespace
}  // namespace jeq::vfs
