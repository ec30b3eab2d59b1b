// Recovery of interrupted commits through the runtime, at open and on
// request, on workspaces a killed commit left behind.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "crash_fixture.h"
#include "runtime/reservation_hold.h"

namespace jeq::runtime::testing {
namespace {

std::string hex(const store::TransactionId& id) { return vfs::digest_hex(id); }

store::TransactionId id_of(uint8_t b) {
  store::TransactionId id{};
  id.fill(b);
  return id;
}

Tree tree_at(const std::string& path) {
  Tree t;
  const int top = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  jeq::testing::walk_tree(top, "", t);
  ::close(top);
  return t;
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
    // The marker proves the commit complete: it settles committed, and the
    // host's edit since stays, reported.
    auto r = f.runtime->recover().value();
    EXPECT_TRUE(r.conflicts.empty());
    EXPECT_EQ(r.finalized_commits, 1u);
    ASSERT_EQ(r.changed_after_commit.size(), 1u);
    EXPECT_EQ(r.changed_after_commit[0].transaction, id);
    EXPECT_EQ(r.changed_after_commit[0].path.text(), "x");
    EXPECT_EQ(f.read("x"), "edited");
    EXPECT_EQ(f.state_of(id), TransactionState::Committed);
    EXPECT_FALSE(exists(f.tx_dir(id)));
  }
  {
    RuntimeFixture f;
    f.open();
    ASSERT_EQ(crash_commit(f, "jeq_write('x', 'hi')", "DoneSynced(0)"), 0);
    const auto id = only_directory_id(f);
    f.file("x", "edited after install");
    // The host's file now: it stays, and the transaction settles.
    auto r = f.runtime->recover().value();
    EXPECT_TRUE(r.conflicts.empty());
    EXPECT_EQ(r.rolled_back, 1u);
    EXPECT_EQ(f.read("x"), "edited after install");
    EXPECT_EQ(f.state_of(id), TransactionState::Failed);
    EXPECT_FALSE(exists(f.tx_dir(id)));
  }
}

// The directory decides, not the store: a record at Revalidating or Stale is
// no proof that a commit never touched the workspace, so a directory that
// shows more than a commit writes before its first change is read, and what
// does not read back ends recovery or stays as a conflict.
TEST(RuntimeRecovery, TheDirectoryIsReadWhateverTheStoreSays) {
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
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "commit journal record length is invalid");
    EXPECT_EQ(f.state_of(id), TransactionState::Revalidating);
    EXPECT_EQ(f.read("x"), "old");
    EXPECT_TRUE(exists(f.tx_dir(id)));
    EXPECT_TRUE(f.lock_is_free());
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
    // An empty directory shows nothing begun; one with a stray entry does.
    expect_report(f.runtime->recover().value(), 0, 0, 1, 0);
    EXPECT_TRUE(f.transaction_dirs().empty());
    ASSERT_EQ(::mkdir(f.tx_dir(id).c_str(), 0700), 0);
    f.file(".jeq-runtime/transactions/" + hex(id) + "/junk", "x");
    auto r = f.runtime->recover().value();
    ASSERT_EQ(r.conflicts.size(), 1u);
    EXPECT_EQ(r.conflicts[0].id, id);
    EXPECT_EQ(r.conflicts[0].reason, "transaction directory has no durable plan");
    EXPECT_EQ(f.state_of(id), TransactionState::Stale);
    EXPECT_TRUE(exists(f.tx_dir(id)));
  }
}

