// The intent/done journal and the completion marker.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../host/test_dir.h"
#include "commit/journal.h"

namespace jeq::commit {
namespace {

using jeq::testing::TestDir;

// A record on disk is a length, the payload, then a 32-byte checksum, so it takes 36 bytes more
// than its payload. The sum is computed from whatever payload is passed in, so a malformed one
// gets past the checksum and reaches the checks on its content.
Bytes frame(const Bytes& payload) {
  Bytes f;
  put_u32(f, static_cast<uint32_t>(payload.size()));
  f.insert(f.end(), payload.begin(), payload.end());
  vfs::Digest sum = journal_frame_checksum(payload);
  f.insert(f.end(), sum.begin(), sum.end());
  return f;
}

// Builds the file image by hand rather than through CommitJournal, which lets the tests produce
// sequences and payloads that the append calls are not asked to write.
Bytes journal(std::initializer_list<Bytes> payloads) {
  Bytes j(kJournalMagic.begin(), kJournalMagic.end());
  for (const auto& p : payloads) {
    Bytes f = frame(p);
    j.insert(j.end(), f.begin(), f.end());
  }
  return j;
}

// The two witnesses differ in both kind and identity, so a reader that swapped source and parent
// would fail the comparisons.
const NodeWitness kDir{vfs::NodeKind::Directory, {1, 2}};
const NodeWitness kFile{vfs::NodeKind::File, {1, 3}};

// The parent witness is always present and the source is optional, which gives payloads of 23 or
// 40 bytes.
Bytes intent(uint32_t i, bool with_source = false) {
  return intent_payload(i, with_source ? std::optional<NodeWitness>(kFile) : std::nullopt, kDir);
}
Bytes done(uint32_t i) { return done_payload(i, kFile); }

// Unlinks first, so each image goes into a new file and not through a link or into an earlier
// journal. It returns void because the ASSERT macros need that; a failed assertion leaves only
// this helper, not the calling test.
void put(const TestDir& d, const Bytes& bytes) {
  ::unlink(d.at("journal").c_str());
  int fd = ::open(d.at("journal").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

Result<JournalState, CommitError> read_bytes(const TestDir& d, const Bytes& bytes, uint64_t limit = 1 << 20) {
  put(d, bytes);
  return CommitJournal::read(d.fd(), limit);
}

// Turns success into "ok", so a journal accepted by mistake shows up as a text mismatch instead of
// a call to error() on a good result.
std::string text(const Result<JournalState, CommitError>& r) { return r.ok() ? "ok" : r.error().text(); }

TEST(Journal, WrittenRecordsReadBack) {
  TestDir d;
  auto j = CommitJournal::create(d.fd());
  ASSERT_TRUE(j.ok());
  ASSERT_TRUE(j->append_intent(0, std::nullopt, kDir).ok());
  ASSERT_TRUE(j->append_done(0, kFile).ok());
  ASSERT_TRUE(j->append_intent(1, kFile, kDir).ok());
  j->close();
  auto st = CommitJournal::read(d.fd(), 1 << 20);
  ASSERT_TRUE(st.ok()) << st.error().text();
  // Operation 1 has an intent but no done record, which is what makes it pending.
  EXPECT_EQ(st->pending, 1u);
  EXPECT_EQ(st->intents.at(0), (IntentRecord{std::nullopt, kDir}));
  EXPECT_EQ(st->intents.at(1), (IntentRecord{kFile, kDir}));
  EXPECT_EQ(st->dones.at(0), kFile);
  EXPECT_FALSE(st->torn_tail);
  // 8 + (4 + 23 + 32) + (4 + 22 + 32) + (4 + 40 + 32)
  struct stat meta;
  ASSERT_EQ(::stat(d.at("journal").c_str(), &meta), 0);
  EXPECT_EQ(meta.st_size, 8 + 59 + 58 + 76);
  // Tag 1, index 4, mask 1 and a 17-byte witness make 23; a second witness makes 40. A done record
  // has no mask, hence 22.
  EXPECT_EQ(intent(0).size(), 23u);
  EXPECT_EQ(intent(0, true).size(), 40u);
  // The journal is still there, and create refuses to take over an existing one.
  EXPECT_FALSE(CommitJournal::create(d.fd()).ok());
}

// Cutting the journal back to where an operation's intent began leaves the
// records before it, and later appends follow the cut.
TEST(Journal, CutBackToAnIntent) {
  TestDir d;
  auto j = CommitJournal::create(d.fd());
  ASSERT_TRUE(j.ok());
  const uint64_t empty = j->size();
  ASSERT_TRUE(j->append_intent(0, std::nullopt, kDir).ok());
  ASSERT_TRUE(j->append_done(0, kFile).ok());
  const uint64_t second = j->size();
  ASSERT_TRUE(j->append_intent(1, kFile, kDir).ok());
  EXPECT_EQ(empty, 8u);
  EXPECT_EQ(second, 8u + 59 + 58);
  EXPECT_EQ(j->size(), second + 76);

  // A cut may neither lengthen the file nor reach into the 8 bytes of magic.
  EXPECT_FALSE(j->cut(j->size() + 1).ok());
  EXPECT_FALSE(j->cut(7).ok());
  ASSERT_TRUE(j->cut(second).ok());
  auto st = CommitJournal::read(d.fd(), 1 << 20);
  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_EQ(st->pending, std::nullopt);
  EXPECT_EQ(st->intents.size(), 1u);
  EXPECT_EQ(st->dones.at(0), kFile);
  EXPECT_FALSE(st->torn_tail);

  // The next record lands right after the cut.
  ASSERT_TRUE(j->append_intent(1, std::nullopt, kDir).ok());
  st = CommitJournal::read(d.fd(), 1 << 20);
  ASSERT_TRUE(st.ok()) << st.error().text();
  // Index 1 is used again after the cut. The empty source tells the new record from the removed
  // one, which carried kFile.
  EXPECT_EQ(st->pending, 1u);
  EXPECT_EQ(st->intents.at(1), (IntentRecord{std::nullopt, kDir}));

  // Cutting to 8 leaves the magic alone, which reads as a valid journal without records.
  ASSERT_TRUE(j->cut(empty).ok());
  st = CommitJournal::read(d.fd(), 1 << 20);
  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_TRUE(st->intents.empty());
  EXPECT_TRUE(st->dones.empty());
  struct stat meta;
  ASSERT_EQ(::stat(d.at("journal").c_str(), &meta), 0);
  EXPECT_EQ(meta.st_size, 8);
}

TEST(Journal, EmptyPendingAndLegacyIntents) {
  TestDir d;
  auto empty = read_bytes(d, journal({}));
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->pending.has_value());
  EXPECT_TRUE(empty->intents.empty());
  EXPECT_FALSE(empty->torn_tail);
  // A short magic is refused as a format error; only records after it may be torn.
  EXPECT_EQ(text(read_bytes(d, Bytes(kJournalMagic.begin(), kJournalMagic.begin() + 7))),
            "commit journal has an unknown format");

  auto one = read_bytes(d, journal({intent(0)}));
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->pending, 0u);
  EXPECT_EQ(one->intents.size(), 1u);
  EXPECT_TRUE(one->dones.empty());

  // Older intents have no mask byte: 5 bytes are tag and index alone, and 22 bytes add one
  // witness, read as the source with no parent. The second has the layout of a done record, so
  // changing its tag to 1 is enough to make one.
  Bytes five{1, 0, 0, 0, 0};
  Bytes twenty_two = done_payload(1, kFile);
  twenty_two[0] = 1;
  auto legacy = read_bytes(d, journal({five, done(0), twenty_two}));
  ASSERT_TRUE(legacy.ok()) << text(legacy);
  EXPECT_EQ(legacy->intents.at(0), IntentRecord{});
  EXPECT_EQ(legacy->intents.at(1), (IntentRecord{kFile, std::nullopt}));
  EXPECT_EQ(legacy->pending, 1u);
}

TEST(Journal, TornTailsKeepEarlierRecords) {
  TestDir d;
  Bytes whole = journal({intent(0), done(0), intent(1)});
  size_t last = whole.size() - (4 + 23 + 32);
  // The last record starts at 8 + 59 + 58 = 125. The cuts at 127, 139 and 157 fall inside its
  // length, its payload and its checksum.
  for (size_t cut : {last + 2, last + 4 + 10, last + 4 + 23 + 5}) {
    auto st = read_bytes(d, Bytes(whole.begin(), whole.begin() + cut));
    ASSERT_TRUE(st.ok()) << cut;
    EXPECT_TRUE(st->torn_tail) << cut;
    // The torn intent counts for nothing: operation 1 is not pending, and operation 0 keeps both
    // its records.
    EXPECT_FALSE(st->pending.has_value()) << cut;
    EXPECT_EQ(st->dones.size(), 1u);
    EXPECT_EQ(st->intents.size(), 1u);
  }
}

TEST(Journal, Refusals) {
  TestDir d;
  Bytes bad_sum = journal({intent(0)});
  // The record has its full length here, so a wrong sum is an error and not a torn tail.
  bad_sum.back() ^= 1;
  EXPECT_EQ(text(read_bytes(d, bad_sum)), "commit journal checksum mismatch");

  const std::string seq = "commit journal operation sequence is invalid";
  // Operations must start at 0 and go up by one, each done before the next intent. The cases are a
  // done without intent, a start at 1, an intent while 0 is open, a repeated intent, and a done
  // for another operation.
  EXPECT_EQ(text(read_bytes(d, journal({done(0)}))), seq);
  EXPECT_EQ(text(read_bytes(d, journal({intent(1)}))), seq);
  EXPECT_EQ(text(read_bytes(d, journal({intent(0), intent(1)}))), seq);
  EXPECT_EQ(text(read_bytes(d, journal({intent(0), intent(0)}))), seq);
  EXPECT_EQ(text(read_bytes(d, journal({intent(0), done(1)}))), seq);

  const std::string len = "commit journal record length is invalid";
  // The mask at byte 5 fixes the payload length: 3 promises two witnesses but only 23 bytes
  // follow, while 2 promises one and gets 40.
  Bytes mask3 = intent(0);
  mask3[5] = 3;
  EXPECT_EQ(text(read_bytes(d, journal({mask3}))), len);
  Bytes mask2_long = intent(0, true);
  mask2_long[5] = 2;
  EXPECT_EQ(text(read_bytes(d, journal({mask2_long}))), len);
  EXPECT_EQ(text(read_bytes(d, journal({Bytes(65, 1)}))), len);

  const std::string tag = "commit journal contains an unknown record tag";
  // Bytes 5 and 6 are the mask and the first witness's kind. Values out of range are reported as
  // an unknown tag, not as a bad length.
  for (uint8_t mask : {0, 6}) {
    Bytes m = intent(0);
    m[5] = mask;
    EXPECT_EQ(text(read_bytes(d, journal({m}))), tag) << int(mask);
  }
  for (uint8_t kind : {0, 4}) {
    Bytes k = intent(0);
    k[6] = kind;
    EXPECT_EQ(text(read_bytes(d, journal({k}))), tag) << int(kind);
  }
  // A done record one byte short, an empty payload and tag 3 also end in the tag error, although
  // their frames are intact.
  Bytes short_done = done(0);
  short_done.pop_back();
  EXPECT_EQ(text(read_bytes(d, journal({intent(0), short_done}))), tag);
  EXPECT_EQ(text(read_bytes(d, journal({Bytes{}}))), tag);
  EXPECT_EQ(text(read_bytes(d, journal({Bytes{3, 0, 0, 0, 0}}))), tag);

  // The file is 8 + 59 = 67 bytes and the limit 66, so one byte too many is enough to be refused.
  Bytes big = journal({intent(0)});
  EXPECT_EQ(text(read_bytes(d, big, big.size() - 1)), "inspect commit journal: commit journal is " +
                                                          std::to_string(big.size()) + " bytes; maximum is " +
                                                          std::to_string(big.size() - 1));

  ::unlink(d.at("journal").c_str());
  // The link's target does not exist, yet the error differs from that of a missing journal below:
  // the link itself is refused, not followed.
  ASSERT_EQ(::symlink("elsewhere", d.at("journal").c_str()), 0);
  auto linked = CommitJournal::read(d.fd(), 1 << 20);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().text(), "commit journal I/O failed");
  ::unlink(d.at("journal").c_str());
  auto missing = CommitJournal::read(d.fd(), 1 << 20);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "inspect commit journal: No such file or directory (os error 2)");
}

