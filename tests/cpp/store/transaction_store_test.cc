/*
 * Exercises the transaction store through its results and the files it leaves on disk: limits,
 * state changes, compaction between two logs, sharing between instances and processes, and refusal
 * of unsuitable files. File sizes serve as evidence of what was written: a log starts with 8 bytes
 * and a record in these size checks takes 103, so one, two and three records give 111, 214 and 317
 * bytes. Instances opened on the same directory see each other's appends, so a second one is often
 * opened to check what reached the files.
 */
#include "store/transaction_store.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "store/state_log.h"
#include "store_fixture.h"

namespace jeq::store {
namespace {

using S = TransactionState;

std::string hex(const TransactionId& id) { return vfs::digest_hex(id); }

// Both limits are checked before the lock file is created. A log needs its first 8 bytes even
// without records, so a maximum of 7 is refused.
TEST_F(StoreTest, OpenLimits) {
  auto tiny = open(7, 10);
  ASSERT_FALSE(tiny.ok());
  EXPECT_EQ(tiny.error().text(), "persistent transaction log would use 8 bytes; maximum is 7");
  auto none = open(1 << 20, 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "persistent transaction store would retain 1 records; maximum is 0");
  EXPECT_EQ(file_size(lock_path()), -1);  // nothing touched
}

TEST_F(StoreTest, RecordCapacityAndDuplicates) {
  auto store = must_open(1 << 20, 2);
  ASSERT_TRUE(store.insert(record_of(1)).ok());
  ASSERT_TRUE(store.insert(record_of(2)).ok());
  auto third = store.insert(record_of(3));
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().text(), "persistent transaction store would retain 3 records; maximum is 2");
  // A transition changes a transaction that is already counted, so it still works at the limit of
  // 2.
  EXPECT_TRUE(store.transition(id_of(1), S::Created, S::Running).ok());
  EXPECT_TRUE(store.transition(id_of(2), S::Created, S::Running).ok());
  // The store is still full here, so this also pins the order of checks: a duplicate id is
  // reported before the record limit.
  auto dup = store.insert(record_of(1));
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().text(), "duplicate transaction: " + hex(id_of(1)));
  auto unknown = store.get(id_of(9));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(), "unknown transaction: " + hex(id_of(9)));
}

TEST_F(StoreTest, CompactionSwitchesLogs) {
  // 214 bytes hold exactly two records (8 + 2 * 103), so a third append would reach 317 and forces
  // a compaction.
  auto store = must_open(214, 10);
  ASSERT_TRUE(store.insert(record_of(1)).ok());
  EXPECT_EQ(file_size(log_path(0)), 111);
  ASSERT_TRUE(store.transition(id_of(1), S::Created, S::Running).ok());
  EXPECT_EQ(file_size(log_path(0)), 214);
  auto moved = store.transition(id_of(1), S::Running, S::VirtualComplete);
  ASSERT_TRUE(moved.ok()) << moved.error().text();
  // Compaction writes one record per transaction, with the state just requested, to the other log:
  // 8 + 103 = 111.
  EXPECT_EQ(file_size(log_path(1)), 111);
  std::string control = read_file(lock_path());
  // The explicit length 9 keeps the zero bytes; without it the string would end at the first one.
  EXPECT_EQ(control.substr(49, 9), std::string("\x01\0\0\0\0\0\0\0\x01", 9));

  auto second = must_open(214, 10);
  EXPECT_EQ(second.get(id_of(1))->state, S::VirtualComplete);
  // The first store picks up the other's compaction on its next operation.
  ASSERT_TRUE(second.insert(record_of(2)).ok());
  // Log 1 already holds two records, so this append would make 317 bytes. Compacted, two
  // transactions take 214 again.
  ASSERT_TRUE(second.transition(id_of(2), S::Created, S::Running).ok());  // compacts back to slot 0
  EXPECT_EQ(file_size(log_path(0)), 214);
  auto seen = store.get(id_of(2));
  ASSERT_TRUE(seen.ok()) << seen.error().text();
  EXPECT_EQ(seen->state, S::Running);

  // A compaction that cannot fit fails and leaves the current log in use.
  auto third = store.insert(record_of(3));
  // Even compacted, three transactions need 317 bytes, over the maximum of 214.
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().kind, StoreError::Kind::LogCapacity);
  EXPECT_EQ(file_size(log_path(0)), 214);
  EXPECT_FALSE(second.get(id_of(3)).ok());
  EXPECT_EQ(second.get(id_of(1))->state, S::VirtualComplete);
}