// A commit of 20 rewrites and 20 creations killed in the middle of its
// changes, and then an outside hand: the state log loses its last frame
// (the move to Committing), the transaction directory is renamed as a
// removal renames it, deleted, replaced by a file, replaced by a link to a
// copy of it elsewhere, or moved away with "{id}.retired" made a link to it
// or a FIFO. Recovery restores the old tree, or reports a conflict that
// names the transaction and leaves everything as it found it (no link is
// followed, no FIFO opened); it never reports success over a tree with
// files missing.
TEST(RuntimeRecovery, TamperedAfterAKilledCommitNeverEndsInSuccessWithFilesMissing) {
  enum class Tamper {
    CutLastStateFrame,
    RenameRetired,
    DeleteDirectory,
    ReplaceWithFile,
    ReplaceWithLinkToCopy,
    MoveAwayBehindRetiredLink,
    MoveAwayBehindRetiredFifo,
  };
  struct Case {
    Tamper tamper;
    const char* reason;  // of the conflict, or null where the old tree comes back
  };
  const Case cases[] = {
      {Tamper::CutLastStateFrame, nullptr},
      {Tamper::RenameRetired, nullptr},
      {Tamper::DeleteDirectory, "transaction directory is missing while transaction is Committing"},
      {Tamper::ReplaceWithFile, "transaction directory is a regular file while transaction is Committing"},
      {Tamper::ReplaceWithLinkToCopy, "transaction directory is a symbolic link while transaction is Committing"},
      {Tamper::MoveAwayBehindRetiredLink,
       "retired transaction directory is a symbolic link while transaction is Committing"},
      {Tamper::MoveAwayBehindRetiredFifo, "retired transaction directory is a FIFO while transaction is Committing"},
  };
  // 20 quarantines (operations 0 to 19), then 40 installations.
  const std::string code = "for i in range(20):\n    jeq_write(f'f{i:02}', 'new')\n    jeq_write(f'n{i:02}', 'new')\n";
  for (const char* checkpoint : {"DoneSynced(10)", "OperationApplied(45)"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(checkpoint) + " tamper " + std::to_string(static_cast<int>(c.tamper)));
      RuntimeFixture f;
      const jeq::testing::TestDir elsewhere;
      for (int i = 0; i < 20; ++i) f.file((i < 10 ? "f0" : "f") + std::to_string(i), "old");
      const Tree before = tree_of(f);
      ASSERT_EQ(crash_commit(f, code, checkpoint), 0);
      const auto id = only_directory_id(f);
      ASSERT_NE(tree_of(f), before);
      const std::string dir = f.tx_dir(id);
      const std::string retired = dir + ".retired";
      const std::string away = elsewhere.path() + "/away";
      switch (c.tamper) {
        case Tamper::CutLastStateFrame: cut_last_state_frame(f.data_at("transactions.jeq")); break;
        case Tamper::RenameRetired: ASSERT_EQ(::rename(dir.c_str(), retired.c_str()), 0); break;
        case Tamper::DeleteDirectory: ASSERT_EQ(::system(("rm -rf '" + dir + "'").c_str()), 0); break;
        case Tamper::ReplaceWithFile:
          ASSERT_EQ(::system(("rm -rf '" + dir + "'").c_str()), 0);
          f.file(".jeq-runtime/transactions/" + hex(id), "in its place");
          break;
        case Tamper::ReplaceWithLinkToCopy:
          ASSERT_EQ(::system(("cp -a '" + dir + "' '" + away + "' && rm -rf '" + dir + "'").c_str()), 0);
          ASSERT_EQ(::symlink(away.c_str(), dir.c_str()), 0);
          break;
        case Tamper::MoveAwayBehindRetiredLink:
          ASSERT_EQ(::system(("mv '" + dir + "' '" + away + "'").c_str()), 0);
          ASSERT_EQ(::symlink(away.c_str(), retired.c_str()), 0);
          break;
        case Tamper::MoveAwayBehindRetiredFifo:
          ASSERT_EQ(::system(("mv '" + dir + "' '" + away + "'").c_str()), 0);
          ASSERT_EQ(::mkfifo(retired.c_str(), 0600), 0);
          break;
      }
      const Tree tampered = tree_of(f);
      const Tree outside = tree_at(elsewhere.path());

      auto opened = TransactionRuntime::open(f.config);
      if (c.reason == nullptr) {
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        f.runtime = std::move(*opened);
        expect_report(f.runtime->startup_report(), 0, 1, 1, 0);
        EXPECT_EQ(tree_of(f), before);
        EXPECT_EQ(f.state_of(id), TransactionState::Failed);
        EXPECT_TRUE(f.transaction_dirs().empty());
        continue;
      }
      // Nothing is left to undo the commit from: every open refuses, naming
      // the transaction, and the workspace, what stands in the directory's
      // place and what a link leads to stay as they were.
      for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_FALSE(opened.ok());
        const auto* ambiguous = opened.error().get<runtime_error::AmbiguousStartup>();
        ASSERT_NE(ambiguous, nullptr) << opened.error().text();
        ASSERT_EQ(ambiguous->report->conflicts.size(), 1u);
        EXPECT_EQ(ambiguous->report->conflicts[0].id, id);
        EXPECT_EQ(opened.error().text(),
                  "startup recovery left 1 ambiguous transaction(s): transaction " + hex(id) + ": " + c.reason);
        opened = TransactionRuntime::open(f.config);
      }
      EXPECT_EQ(tree_of(f), tampered);
      EXPECT_EQ(tree_at(elsewhere.path()), outside);
      EXPECT_TRUE(f.lock_is_free());
    }
  }
}

