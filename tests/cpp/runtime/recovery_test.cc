// Recovery of interrupted commits through the runtime, at open and on
// request, on workspaces a killed commit left behind.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "crash_fixture.h"

namespace jeq::runtime::testing {
namespace {

std::string hex(const store::TransactionId& id) { return vfs::digest_hex(id); }

store::TransactionId id_of(uint8_t b) {
  store::TransactionId id{};
  id.fill(b);
  return id;
}

void flip_byte(const std::string& path, off_t at) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  uint8_t b = 0;
  ASSERT_EQ(::pread(fd, &b, 1, at), 1);
  b ^= 0xff;
  ASSERT_EQ(::pwrite(fd, &b, 1, at), 1);
  ::close(fd);
}

TEST(RuntimeRecovery, ACleanWorkspaceReportsNothingTwice) {
  RuntimeFixture f;
  f.open();
  expect_report(f.runtime->startup_report(), 0, 0, 0, 0);
  for (int i = 0; i < 2; ++i) expect_report(f.runtime->recover().value(), 0, 0, 0, 0);
}

TEST(RuntimeRecovery, ConflictsComeInNameOrderAndFilesAreIgnored) {
  RuntimeFixture f;
  f.open();
  f.file(".jeq-runtime/transactions/a-file", "not a transaction");
  // Created in reverse order; each holds what no commit writes.
  for (uint8_t b : {uint8_t{0x22}, uint8_t{0x11}}) {
    const std::string dir = f.ws.at(".jeq-runtime/transactions/" + hex(id_of(b)));
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    f.file(".jeq-runtime/transactions/" + hex(id_of(b)) + "/junk", "x");
  }
  auto report = f.runtime->recover();
  ASSERT_TRUE(report.ok()) << report.error().text();
  ASSERT_EQ(report->conflicts.size(), 2u);
  EXPECT_EQ(report->conflicts[0].id, id_of(0x11));
  EXPECT_EQ(report->conflicts[1].id, id_of(0x22));
  for (const auto& c : report->conflicts) {
    EXPECT_EQ(c.reason, "transaction directory has no durable plan");
    EXPECT_FALSE(c.path.has_value());
  }
  EXPECT_EQ(f.transaction_dirs().size(), 3u);
}

TEST(RuntimeRecovery, ACommittedRecordWithoutItsMarkerIsAmbiguous) {
  RuntimeFixture f;
  f.open();
  ASSERT_EQ(crash_commit(f, "jeq_write('x', 'hi')", "CommittedStatePersisted"), 0);
  const auto id = only_directory_id(f);
  ASSERT_EQ(::unlink((f.tx_dir(id) + "/commit-complete").c_str()), 0);
  const Tree before = tree_of(f);

  auto reopened = TransactionRuntime::open(f.config);
  ASSERT_FALSE(reopened.ok());
  EXPECT_EQ(reopened.error().kind(), 12);
  EXPECT_EQ(reopened.error().text(), "startup recovery left 1 ambiguous transaction(s): transaction " +
                                         vfs::digest_hex(id) +
                                         ": store says committed but durable commit marker is missing");
  const auto* ambiguous = reopened.error().get<runtime_error::AmbiguousStartup>();
  ASSERT_NE(ambiguous, nullptr);
  ASSERT_EQ(ambiguous->report->conflicts.size(), 1u);
  const auto& c = ambiguous->report->conflicts[0];
  EXPECT_EQ(c.id, id);
  EXPECT_FALSE(c.path.has_value());
  EXPECT_EQ(c.reason, "store says committed but durable commit marker is missing");
  EXPECT_EQ(tree_of(f), before);
  EXPECT_TRUE(exists(f.tx_dir(id)));

  auto again = f.runtime->recover().value();
  ASSERT_EQ(again.conflicts.size(), 1u);
  EXPECT_EQ(again.conflicts[0].reason, c.reason);
  EXPECT_EQ(f.state_of(id), TransactionState::Committed);
}

TEST(RuntimeRecovery, ACommitTheStoreDoesNotKnowIsOrphaned) {
  RuntimeFixture f;
  f.file("x", "old");
  ASSERT_EQ(crash_commit(f, "jeq_write('x', 'new')", "DoneSynced(0)"), 0);
  const jeq::testing::TestDir data;
  f.config =
      assemble_runtime_config(f.ws.path(), data.path(), policy::PolicyProfile::Balanced, std::nullopt, std::nullopt);
  f.open();
  expect_report(f.runtime->startup_report(), 0, 1, 1, 1);
  EXPECT_EQ(f.read("x"), "old");
  EXPECT_TRUE(f.transaction_dirs().empty());
}

TEST(RuntimeRecovery, DamageThatIsNoCrashStateEndsRecovery) {
  {
    RuntimeFixture f;
    f.open();
    ASSERT_EQ(crash_commit(f, "jeq_write('x', 'hi')", "DoneSynced(0)"), 0);
    const auto id = only_directory_id(f);
    const std::string renamed = f.tx_dir(id_of(0x33));
    ASSERT_EQ(::rename(f.tx_dir(id).c_str(), renamed.c_str()), 0);
    auto r = f.runtime->recover();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), 2);
    EXPECT_EQ(r.error().text(),
              "transaction " + hex(id) + " recovery conflict: transaction directory name does not match durable plan");
    EXPECT_TRUE(f.lock_is_free());
  }
  {
    RuntimeFixture f;
    f.open();
    ASSERT_EQ(crash_commit(f, "jeq_write('x', 'hi')", "CommitMarkerSynced"), 0);
    const auto id = only_directory_id(f);
    flip_byte(f.tx_dir(id) + "/commit-complete", 20);
    auto r = f.runtime->recover();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "commit-complete marker is invalid");
    EXPECT_TRUE(exists(f.tx_dir(id)));
  }
}

