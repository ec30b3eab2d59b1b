/*
 * Pins the byte formats and digests that identify diffs, dependency sets, transactions and
 * approvals. Data is hashed behind a frame holding a domain tag and the data length, so equal
 * bytes under different tags give different digests. The parts' digests are gathered in a
 * transaction binding, whose encoding is hashed in turn into the transaction id. One test compares
 * the framing with the external b3sum program; the others use fixed values or exact layouts, so a
 * change in encoding shows up here.
 */
#include "vfs/digest.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "base/hex.h"

namespace jeq::vfs {
namespace {

std::string hex(const Digest& d) { return digest_hex(d); }

// These constants fix the format. A change in a tag, the frame or a field encoding alters them,
// and digests computed earlier would no longer match. The first line is the plain hash of empty
// input, without a frame.
TEST(Digest, KnownValues) {
  EXPECT_EQ(hex(blake3_digest({})), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(hex(diff_digest({})), "ae3becf6fc07134f37dd4a4540a14cde2346d6c43bb6c6fe736186d97882b20f");
  EXPECT_EQ(hex(read_set_digest({})), "a927d659f22a2feb41955cc48cb2f611d25f6f6c3009ec4295b5d0fdf92d4696");
  EXPECT_EQ(hex(write_set_digest({})), "5a04618908e4b6b589d1773f87e6c694ff5a1282dad7571508f6cb663fe7fe42");
  EXPECT_EQ(hex(domain_digest(tag::kIntent, "")), "94a6d24101832a9ef867509123287fa7995d010e6e12aedeea008fdefd1720f7");
  EXPECT_EQ(hex(domain_digest(tag::kProgram, "print(1)")),
            "19836d7305c8f5aa37f38b49ca232e6be765a40be12a7655846b0345401f351a");
}

TEST(Digest, FrameLayout) {
  Bytes frame = domain_frame(tag::kDiff, 0);
  // Four leading bytes, an eight-byte tag length, seven tag bytes and an eight-byte data length
  // make 27. Both lengths are little-endian.
  EXPECT_EQ(frame.size(), 27u);
  EXPECT_EQ(to_hex(frame),
            "6a657100"
            "0700000000000000"
            "646966662d7631"
            "0000000000000000");
  // The domain digest is the plain digest of frame and data.
  Bytes framed = domain_frame(tag::kHook, 3);
  put_bytes(framed, std::string_view("abc"));
  EXPECT_EQ(domain_digest(tag::kHook, "abc"), blake3_digest(framed));
}

TEST(Digest, TagsSeparateEqualBytes) {
  const std::vector<std::string_view> tags = {tag::kDiff,     tag::kSnapshot,    tag::kPrincipal,   tag::kIntent,
                                              tag::kPolicy,   tag::kProgram,     tag::kReadSet,     tag::kWriteSet,
                                              tag::kApproval, tag::kDirectory,   tag::kTransaction, tag::kRuntimeConfig,
                                              tag::kHook,     tag::kRequestEvent};
  // A set drops duplicates, so two tags with the same text would make it smaller than the list. A
  // new tag is covered only once it is added above.
  std::set<Digest> seen;
  for (auto t : tags) seen.insert(domain_digest(t, "same bytes"));
  EXPECT_EQ(seen.size(), tags.size());
}

// The framing checked against an independent BLAKE3 implementation.
TEST(Digest, MatchesB3sum) {
  // At 5000 bytes the input spans several 1024-byte BLAKE3 chunks, so the comparison exercises the
  // tree of chunks and not just a single one.
  std::string data(5000, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  Bytes framed = domain_frame(tag::kRequestEvent, data.size());
  put_bytes(framed, std::string_view(data));
  // mkstemp overwrites the six X characters in place, so the path must be a writable array.
  char path[] = "/tmp/jeq-digest-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
  close(fd);
  std::string cmd = std::string("b3sum --no-names ") + path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  // The buffer is zeroed and one byte is held back from the read, so the text stays terminated.
  char buf[128] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  // pclose waits for the command and returns its status, which is nonzero when the shell cannot
  // find b3sum.
  int status = pclose(p);
  // Deleting before the status is asserted cleans up the temporary file even when the command
  // failed.
  unlink(path);
  ASSERT_EQ(status, 0) << "b3sum must be installed (scripts/setup installs it)";
  std::string out(buf, n);
  // Guards the comparison below: the output is 64 hex digits followed by a line break.
  ASSERT_GE(out.size(), 64u);
  EXPECT_EQ(out.substr(0, 64), hex(domain_digest(tag::kRequestEvent, data)));
}

TransactionBinding sample_binding() {
  TransactionBinding b;
  uint8_t n = 1;
  // Fills the seven digests with the bytes 1 to 7 in encoding order, so a byte at a given offset
  // shows which field it came from.
  for (Digest* d : {&b.base_snapshot, &b.diff, &b.read_set, &b.write_set, &b.program, &b.policy, &b.runtime_config})
    d->fill(n++);
  return b;
}

TEST(TransactionBindingTest, EncodingWithAndWithoutIntent) {
  TransactionBinding b = sample_binding();
  Bytes plain;
  encode_transaction_binding(b, plain);
  // Seven digests of 32 bytes take 224, and the last byte is the intent flag. Byte 0 belongs to
  // the base snapshot and byte 223 to the runtime config.
  ASSERT_EQ(plain.size(), 225u);
  EXPECT_EQ(plain[0], 1);
  EXPECT_EQ(plain[223], 7);
  EXPECT_EQ(plain.back(), 0);

  b.intent_digest = domain_digest(tag::kIntent, "");
  Bytes with_intent;
  encode_transaction_binding(b, with_intent);
  // With an intent the flag at 224 becomes 1 and its 32 bytes follow, giving 257.
  ASSERT_EQ(with_intent.size(), 257u);
  EXPECT_EQ(with_intent[224], 1);
  EXPECT_TRUE(std::equal(with_intent.begin() + 225, with_intent.end(), b.intent_digest->begin()));
}

TEST(TransactionBindingTest, EveryFieldChangesTheId) {
  const TransactionBinding base = sample_binding();
  std::set<Digest> ids = {transaction_digest(base)};
  for (int field = 0; field < 7; ++field) {
    TransactionBinding b = base;
    // The pointers refer to this turn's copy, so each turn changes one field of an otherwise
    // unchanged binding. Flipping a bit in the last byte also shows that the whole digest is
    // hashed.
    Digest* fields[] = {&b.base_snapshot, &b.diff, &b.read_set, &b.write_set, &b.program, &b.policy, &b.runtime_config};
    (*fields[field])[31] ^= 1;
    ids.insert(transaction_digest(b));
  }
  TransactionBinding empty_intent = base;
  empty_intent.intent_digest = domain_digest(tag::kIntent, "");
  ids.insert(transaction_digest(empty_intent));
  TransactionBinding other_intent = base;
  other_intent.intent_digest = domain_digest(tag::kIntent, "x");
  ids.insert(transaction_digest(other_intent));
  // The base, seven changed fields and two different intents give ten distinct ids. A field left
  // out of the encoding would make two of them collapse.
  EXPECT_EQ(ids.size(), 10u);
}

// The diff and policy digests pass through unchanged, while the program, read set, write set and
// intent are hashed here, each under its own tag.
TEST(TransactionBindingTest, ComputeBindingDigests) {
  ReadDependencies reads;
  WriteDependencies writes;
  Digest diff = diff_digest({}), policy{}, snapshot{}, config{};
  policy.fill(9);
  auto without = compute_binding_digests(diff, reads, writes, "print(1)", policy, snapshot, config, std::nullopt);
  EXPECT_EQ(without.program, domain_digest(tag::kProgram, "print(1)"));
  EXPECT_EQ(without.read_set, read_set_digest(reads));
  EXPECT_EQ(without.write_set, write_set_digest(writes));
  EXPECT_EQ(without.diff, diff);
  EXPECT_EQ(without.policy, policy);
  EXPECT_FALSE(without.intent_digest.has_value());
  // An intent that is given must stay distinct from std::nullopt, both in the binding and in the
  // transaction id.
  auto with = compute_binding_digests(diff, reads, writes, "print(1)", policy, snapshot, config, "");
  ASSERT_TRUE(with.intent_digest.has_value());
  EXPECT_EQ(hex(*with.intent_digest), "94a6d24101832a9ef867509123287fa7995d010e6e12aedeea008fdefd1720f7");
  EXPECT_NE(transaction_digest(with), transaction_digest(without));
}

TEST(DependencyEncoding, ReadAndWriteSets) {
  Bytes empty;
  encode_read_set({}, empty);
  EXPECT_EQ(to_hex(empty), "0000000000000000");

  NodeObservation dir{NoContent{}, 0, 0755, NodeKind::Directory};
  ContentDigest content{};
  content.fill(0xaa);
  ReadDependencies reads;
  // Inserted as b, a, c but encoded as a, b, c: the digest must depend on paths and not on the
  // order of insertion.
  reads[VPath::parse("b").value()] = ReadDependency{Absent{}, std::nullopt, std::nullopt};
  reads[VPath::parse("a").value()] = ReadDependency{dir, content, std::nullopt};
  // A default dependency encodes as three zero bytes. A path seen to be absent starts with 1 and
  // one with an observation starts with 2, so the three states stay apart.
  reads[VPath::parse("c").value()] = ReadDependency{};
  Bytes r;
  encode_read_set(reads, r);
  // A directory observation is a content marker, an eight-byte size, a four-byte little-endian
  // mode and the kind. Mode 0755 is 0x1ED and therefore appears as ed010000.
  const std::string obs =
      "02"
      "0000000000000000"
      "ed010000"
      "00";
  EXPECT_EQ(to_hex(r),
            "0300000000000000"
            "0100000000000000"
            "61"
            "02" +
                obs + "01" + std::string(64, 'a') +
                "00"
                "0100000000000000"
                "62"
                "01"
                "00"
                "00"
                "0100000000000000"
                "63"
                "00"
                "00"
                "00");

  WriteDependencies writes;
  // Here too the shorter path x comes first in the output, though it is added second. The write
  // form has a single flag for its optional before state.
  writes[VPath::parse("x/y").value()] = WriteDependency{dir};
  writes[VPath::parse("x").value()] = WriteDependency{std::nullopt};
  Bytes w;
  encode_write_set(writes, w);
  EXPECT_EQ(to_hex(w),
            "0200000000000000"
            "0100000000000000"
            "78"
            "00"
            "0300000000000000"
            "782f79"
            "01" +
                obs);
}

TEST(ApprovalGrantTest, EncodesEightyBytes) {
  ApprovalGrant g;
  g.transaction.fill(1);
  g.principal = domain_digest(tag::kPrincipal, "alice");
  g.issued_at_unix_ms = 1000;
  // Eight different bytes make a wrong byte order visible: the value must come out reversed, from
  // 08 down to 01.
  g.expires_at_unix_ms = 0x0102030405060708ull;
  Bytes out;
  encode_approval_grant(g, out);
  ASSERT_EQ(out.size(), 80u);
  // Skips the transaction and principal digests of 32 bytes each; the two eight-byte times
  // complete the 80. The first is 1000, which is 0x3E8 and reads e803.
  EXPECT_EQ(to_hex(ByteView(out).subspan(64)),
            "e803000000000000"
            "0807060504030201");
  EXPECT_EQ(approval_digest(g), domain_digest(tag::kApproval, out));
}

// Both letter cases parse, but the length must be exactly 64: texts of 63 and 65 digits are
// refused, as is a character outside the hex range.
TEST(DigestHex, RoundTripsAndRefusesBadText) {
  Digest d = domain_digest(tag::kDiff, "x");
  std::string text = hex(d);
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(digest_from_hex(text), d);
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_EQ(digest_from_hex(upper), d);
  EXPECT_FALSE(digest_from_hex(text.substr(1)).has_value());
  EXPECT_FALSE(digest_from_hex(text + "0").has_value());
  std::string bad = text;
  bad[10] = 'g';
  EXPECT_FALSE(digest_from_hex(bad).has_value());
}

}  // namespace
}  // namespace jeq::vfs
