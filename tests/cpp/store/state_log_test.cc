/*
 * Checks the files behind a transaction store: a 90-byte control file with two slots, and two logs
 * of which the current slot selects one. Each test writes control or log bytes, opens the store so
 * that it replays them, and compares the result, the error's byte position and the file sizes
 * afterwards. Unfinished headers and torn log tails are completed or cut, whereas complete but
 * inconsistent data is refused and left alone. With the small records used here a frame takes 103
 * bytes, so logs measure 8, 111, 214 or 317 bytes.
 */
#include "store/state_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/hex.h"
#include "store_fixture.h"

namespace jeq::store {
namespace {

using S = TransactionState;

// Builds one 41-byte slot: an 8-byte generation, the slot number and a 32-byte digest over those
// nine bytes. The digest is valid even for a generation in the wrong slot, so such cases get past
// the checksum.
std::string control_slot(uint64_t generation, uint8_t slot) {
  Bytes b;
  put_u64(b, generation);
  put_u8(b, slot);
  vfs::Digest sum = vfs::blake3_digest(b);
  put_bytes(b, sum);
  return std::string(b.begin(), b.end());
}

// Built with an explicit count because a plain literal would end at its first zero byte.
std::string zeros(size_t n) { return std::string(n, '\0'); }

TEST_F(StoreTest, FreshOpenWritesControlAndLog) {
  auto store = must_open();
  std::string control = read_file(lock_path());
  ASSERT_EQ(control.size(), 90u);
  EXPECT_EQ(control.substr(0, 8), "JEQCT001");
  // A new store starts at generation 0 in slot 0, so these nine bytes are zero and the next 32 are
  // their digest. The second slot starts at byte 49 and stays blank.
  EXPECT_EQ(control.substr(8, 9), zeros(9));
  EXPECT_EQ(to_hex(as_bytes(control.substr(17, 32))),
            "9d15372b1830735a0a2d05214669e3271a754aac46fe303b68bb3046013a0574");
  EXPECT_EQ(control.substr(49), zeros(41));
  EXPECT_EQ(read_file(log_path()), "JEQST001");
  ASSERT_TRUE(store.insert(record_of(1)).ok());
  EXPECT_EQ(file_size(log_path()), 111);
}

// Tells an unfinished control file from a damaged one. A prefix of the header, or a valid header
// with zeros up to 60 bytes, is rebuilt to 90. The same zeros at the full 90 bytes are refused.
// Surplus bytes are cut, so 100 becomes 90. Even generations belong in slot 0 and odd ones in slot
// 1, and two valid slots must be one generation apart, so 4 with 7 fails.
TEST_F(StoreTest, ControlRepairsAtOpen) {
  struct Case {
    std::string content;
    std::string error;  // empty: opens
    long size_after;
  } cases[] = {
      {"", "", 90},
      {"JEQCT", "", 90},
      {"XEQCT", "persistent transaction store is corrupt at byte 0: invalid state-control header", 5},
      {"JEQCT001" + zeros(52), "", 90},
      {"JEQCT001" + zeros(82),
       "persistent transaction store is corrupt at byte 8: state-control file has no valid slot", 90},
      {"JEQCT001" + control_slot(0, 0) + zeros(41) + zeros(10), "", 90},
      {"JEQCT001" + control_slot(4, 0) + control_slot(7, 1),
       "persistent transaction store is corrupt at byte 8: state-control generations are not consecutive", 90},
      {"JEQCT001" + control_slot(3, 0) + zeros(41),
       "persistent transaction store is corrupt at byte 8: state-control generation is in the wrong slot", 90},
      {"JEQCT001" + zeros(41) + control_slot(4, 1),
       "persistent transaction store is corrupt at byte 49: state-control generation is in the wrong slot", 90},
      {"JEQCT001" + control_slot(2, 1) + zeros(41),
       "persistent transaction store is corrupt at byte 8: invalid state-control slot", 90},
  };
  for (const auto& c : cases) {
    jeq::testing::TestDir fresh;
    write_file(fresh.at("transactions.lock"), c.content);
    int fd = ::open(fresh.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto s = TransactionStore::open(SharedDirectory::make(fresh.path(), host::Fd(fd)), 1 << 20, 10);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << c.content.size() << ": " << s.error().text();
    } else {
      ASSERT_FALSE(s.ok()) << c.content.size();
      EXPECT_EQ(s.error().text(), c.error);
    }
    // Checked after refusals too: the five-byte file with a wrong header stays at five bytes
    // instead of being extended.
    EXPECT_EQ(file_size(fresh.at("transactions.lock")), c.size_after) << c.content.size();
  }
}

TEST_F(StoreTest, GenerationsSelectTheirLog) {
  // Generation 5 is the newer of the two and sits in slot 1, so log 1 is current. That log does
  // not exist yet, and opening the store creates it with just a header.
  write_file(lock_path(), "JEQCT001" + control_slot(4, 0) + control_slot(5, 1));
  write_file(log_path(0), "JEQST001");
  auto store = must_open();
  EXPECT_EQ(read_file(log_path(1)), "JEQST001");
  ASSERT_TRUE(store.insert(record_of(1)).ok());
  EXPECT_EQ(file_size(log_path(1)), 111);
  // The log that is not current must not receive frames, so it stays at its 8-byte header.
  EXPECT_EQ(file_size(log_path(0)), 8);
}

TEST_F(StoreTest, PartialLogHeader) {
  // Three bytes that begin the expected header count as an unfinished creation and are completed.
  // "JEX" is just as short but differs from the header, so it is refused.
  write_file(log_path(), "JEQ");
  { auto store = must_open(); }
  EXPECT_EQ(read_file(log_path()), "JEQST001");
  write_file(log_path(), "JEX");
  auto bad = open();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "persistent transaction store is corrupt at byte 0: invalid state-log header");
  write_file(log_path(), "JEQST00X");
  EXPECT_EQ(open().error().text(), "persistent transaction store is corrupt at byte 0: invalid state-log header");
}

TEST_F(StoreTest, TornTailIsCutAndOverwritten) {
  {
    auto store = must_open();
    ASSERT_TRUE(store.insert(record_of(1)).ok());
    ASSERT_TRUE(store.insert(record_of(2)).ok());
  }
  // Removing one byte leaves the second frame incomplete. Opening then drops the whole frame, from
  // 213 bytes back to 111, and the record it held becomes unknown.
  ASSERT_EQ(::truncate(log_path().c_str(), 214 - 1), 0);
  auto store = must_open();
  EXPECT_EQ(file_size(log_path()), 111);
  auto lost = store.get(id_of(2));
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().kind, StoreError::Kind::Unknown);
  ASSERT_TRUE(store.insert(record_of(3)).ok());
  EXPECT_EQ(file_size(log_path()), 214);