// The child opens its own instance, while the parent reads through the one it had before the fork.
// That older instance must therefore follow both the child's appends and its switch to the other
// log.
TEST_F(StoreTest, ForkedChildSeesAndIsSeen) {
  auto store = must_open(320, 10);
  ASSERT_TRUE(store.insert(record_of(1)).ok());
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto child = TransactionStore::open(data(), 320, 10);
    // Each failing step gets its own exit code, because a gtest failure recorded in the child
    // would not reach the parent. Leaving by `_exit` keeps the child from running the rest of the
    // test or the destructors it inherited.
    int code = 0;
    if (!child.ok()) code = 1;
    else if (!child->insert(record_of(2)).ok()) code = 2;
    else if (!child->insert(record_of(3)).ok()) code = 3;                          // 317 bytes
    else if (!child->transition(id_of(3), S::Created, S::Running).ok()) code = 4;  // compacts
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The child's transition would have been the fourth record, 8 + 4 * 103 = 420 bytes against a
  // maximum of 320. The compacted log keeps one record for each of the three transactions.
  EXPECT_EQ(file_size(log_path(1)), 8 + 3 * 103);
  auto two = store.get(id_of(2));
  ASSERT_TRUE(two.ok()) << two.error().text();
  EXPECT_EQ(store.get(id_of(3))->state, S::Running);
  EXPECT_EQ(store.get(id_of(1))->state, S::Created);
}

// The ids in one state, ascending, as the log holds them now: what another
// store instance appended since counts.
TEST_F(StoreTest, IdsInAStateIncludeAnotherInstancesRecords) {
  auto store = must_open();
  auto other = must_open();
  // Inserted out of order, so an ascending result cannot come from log order alone.
  for (uint8_t b : {uint8_t{3}, uint8_t{1}, uint8_t{2}}) ASSERT_TRUE(store.insert(record_of(b)).ok());
  ASSERT_TRUE(other.transition(id_of(3), S::Created, S::Running).ok());
  ASSERT_TRUE(other.insert(record_of(4, S::Running)).ok());
  auto running = store.in_state(S::Running);
  ASSERT_TRUE(running.ok()) << running.error().text();
  EXPECT_EQ(*running, (std::vector<TransactionId>{id_of(3), id_of(4)}));
  EXPECT_EQ(store.in_state(S::Created).value(), (std::vector<TransactionId>{id_of(1), id_of(2)}));
  EXPECT_TRUE(store.in_state(S::Failed).value().empty());
}

TEST_F(StoreTest, TransitionRefusals) {
  auto store = must_open();
  ASSERT_TRUE(store.insert(record_of(1)).ok());
  // Running -> VirtualComplete is a valid move in itself; it is refused because the stored state
  // is not the expected one.
  auto conflict = store.transition(id_of(1), S::Running, S::VirtualComplete);
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error().text(), "transaction " + hex(id_of(1)) + " state conflict: expected Running, got Created");
  auto invalid = store.transition(id_of(1), S::Created, S::Committed);
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().text(), "invalid transaction transition: Created -> Committed");
  // Still one record: neither refusal appended anything.
  EXPECT_EQ(file_size(log_path()), 111);

  ASSERT_TRUE(store.insert(record_of(2, S::PendingApproval)).ok());
  // The reported byte, 214, is the end of the log after two records, where the refused record
  // would have gone.
  auto lacking = store.transition(id_of(2), S::PendingApproval, S::Expired);
  ASSERT_FALSE(lacking.ok());
  EXPECT_EQ(lacking.error().text(),
            "persistent transaction store is corrupt at byte 214: manual approval state lacks its grant");
  EXPECT_EQ(file_size(log_path()), 214);
  EXPECT_EQ(store.get(id_of(2))->state, S::PendingApproval);

  // Inserts are checked for consistency too, but this refusal reports byte 0 and not the end of
  // the log.
  TransactionRecord early = record_of(3, S::Running);
  early.approval = *new_approval_grant(early.transaction, id_of(5), 1, 2);
  auto refused = store.insert(early);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "persistent transaction store is corrupt at byte 0: approval exists before the approved state");
}

