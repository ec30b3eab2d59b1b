// What a failure at each durable step leaves behind.
#include <gtest/gtest.h>

#include "host/fault.h"
#include "store/blob_store.h"
#include "store_fixture.h"

namespace jeq::store {
namespace {

using S = TransactionState;

class FaultTest : public StoreTest {
 protected:
  // Clears faults that a test armed but never reached, such as the last one in
  // NewShardFlushesTheRoot, so that they cannot fire in the next test.
  void TearDown() override { host::testing::clear_faults(); }
};

TEST_F(FaultTest, FailedAppendWritesNothing) {
  auto store = must_open();
  ASSERT_TRUE(store.insert(record_of(1)).ok());
  host::testing::inject_fault("append state frame");
  auto moved = store.transition(id_of(1), S::Created, S::Running);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().text(), "persistent transaction store append state frame failed: uncategorized error");
  // The log is still the 8-byte header plus one 103-byte frame: 4 bytes of length, a 67-byte
  // record and a 32-byte digest.
  EXPECT_EQ(file_size(log_path()), 111);
  EXPECT_EQ(store.get(id_of(1))->state, S::Created);
  // The fault has been used up, and the same store object can append again without being reopened.
  EXPECT_TRUE(store.transition(id_of(1), S::Created, S::Running).ok());
}

TEST_F(FaultTest, UnflushedFrameIsReplayedNotLost) {
  auto store = must_open();
  ASSERT_TRUE(store.insert(record_of(1)).ok());
  host::testing::inject_fault("sync state frame");
  auto moved = store.transition(id_of(1), S::Created, S::Running);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().text(), "persistent transaction store sync state frame failed: uncategorized error");
  // The complete frame reached the log: the next operation applies it.
  EXPECT_EQ(file_size(log_path()), 214);
  // A caller that got an error from the sync step must not assume the old state. Here get replays
  // the second frame, so the transition has taken effect.
  EXPECT_EQ(store.get(id_of(1))->state, S::Running);
}

TEST_F(FaultTest, FailedCompactionChangesNothing) {
  for (const char* step : {"write compacted state header", "sync compacted state log", "write state control record",
                           "read state control slot"}) {
    jeq::testing::TestDir fresh;
    int fd = ::open(fresh.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    SharedDirectory data = SharedDirectory::make(fresh.path(), host::Fd(fd));
    // The limit of 214 bytes is exactly the header plus two frames. The insert and first
    // transition fill it, so the next transition would need 317 bytes and forces a compaction.
    auto store = TransactionStore::open(data, 214, 10);
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store->insert(record_of(1)).ok());
    ASSERT_TRUE(store->transition(id_of(1), S::Created, S::Running).ok());
    // The control file decides which log is current. Comparing its bytes before and after shows
    // that the failed compaction did not switch logs.
    std::string control = read_file(fresh.at("transactions.lock"));
    // The update reads the control area first; fail its second reading, the
    // one inside the switch.
    host::testing::inject_fault(step, 1, std::string(step) == "read state control slot" ? 2 : 0);
    auto moved = store->transition(id_of(1), S::Running, S::VirtualComplete);
    host::testing::clear_faults();
    ASSERT_FALSE(moved.ok()) << step;
    EXPECT_EQ(moved.error().text(),
              "persistent transaction store " + std::string(step) + " failed: uncategorized error");
    EXPECT_EQ(read_file(fresh.at("transactions.lock")), control) << step;
    EXPECT_EQ(file_size(fresh.at("transactions.jeq")), 214) << step;
    // A second store opened on the same directory depends on the files alone, so it shows what
    // another process would find after the failure.
    auto other = TransactionStore::open(data, 214, 10);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->get(id_of(1))->state, S::Running) << step;
    // The half-written other log is ignored, then rebuilt by the next compaction.
    auto retry = store->transition(id_of(1), S::Running, S::VirtualComplete);
    ASSERT_TRUE(retry.ok()) << step << ": " << retry.error().text();
    // The compacted log holds one frame for the one record, so 8 + 103 gives 111 bytes, however
    // many transitions came before.
    EXPECT_EQ(file_size(fresh.at("transactions.alt.jeq")), 111);
    // This store was opened before the switch and still finds the new state, so an open store has
    // to follow the control file to the other log.
    EXPECT_EQ(other->get(id_of(1))->state, S::VirtualComplete);
  }
}