TEST(RuntimeRecovery, AWorkspaceChangedSinceTheCrashIsLeftAlone) {
  {
    RuntimeFixture f;
    f.open();
    ASSERT_EQ(crash_commit(f, "jeq_write('x', 'hi')", "CommitMarkerSynced"), 0);
    const auto id = only_directory_id(f);
    f.file("x", "edited");
    auto r = f.runtime->recover().value();
    ASSERT_EQ(r.conflicts.size(), 1u);
    EXPECT_EQ(r.conflicts[0].id, id);
    EXPECT_EQ(r.conflicts[0].reason, "durable commit marker exists but final state no longer verifies");
    EXPECT_EQ(f.read("x"), "edited");
    EXPECT_TRUE(exists(f.tx_dir(id)));
  }
  {
    RuntimeFixture f;
    f.open();
    ASSERT_EQ(crash_commit(f, "jeq_write('x', 'hi')", "DoneSynced(0)"), 0);
    const auto id = only_directory_id(f);
    f.file("x", "edited after install");
    auto r = f.runtime->recover().value();
    ASSERT_EQ(r.conflicts.size(), 1u);
    EXPECT_EQ(r.conflicts[0].id, id);
    ASSERT_TRUE(r.conflicts[0].path.has_value());
    EXPECT_EQ(r.conflicts[0].path->text(), "x");
    EXPECT_EQ(r.conflicts[0].reason, "installed node content changed before rollback");
    EXPECT_EQ(f.read("x"), "edited after install");
    EXPECT_EQ(f.state_of(id), TransactionState::RecoveryRequired);
  }
}