  // A frame torn by a crashed writer elsewhere is cut by the next operation,
  // which appends in its place.
  {
    std::ofstream out(log_path(), std::ios::binary | std::ios::app);
    // The first four bytes are a little-endian length of 67, but only seven bytes of payload
    // follow. The explicit count of 11 keeps the zero bytes, which would otherwise end the string.
    out << std::string("\x43\0\0\0partial", 11);
  }
  EXPECT_EQ(file_size(log_path()), 225);
  auto again = store.insert(record_of(4));
  ASSERT_TRUE(again.ok()) << again.error().text();
  // The 11 stray bytes are cut from 225 back to 214 before the new 103-byte frame goes in.
  // Appending after them would give 328 and leave the new frame unreadable.
  EXPECT_EQ(file_size(log_path()), 317);
  EXPECT_TRUE(must_open().get(id_of(4)).ok());
}

TEST_F(StoreTest, FrameRefusals) {
  // Takes the length separately from the payload and can flip one bit of the digest, so that a
  // case fails at the check it names.
  auto frame = [](uint32_t len, const Bytes& payload, bool good_sum = true) {
    Bytes f;
    put_u32(f, len);
    put_bytes(f, payload);
    vfs::Digest sum = vfs::blake3_digest(payload);
    if (!good_sum) sum[0] ^= 1;
    put_bytes(f, sum);
    return std::string(f.begin(), f.end());
  };
  Bytes good = *encode_transaction_record(record_of(1), 0);
  Bytes no_artifact_99 = good;
  no_artifact_99.resize(99, 0);
  struct Case {
    std::string log;
    std::string error;
  } cases[] = {
      {frame(98, Bytes(98, 0)), "at byte 8: invalid transaction-record size"},
      {frame(99, no_artifact_99), "at byte 8: invalid persisted approval encoding"},
      {frame(65, Bytes(65, 0)), "at byte 8: invalid state-frame length"},
      {frame(148, Bytes(148, 0)), "at byte 8: invalid state-frame length"},
      {frame(67, good, false), "at byte 8: state-frame checksum mismatch"},
      {frame(67, good) + frame(67, good), "at byte 111: invalid persisted transaction transition"},
  };
  // Sizes 65 and 148 are refused as frame lengths, while 98 passes that check and fails as a
  // record. In the last case both frames are valid alone, but the second repeats the state, so the
  // error points to byte 111.
  for (const auto& c : cases) {
    write_file(log_path(), "JEQST001" + c.log);
    auto s = open();
    ASSERT_FALSE(s.ok()) << c.error;
    EXPECT_EQ(s.error().text(), "persistent transaction store is corrupt " + c.error);
    EXPECT_EQ(file_size(log_path()), static_cast<long>(8 + c.log.size()));  // nothing repaired
  }
}