TEST(Marker, WrittenAndChecked) {
  TestDir d;
  vfs::Digest id;
  id.fill(0x5a);
  // No marker is a normal answer, false, while a marker that is present but wrong is an error.
  auto absent = read_commit_marker(d.fd(), id);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(*absent);
  ASSERT_TRUE(write_commit_marker(d.fd(), id).ok());
  auto present = read_commit_marker(d.fd(), id);
  ASSERT_TRUE(present.ok());
  EXPECT_TRUE(*present);
  // A second write fails even with the same id, so an existing marker is not replaced.
  EXPECT_FALSE(write_commit_marker(d.fd(), id).ok());

  Bytes good = commit_marker_bytes(id);
  ASSERT_EQ(good.size(), 72u);
  vfs::Digest other = id;
  other[0] = 0;
  Bytes flipped = good;
  flipped.back() ^= 1;
  Bytes longer = good;
  longer.push_back(0);
  // The last case is well formed but made for another id, so a marker counts only for its own
  // transaction. The others are one byte short, one byte long, and changed in the last byte.
  for (const Bytes& bad : {Bytes(good.begin(), good.end() - 1), longer, flipped, commit_marker_bytes(other)}) {
    ::unlink(d.at("commit-complete").c_str());
    int fd = ::open(d.at("commit-complete").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(fd, bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
    ::close(fd);
    auto r = read_commit_marker(d.fd(), id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "commit-complete marker is invalid");
  }
}

}  // namespace
}  // namespace jeq::commit