// The store decides first: a commit it shows Revalidating or Stale never
// touched the workspace, so its directory goes unread, whatever it holds.
TEST(RuntimeRecovery, TheStoreDecidesBeforeTheDirectoryIsRead) {
  {
    RuntimeFixture f;
    f.file("x", "old");
    f.open();
    ASSERT_EQ(crash_commit(f, "jeq_write('x', 'new')", "StageSynced"), 0);
    const auto id = only_directory_id(f);
    // A journal no reader accepts, and an entry no commit writes.
    f.file(".jeq-runtime/transactions/" + hex(id) + "/journal", "JEQLOG01 and no frame at all");
    f.file(".jeq-runtime/transactions/" + hex(id) + "/junk", "x");
    auto r = f.runtime->recover();
    ASSERT_TRUE(r.ok()) << r.error().text();
    expect_report(*r, 0, 1, 1, 0);
    EXPECT_EQ(f.state_of(id), TransactionState::Failed);
    EXPECT_EQ(f.read("x"), "old");
    EXPECT_TRUE(f.transaction_dirs().empty());
  }
  {
    RuntimeFixture f;
    f.file("a.txt", "before");
    f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
    f.open();
    const auto id = f.preview("jeq_write('b.txt', jeq_read('a.txt'))", "stale");
    ASSERT_TRUE(f.runtime->approve(id, vfs::domain_digest("principal-v1", std::string_view("p")), 1, 9).ok());
    f.file("a.txt", "after");
    ASSERT_FALSE(f.runtime->commit(id, 2).ok());
    ASSERT_EQ(f.state_of(id), TransactionState::Stale);
    ASSERT_EQ(::mkdir(f.tx_dir(id).c_str(), 0700), 0);
    f.file(".jeq-runtime/transactions/" + hex(id) + "/junk", "x");
    auto r = f.runtime->recover().value();
    expect_report(r, 0, 0, 1, 0);
    EXPECT_EQ(f.state_of(id), TransactionState::Stale);
    EXPECT_TRUE(f.transaction_dirs().empty());
  }
}

// A commit killed after it recorded Revalidating and before its transaction
// directory existed left only the record: recovery fails it, as it would
// with the directory, and moves no other record (a Reserved one may be a
// commit still waiting for the workspace lock).
TEST(RuntimeRecovery, ARevalidatingRecordWithoutItsDirectoryFails) {
  RuntimeFixture f;
  f.file("x", "old");
  f.open();
  const auto revalidating = f.preview("jeq_write('x', 'new')", "revalidating");
  const auto reserved = f.preview("jeq_write('y', 'new')", "reserved");
  for (const auto& id : {revalidating, reserved}) {
    ASSERT_TRUE(f.runtime->prepare_commit(id).ok());
    ASSERT_TRUE(f.runtime->store().reserve(id, 1).ok());
  }
  ASSERT_TRUE(
      f.runtime->store().transition(revalidating, TransactionState::Reserved, TransactionState::Revalidating).ok());
  const Tree before = tree_of(f);
  f.runtime.reset();
  f.open();
  expect_report(f.runtime->startup_report(), 0, 1, 0, 0);
  EXPECT_EQ(f.state_of(revalidating), TransactionState::Failed);
  EXPECT_EQ(f.state_of(reserved), TransactionState::Reserved);
  EXPECT_EQ(tree_of(f), before);
  EXPECT_TRUE(f.transaction_dirs().empty());
  expect_report(f.runtime->recover().value(), 0, 0, 0, 0);
}

// A commit that found a directory in its place failed and left it for
// recovery, which reads it: here it holds nothing to undo.
TEST(RuntimeRecovery, ADirectoryAFailedCommitMetIsRead) {
  RuntimeFixture f;
  f.open();
  const auto id = f.preview("jeq_write('x', 'hi')", "met");
  ASSERT_TRUE(f.runtime->prepare_commit(id).ok());
  ASSERT_EQ(::mkdir(f.tx_dir(id).c_str(), 0700), 0);
  f.file(".jeq-runtime/transactions/" + hex(id) + "/junk", "x");
  ASSERT_FALSE(f.runtime->commit(id, 0).ok());
  ASSERT_EQ(f.state_of(id), TransactionState::Failed);
  auto r = f.runtime->recover().value();
  ASSERT_EQ(r.conflicts.size(), 1u);
  EXPECT_EQ(r.conflicts[0].reason, "transaction directory has no durable plan");
  EXPECT_TRUE(exists(f.tx_dir(id)));
  ASSERT_EQ(::unlink((f.tx_dir(id) + "/junk").c_str()), 0);
  expect_report(f.runtime->recover().value(), 0, 1, 1, 0);
  EXPECT_EQ(f.state_of(id), TransactionState::Failed);
  EXPECT_TRUE(f.transaction_dirs().empty());
}

}  // namespace
}  // namespace jeq::runtime::testing