// A retired directory that a removal left is deleted only when the store
// says its commit was settled and the directory does not contradict it;
// otherwise it is read like any other.
TEST(RuntimeRecovery, ARetiredDirectoryIsDeletedOnlyWhenItsCommitWasSettled) {
  {
    // Committed: the removal of a finished commit, cut off after it deleted
    // the marker.
    RuntimeFixture f;
    f.file("x", "old");
    ASSERT_EQ(crash_commit(f, "jeq_write('x', 'new')", "CommittedStatePersisted"), 0);
    const auto id = only_directory_id(f);
    ASSERT_EQ(::rename(f.tx_dir(id).c_str(), (f.tx_dir(id) + ".retired").c_str()), 0);
    ASSERT_EQ(::unlink((f.tx_dir(id) + ".retired/commit-complete").c_str()), 0);
    f.file("x", "edited since");  // no verification of a finished commit
    f.open();
    expect_report(f.runtime->startup_report(), 0, 0, 0, 0);
    EXPECT_EQ(f.read("x"), "edited since");
    EXPECT_TRUE(f.transaction_dirs().empty());
  }
  {
    // Failed with something still quarantined: not a rolled-back commit.
    RuntimeFixture f;
    f.file("x", "old");
    ASSERT_EQ(crash_commit(f, "jeq_write('x', 'new')", "DoneSynced(0)"), 0);
    const auto id = only_directory_id(f);
    f.open();  // rolls it back
    ASSERT_EQ(f.state_of(id), TransactionState::Failed);
    ASSERT_EQ(f.read("x"), "old");
    const std::string retired = f.tx_dir(id) + ".retired";
    ASSERT_EQ(::mkdir(retired.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((retired + "/quarantine").c_str(), 0700), 0);
    f.file(".jeq-runtime/transactions/" + hex(id) + ".retired/quarantine/00000000", "held");
    auto r = f.runtime->recover().value();
    ASSERT_EQ(r.conflicts.size(), 1u);
    EXPECT_EQ(r.conflicts[0].id, id);
    EXPECT_EQ(r.conflicts[0].reason, "transaction directory has no durable plan");
    EXPECT_TRUE(exists(retired + "/quarantine/00000000"));
  }
}

// A commit killed after it recorded Revalidating and before its transaction
// directory existed left only the record: recovery fails it, as it would
// with the directory, and moves no other record (a Reserved one is either a
// commit still waiting for the workspace lock or one a later commit takes
// over).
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

// A commit killed right after its reservation left the record Reserved with
// nobody holding its lock: the next commit takes the reservation over and
// lands, and recovery clears the lock file the dead holder left.
TEST(RuntimeRecovery, AReservationWhoseHolderDiedIsTakenOverByTheNextCommit) {
  RuntimeFixture f;
  f.file("x", "old");
  ASSERT_EQ(crash_commit(f, "jeq_write('x', 'new')", "Reserved"), 0);
  ASSERT_EQ(count_files(f.data_at("reservations")), 1u);
  f.open();
  expect_report(f.runtime->startup_report(), 0, 0, 0, 0);
  EXPECT_EQ(count_files(f.data_at("reservations")), 0u);
  auto reserved = f.runtime->store().in_state(TransactionState::Reserved).value();
  ASSERT_EQ(reserved.size(), 1u);
  auto committed = f.runtime->commit(reserved[0], 0);
  ASSERT_TRUE(committed.ok()) << committed.error().text();
  EXPECT_EQ(committed->state, TransactionState::Committed);
  EXPECT_EQ(f.read("x"), "new");
  EXPECT_EQ(f.state_of(reserved[0]), TransactionState::Committed);
  EXPECT_EQ(count_files(f.data_at("reservations")), 0u);
}

// A reservation taken over is given on the terms of a new one: an approval
// that has expired since fails the transaction instead.
TEST(RuntimeRecovery, ATakenOverReservationChecksItsApprovalAgain) {
  struct Case {
    uint64_t now;
    bool lands;
  };
  for (const Case c : {Case{8, true}, Case{9, false}}) {
    SCOPED_TRACE(c.now);
    RuntimeFixture f;
    f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
    f.open();
    const auto id = f.preview("jeq_write('x', 'new')", "approved");
    ASSERT_TRUE(f.runtime->approve(id, vfs::domain_digest("principal-v1", std::string_view("p")), 1, 9).ok());
    // Reserved by a holder that is already gone.
    ASSERT_TRUE(f.runtime->store().reserve(id, 2).ok());
    auto committed = f.runtime->commit(id, c.now);
    if (c.lands) {
      ASSERT_TRUE(committed.ok()) << committed.error().text();
      EXPECT_EQ(f.read("x"), "new");
      continue;
    }
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(committed.error().kind(), 5);
    EXPECT_EQ(committed.error().text(), "transaction " + hex(id) + " approval expired at 9; observed 9");
    EXPECT_EQ(f.state_of(id), TransactionState::Failed);
    EXPECT_EQ(f.read("x"), "<absent>");
  }
}

// While a commit holds its reservation's lock, no recovery moves its record
// or touches what lies under its name; once the holder is gone, the
// directory is read and settled like any other.
TEST(RuntimeRecovery, ALiveReservationIsLeftAlone) {
  RuntimeFixture f;
  f.open();
  const auto id = f.preview("jeq_write('x', 'new')", "live");
  ASSERT_TRUE(f.runtime->prepare_commit(id).ok());
  const int reservations = ::open(f.data_at("reservations").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(reservations, 0);
  {
    const mode_t umask_before = ::umask(0);
    auto hold = ReservationHold::take(reservations, id);
    ::umask(umask_before);
    ASSERT_TRUE(hold.ok());
    // Whatever the umask, no other user opens the lock: one who could would
    // hold it for as long as they like, and stall every commit.
    struct stat lock;
    ASSERT_EQ(::stat(f.data_at("reservations/" + hex(id)).c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
    ASSERT_TRUE(f.runtime->store().reserve(id, 1).ok());
    ASSERT_EQ(::mkdir(f.tx_dir(id).c_str(), 0700), 0);
    for (int i = 0; i < 2; ++i) {
      expect_report(i == 0 ? f.runtime->recover().value()
                           : TransactionRuntime::open(f.config).value()->startup_report(),
                    0, 0, 0, 0);
      EXPECT_EQ(f.state_of(id), TransactionState::Reserved);
      EXPECT_TRUE(exists(f.tx_dir(id)));
      EXPECT_EQ(count_files(f.data_at("reservations")), 1u);
    }
  }
  ::close(reservations);
  expect_report(f.runtime->recover().value(), 0, 1, 1, 0);
  EXPECT_EQ(f.state_of(id), TransactionState::Failed);
  EXPECT_TRUE(f.transaction_dirs().empty());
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

// What stands where a commit writes a file or a directory is named by its
// path and kind before anything opens it (a FIFO would block the reader, a
// link lead it elsewhere): recovery ends with that error and keeps the
// directory and the workspace as they were.
TEST(RuntimeRecovery, WhatIsNotACommitsFileIsNamedBeforeItIsOpened) {
  enum class Make { Fifo, Directory, Link, File };
  struct Case {
    const char* entry;
    Make make;
    const char* text;  // after the entry's path
  };
  const Case cases[] = {
      {"commit-complete", Make::Fifo, "open commit-complete marker at {}: it is a FIFO, not a regular file"},
      {"commit-complete", Make::Directory, "open commit-complete marker at {}: it is a directory, not a regular file"},
      {"commit-complete", Make::Link, "open commit-complete marker at {}: it is a symbolic link, not a regular file"},
      {"journal", Make::Fifo, "open commit journal at {}: it is a FIFO, not a regular file"},
      {"journal", Make::Directory, "open commit journal at {}: it is a directory, not a regular file"},
      {"plan", Make::Fifo, "open durable commit plan at {}: it is a FIFO, not a regular file"},
      {"plan", Make::Link, "open durable commit plan at {}: it is a symbolic link, not a regular file"},
      {"stage", Make::File, "open recovery staging directory at {}: it is a regular file, not a directory"},
      {"quarantine", Make::Link, "open recovery quarantine directory at {}: it is a symbolic link, not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " " + std::to_string(static_cast<int>(c.make)));
    RuntimeFixture f;
    f.file("x", "old");
    f.file("y", "old");
    f.open();
    ASSERT_EQ(crash_commit(f, "jeq_write('x', 'new')\njeq_write('y', 'new')", "DoneSynced(2)"), 0);
    const auto id = only_directory_id(f);
    const std::string at = f.tx_dir(id) + "/" + c.entry;
    ASSERT_EQ(::system(("rm -rf '" + at + "'").c_str()), 0);
    switch (c.make) {
      case Make::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
      case Make::Directory: ASSERT_EQ(::mkdir(at.c_str(), 0700), 0); break;
      case Make::Link: ASSERT_EQ(::symlink("journal", at.c_str()), 0); break;
      case Make::File: f.file(".jeq-runtime/transactions/" + hex(id) + "/" + c.entry, "in its place"); break;
    }
    const Tree tampered = tree_of(f);
    std::string text = c.text;
    text.replace(text.find("{}"), 2, ".jeq-runtime/transactions/" + hex(id) + "/" + c.entry);
    auto r = f.runtime->recover();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), text);
    auto opened = TransactionRuntime::open(f.config);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().text(), text);
    EXPECT_EQ(tree_of(f), tampered);
    EXPECT_EQ(f.transaction_dirs(), std::vector<std::string>{hex(id)});
    EXPECT_TRUE(f.lock_is_free());
  }
}

// A directory under "transactions" whose name is no transaction's, with or
// without the retired suffix, is reported by its own name and left as it
// is, and recovery goes on with the other names; entries that are no
// directory and name no transaction are left alone unreported.
TEST(RuntimeRecovery, AStrayDirectoryIsNamedByItsOwnName) {
  RuntimeFixture f;
  f.file("x", "old");
  f.open();
  ASSERT_EQ(crash_commit(f, "jeq_write('x', 'new')", "DoneSynced(0)"), 0);
  const auto id = only_directory_id(f);
  const std::string transactions = f.ws.at(".jeq-runtime/transactions");
  ASSERT_EQ(::mkdir((transactions + "/notes").c_str(), 0700), 0);
  f.file(".jeq-runtime/transactions/notes/plan", "not a plan");
  ASSERT_EQ(::mkdir((transactions + "/0notes.retired").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((transactions + "/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("notes", (transactions + "/link").c_str()), 0);

  auto r = f.runtime->recover().value();
  EXPECT_EQ(r.rolled_back, 1u);
  EXPECT_EQ(f.read("x"), "old");
  EXPECT_EQ(f.state_of(id), TransactionState::Failed);
  ASSERT_EQ(r.conflicts.size(), 2u);
  const char* kLeft = " is not a transaction directory; recovery leaves it untouched until it is moved elsewhere";
  EXPECT_EQ(r.conflicts[0].id, kNoTransaction);
  EXPECT_EQ(r.conflicts[0].reason, std::string(".jeq-runtime/transactions/0notes.retired") + kLeft);
  EXPECT_EQ(r.conflicts[1].id, kNoTransaction);
  EXPECT_EQ(r.conflicts[1].reason, std::string(".jeq-runtime/transactions/notes") + kLeft);
  EXPECT_EQ(f.transaction_dirs(), (std::vector<std::string>{"0notes.retired", "link", "notes", "pipe"}));
  EXPECT_EQ(f.read(".jeq-runtime/transactions/notes/plan"), "not a plan");

  auto opened = TransactionRuntime::open(f.config);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text(),
            "startup recovery left 2 ambiguous transaction(s); the first: "
            ".jeq-runtime/transactions/0notes.retired" +
                std::string(kLeft));
  ASSERT_EQ(::rmdir((transactions + "/0notes.retired").c_str()), 0);
  ASSERT_EQ(::system(("rm -rf '" + transactions + "/notes'").c_str()), 0);
  ASSERT_TRUE(TransactionRuntime::open(f.config).ok());
}

}  // namespace
}  // namespace jeq::runtime::testing