TEST_F(StoreTest, ApproveAndReserve) {
  auto store = must_open();
  ASSERT_TRUE(store.insert(record_of(1, S::AutoApproved)).ok());
  // The grant names the right transaction here, so only the state can cause the refusal.
  auto wrong = store.approve(id_of(1), *new_approval_grant(id_of(1), id_of(5), 1, 2));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().text(),
            "transaction " + hex(id_of(1)) + " state conflict: expected PendingApproval, got AutoApproved");
  // An auto-approved transaction is reserved without a grant.
  auto reserved = store.reserve(id_of(1), 5);
  ASSERT_TRUE(reserved.ok());
  EXPECT_EQ(reserved->state, S::Reserved);

  ASSERT_TRUE(store.insert(record_of(2, S::PendingApproval)).ok());
  auto not_reservable = store.reserve(id_of(2), 5);
  ASSERT_FALSE(not_reservable.ok());
  EXPECT_EQ(not_reservable.error().text(), "transaction " + hex(id_of(2)) + " is not reservable from PendingApproval");
  // The grant names transaction 9 while transaction 2 is being approved. The refusal leaves 2 in
  // PendingApproval, which the valid approval below depends on.
  auto foreign = store.approve(id_of(2), *new_approval_grant(id_of(9), id_of(5), 1, 2));
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().reason(), "approval does not bind its transaction");

  ASSERT_TRUE(store.approve(id_of(2), *new_approval_grant(id_of(2), id_of(5), 500, 1000)).ok());
  ASSERT_TRUE(store.insert(record_of(3, S::PendingApproval)).ok());
  ASSERT_TRUE(store.approve(id_of(3), *new_approval_grant(id_of(3), id_of(5), 500, 1000)).ok());

  // Expiry is exclusive: a grant that ends at 1000 is over at 1000 and still valid at 999. This
  // failed reserve also has a lasting effect: it stores the Expired state and keeps the grant, as
  // a newly opened instance confirms.
  auto expired = store.reserve(id_of(2), 1000);
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(expired.error().text(), "transaction " + hex(id_of(2)) + " approval expired at 1000; observed 1000");
  auto stored = must_open().get(id_of(2));
  EXPECT_EQ(stored->state, S::Expired);
  EXPECT_TRUE(stored->approval.has_value());

  auto in_time = store.reserve(id_of(3), 999);
  ASSERT_TRUE(in_time.ok());
  EXPECT_EQ(in_time->state, S::Reserved);
}

// The step's exception passes through `update` to the caller, and the instance then refuses reads
// and writes. A copy shares that poisoned state, but a separately opened instance does not.
TEST_F(StoreTest, ThrowingStepPoisons) {
  auto store = must_open();
  ASSERT_TRUE(store.insert(record_of(1)).ok());
  EXPECT_THROW((void)store.update(id_of(1),
                                  [](const TransactionRecord*) -> RecordUpdate {
                                    throw std::runtime_error("step failed");
                                  }),
               std::runtime_error);
  auto after = store.get(id_of(1));
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().text(), "transaction store lock is poisoned");
  TransactionStore copy = store;
  EXPECT_EQ(copy.insert(record_of(2)).error().kind, StoreError::Kind::Poisoned);
  // The flock was released: another instance still works.
  EXPECT_TRUE(must_open().insert(record_of(2)).ok());
}