class BlobFaultTest : public FaultTest {
 protected:
  BlobStore open_blobs() {
    auto s = BlobStore::open(data());
    if (!s.ok()) ADD_FAILURE() << s.error().text();
    return std::move(s).value();
  }
  // Counts directory entries except "." and "..". Names starting with a dot count when they are
  // longer than two characters, so a leftover ".jeq-blob-" temporary is seen. Returns -1 if the
  // directory cannot be opened.
  int entries(const std::string& p) {
    int n = 0;
    DIR* d = ::opendir(p.c_str());
    if (d == nullptr) return -1;
    while (auto* e = ::readdir(d)) n += e->d_name[0] != '.' || std::string(e->d_name).size() > 2;
    ::closedir(d);
    return n;
  }
};

TEST_F(BlobFaultTest, FailedWriteLeavesNoTemporaryAndNoBlob) {
  BlobStore store = open_blobs();
  Bytes content{1, 2, 3};
  vfs::Digest d = vfs::blake3_digest(content);
  std::string shard = dir.at("blobs/" + vfs::digest_hex(d).substr(0, 2));
  // These steps come before the blob is in place under its final name, so a failure at one of them
  // must remove the temporary and leave nothing to read.
  for (const char* step : {"write temporary blob", "sync temporary blob", "install immutable blob"}) {
    host::testing::inject_fault(step);
    auto w = store.write(content);
    ASSERT_FALSE(w.ok()) << step;
    std::string t = w.error().text();
    EXPECT_EQ(t.rfind(step, 0), 0u) << t;
    EXPECT_NE(t.find(": Input/output error (os error 5)"), std::string::npos) << t;
    // Zero also shows that the shard itself exists, since a missing directory would give -1.
    EXPECT_EQ(entries(shard), 0) << step;
    EXPECT_FALSE(store.read(d, 10).ok());
  }
  // This step follows the rename, so the outcome differs: the write reports an error although the
  // blob already stands under its final name.
  host::testing::inject_fault("sync blob shard");
  auto unsynced = store.write(content);
  ASSERT_FALSE(unsynced.ok());
  EXPECT_EQ(unsynced.error().text(), "sync blob shard at " + shard + ": Input/output error (os error 5)");
  // The renamed blob is complete; a later write only verifies it.
  auto again = store.write(content);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, d);
  EXPECT_EQ(entries(shard), 1);
}

}  // namespace
}  // namespace jeq::store

namespace jeq::store {
namespace {

// A new shard's entry in the blob root is flushed before a write succeeds;
// an existing shard costs no extra flush.
TEST_F(BlobFaultTest, NewShardFlushesTheRoot) {
  BlobStore store = open_blobs();
  Bytes content{9, 9, 9};
  host::testing::inject_fault("sync blob root");
  auto w = store.write(content);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().text(), "sync blob root at " + dir.at("blobs") + ": Input/output error (os error 5)");
  ASSERT_TRUE(store.write(content).ok());  // present now: only verified

  vfs::Digest d = vfs::blake3_digest(content);
  Bytes sibling;
  // The shard is the digest's first byte, so about one candidate in 256 matches. The counter's low
  // and high bytes vary the content, and the final 1 keeps it different from {9, 9, 9}.
  for (uint32_t i = 0;; ++i) {  // other content in the same shard
    Bytes candidate{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 1};
    if (vfs::blake3_digest(candidate)[0] == d[0] && candidate != content) {
      sibling = candidate;
      break;
    }
  }
  // The fault stays armed while the write succeeds, which shows that the root flush was never
  // reached for a shard that already existed.
  host::testing::inject_fault("sync blob root");
  EXPECT_TRUE(store.write(sibling).ok());
}

}  // namespace
}  // namespace jeq::store