TEST_F(StoreTest, ReplayChecksBindings) {
  TransactionRecord a = record_of(1, S::Running);
  TransactionRecord b = a;
  // Running may be followed by VirtualComplete, so the transition itself is legal and only the
  // changed base snapshot can cause the refusal.
  b.state = S::VirtualComplete;
  b.base_snapshot = id_of(3);
  auto frame = [](const TransactionRecord& r) {
    Bytes payload = *encode_transaction_record(r, 0);
    Bytes f;
    put_u32(f, static_cast<uint32_t>(payload.size()));
    put_bytes(f, payload);
    put_bytes(f, vfs::blake3_digest(payload));
    return std::string(f.begin(), f.end());
  };
  write_file(log_path(), "JEQST001" + frame(a) + frame(b));
  EXPECT_EQ(open().error().reason(), "transaction base snapshot changed");
  // The snapshot is restored first, so that the artifact is the only difference left.
  b.base_snapshot = a.base_snapshot;
  b.artifact = id_of(4);
  write_file(log_path(), "JEQST001" + frame(a) + frame(b));
  EXPECT_EQ(open().error().reason(), "transaction artifact binding changed");

  TransactionRecord pending = record_of(2, S::PendingApproval);
  TransactionRecord approved = pending;
  approved.state = S::Approved;
  approved.approval = *new_approval_grant(pending.transaction, id_of(5), 1, 2);
  TransactionRecord expired = approved;
  expired.state = S::Expired;
  // The window from 1 to 3 is valid on its own. It is refused because it differs from the grant in
  // the approved frame before it.
  expired.approval->expires_at_unix_ms = 3;
  write_file(log_path(), "JEQST001" + frame(pending) + frame(approved) + frame(expired));
  EXPECT_EQ(open().error().reason(), "persisted approval binding changed");
  TransactionRecord auto_approved = record_of(2, S::AutoApproved);
  TransactionRecord rejected = auto_approved;
  rejected.state = S::Rejected;
  // This grant names the same transaction and would be valid in a single record. It is refused
  // because the automatically approved record before it had none, and a later rejection may not
  // add one.
  rejected.approval = approved.approval;
  write_file(log_path(), "JEQST001" + frame(auto_approved) + frame(rejected));
  EXPECT_EQ(open().error().reason(), "persisted approval binding changed");
  // With the same grant in both frames the log replays, which also shows that a grant may first
  // appear in the step from PendingApproval to Approved.
  expired.approval = approved.approval;
  write_file(log_path(), "JEQST001" + frame(pending) + frame(approved) + frame(expired));
  auto ok = open();
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->get(pending.transaction)->state, S::Expired);
}

}  // namespace
}  // namespace jeq::store

namespace jeq::store {
namespace {

TEST_F(StoreTest, ReplayLimitsAndShrinkingLog) {
  auto store = must_open();
  // Three inserts give 8 + 3 × 103 = 317 bytes, which exceeds the limit of 300 below, while three
  // records exceed the limit of 2.
  for (uint8_t b = 1; b <= 3; ++b) ASSERT_TRUE(store.insert(record_of(b)).ok());
  std::string log_before = read_file(log_path());
  std::string control_before = read_file(lock_path());

  auto short_max = open(300, 10);
  ASSERT_FALSE(short_max.ok());
  EXPECT_EQ(short_max.error().text(), "persistent transaction log would use 317 bytes; maximum is 300");
  auto few = open(1 << 20, 2);
  ASSERT_FALSE(few.ok());
  EXPECT_EQ(few.error().text(), "persistent transaction store would retain 3 records; maximum is 2");
  EXPECT_EQ(read_file(log_path()), log_before);
  EXPECT_EQ(read_file(lock_path()), control_before);

  // A log cut at a frame boundary behind the store's back is corruption, not a tear.
  ASSERT_EQ(::truncate(log_path().c_str(), 214), 0);
  // The store has already read up to byte 317, so a log of 214 bytes is shorter than its own
  // position. Replaying from the start would silently lose the third record, so even a get for the
  // first one fails.
  auto moved = store.get(id_of(1));
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().text(), "persistent transaction store is corrupt at byte 317: state log moved backwards");
  EXPECT_EQ(file_size(log_path()), 214);
}

}  // namespace
}  // namespace jeq::store