// No process opens the other end of the FIFO, so an open that waited for one would hang; the store
// has to return an error by itself.
TEST_F(StoreTest, FifoLockFileIsRefused) {
  ASSERT_EQ(::mkfifo(lock_path().c_str(), 0644), 0);
  auto s = open();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "persistent transaction store open lock file failed: invalid data");
}

}  // namespace
}  // namespace jeq::store

namespace jeq::store {
namespace {

TEST_F(StoreTest, ReadOnlyDataDirectoryIsAnIoKind) {
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  // Root ignores directory mode bits, so the open runs without privileges. Result 1 means it
  // succeeded, 2 means the error text was wrong, and -1 means privileges could not be dropped.
  int code = jeq::testing::run_unprivileged([&] {
    auto s = open();
    if (s.ok()) return 1;
    return s.error().text() == "persistent transaction store open lock file failed: permission denied" ? 0 : 2;
  });
  ::chmod(dir.path().c_str(), 0700);
  // GTEST_SKIP returns from the test, so the directory mode has to be restored before it.
  if (code == -1) GTEST_SKIP() << "cannot drop root privileges here";
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace jeq::store

namespace jeq::store {
namespace {

TEST_F(StoreTest, LinkedLogIsRefusedByKind) {
  { auto store = must_open(); }
  // The link leads to a log the store itself wrote, in the same directory, so the refusal is about
  // the link and not about the content.
  ASSERT_EQ(::rename(log_path().c_str(), dir.at("real.jeq").c_str()), 0);
  ASSERT_EQ(::symlink("real.jeq", log_path().c_str()), 0);
  auto s = open();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(
      s.error().text(),
      "persistent transaction store open state log failed: filesystem loop or indirection limit (e.g. symlink loop)");
}

}  // namespace
}  // namespace jeq::store

namespace jeq::store {
namespace {

// A store file with another name elsewhere is neither locked, read nor
// written: a lock held through the other name would hold the store, and a
// write would change that file too. The open refuses at once; the bounded
// wait only keeps a regression from hanging the suite.
TEST_F(StoreTest, FilesWithAnotherNameAreRefusedWithoutWaiting) {
  jeq::testing::TestDir outside;
  for (const std::string& name : {std::string("transactions.lock"), std::string("transactions.jeq")}) {
    SCOPED_TRACE(name);
    { auto store = must_open(); }
    const std::string other = outside.at(name);
    // A hard link is a second name for the same inode, so content, mode and `flock` are shared
    // with the store's file. Linking fails across filesystems, so both test directories must be on
    // one.
    ASSERT_EQ(::link(dir.at(name).c_str(), other.c_str()), 0);
    // A store that took the file over would set it to 0600, so finding 0644 afterwards shows the
    // mode was left alone.
    ASSERT_EQ(::chmod(other.c_str(), 0644), 0);
    const std::string before = read_file(other);
    const int held = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    auto opened = std::async(std::launch::async, [&] { return open(); });
    const bool ended = opened.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    ::close(held);  // lets a store that did wait go on
    // The lock must be released before this can return: a future from `std::async` waits for its
    // task when destroyed, and a task stuck on the lock would never end.
    ASSERT_TRUE(ended);
    auto s = opened.get();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), name == "transactions.lock"
                                    ? "persistent transaction store open lock file failed: permission denied"
                                    : "persistent transaction store open state log failed: permission denied");
    struct stat st = {};
    ASSERT_EQ(::stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(read_file(other), before);
    // Removing the extra name leaves the store's file with a single link, so the next round and
    // the final open succeed.
    ASSERT_EQ(::unlink(other.c_str()), 0);
  }
  EXPECT_TRUE(open().ok());
}

}  // namespace
}  // namespace jeq::store
