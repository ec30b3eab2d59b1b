// Removing transaction directories (retired first, then deleted), and what
// recovery recognises before it reads a transaction directory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "call_log.h"
#include "commit/apply.h"
#include "commit/cleanup.h"
#include "commit/journal.h"
#include "commit_fixture.h"
#include "support/small_stack.h"

namespace jeq::commit::testing {
namespace {

// Sixty-four hex digits, the same length as the digest text that transaction errors print. Removal
// renames kId to kId + ".retired", so the tests look for both names afterwards.
const std::string kId(64, 'a');

// Looks at the entry itself rather than at a link's target, so a dangling symlink still counts as
// present. Any failure of the lookup reads as absent.
bool present(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The name may be a path of several components below dir, as in "x.retired/plan", but its parent
// must exist already. The function returns void because the ASSERT macros need that; a failed one
// ends only this helper, and the calling test runs on with the failure recorded.
void touch(int dir, const std::string& name, std::string_view bytes = {}) {
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << name;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST(Cleanup, RemovesTheTreeButNotWhatLinksPointAt) {
  Workspace w;
  TestDir outside;
  ASSERT_EQ(::mkdir(outside.at("keep").c_str(), 0755), 0);
  ASSERT_EQ(::close(::open(outside.at("keep/file").c_str(), O_WRONLY | O_CREAT, 0644)), 0);
  int transactions = w.runtime.transactions->get();
  auto tx = create_transaction_workspace(transactions, std::string(64, 'a'));
  ASSERT_TRUE(tx.ok());
  // The link leads to a directory with a file in it. A removal that followed links would empty
  // that directory; the stat of keep/file at the end of the test catches this.
  ASSERT_EQ(::symlinkat(outside.at("keep").c_str(), tx->get(), "link"), 0);
  ASSERT_EQ(::mkdirat(tx->get(), "quarantine", 0755), 0);
  ASSERT_EQ(::mkdirat(tx->get(), "quarantine/00000000", 0755), 0);
  ASSERT_EQ(::mkdirat(tx->get(), "quarantine/00000000/sub", 0755), 0);
  // Deleting "sub" needs write permission on its parent, so for a user other than root the removal
  // has to restore the mode before it can empty this directory.
  ASSERT_EQ(::fchmodat(tx->get(), "quarantine/00000000", 0555, 0), 0);  // read-only, still ours
  ASSERT_TRUE(remove_transaction_workspace(transactions, std::string(64, 'a')).ok());
  struct stat st;
  EXPECT_NE(::fstatat(transactions, std::string(64, 'a').c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(::stat(outside.at("keep/file").c_str(), &st), 0);
  // Removing a transaction that is already gone succeeds, so a caller may repeat the removal.
  EXPECT_TRUE(remove_transaction_workspace(transactions, std::string(64, 'a')).ok());
}

// A directory moved into the quarantine may hold a tree deeper than the
// native stack of the thread that deletes it.
TEST(Cleanup, DeletesATreeDeeperThanAStack) {
  Workspace w;
  int transactions = w.runtime.transactions->get();
  auto tx = create_transaction_workspace(transactions, kId).value();
  ASSERT_EQ(::mkdirat(tx.get(), "quarantine", 0755), 0);
  host::Fd quarantine(::openat(tx.get(), "quarantine", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The result is a path relative to the quarantine. With one-letter names, 1500 levels come to
  // about 3000 characters, still below Linux's 4096-byte path limit, so the calls below can name
  // the bottom directly.
  const auto bottom = jeq::testing::make_directory_chain(quarantine.get(), 1500);
  ASSERT_TRUE(bottom);
  touch(quarantine.get(), *bottom + "/f");
  ASSERT_EQ(::fchmodat(quarantine.get(), bottom->c_str(), 0500, 0), 0);  // read-only, still ours
  tx.reset();
  quarantine.reset();
  jeq::testing::run_on_small_stack([&] { EXPECT_TRUE(remove_transaction_workspace(transactions, kId).ok()); });
  EXPECT_FALSE(present(transactions, kId));
  EXPECT_FALSE(present(transactions, kId + ".retired"));
}

// A directory `depth` levels below `top` along the chain of "d"s, opened.
int open_chain_level(int top, int depth) {
  // Works on a duplicate so that the loop can close each handle it leaves without closing the
  // caller's. With depth 0 the duplicate itself is returned; either way the caller owns the
  // result.
  int dir = ::fcntl(top, F_DUPFD_CLOEXEC, 0);
  for (int i = 0; i < depth && dir >= 0; ++i) {
    const int sub = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    // A failed open puts -1 here, which ends the loop and is returned, so the caller must check
    // the handle. Going down one name at a time holds at most two handles of its own, whatever the
    // depth.
    dir = sub;
  }
  return dir;
}

// A retired tree far deeper than the descriptors the process may hold,
// branching deep down (so that the walk climbs back through levels whose
// handles it let go, and descends again), with links to outside: it goes
// whole, under a descriptor limit far below its depth, and what the links
// point at stays.
TEST(Cleanup, DeletesATreeDeeperThanTheDescriptorLimit) {
  Workspace w;
  TestDir outside;
  ASSERT_EQ(::mkdir(outside.at("keep").c_str(), 0755), 0);
  ASSERT_EQ(::close(::open(outside.at("keep/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)), 0);
  const int transactions = w.runtime.transactions->get();
  const std::string retired = kId + ".retired";
  // Created under the retired name directly, so the sweep of retired directories is tested without
  // a removal that first renames.
  ASSERT_EQ(::mkdirat(transactions, retired.c_str(), 0755), 0);
  host::Fd top(::openat(transactions, retired.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(jeq::testing::make_directory_chain(top.get(), 1000));
  // Each branch hangs beside the next "d" of the main chain. The deepest one starts at level 999,
  // so its own chain of 80 ends 999 + 1 + 80 = 1080 levels below the retired directory.
  for (const int branch_at : {1, 40, 500, 999}) {
    SCOPED_TRACE(branch_at);
    host::Fd level(open_chain_level(top.get(), branch_at));
    ASSERT_TRUE(level.valid());
    ASSERT_EQ(::mkdirat(level.get(), "side", 0700), 0);
    host::Fd side(::openat(level.get(), "side", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(jeq::testing::make_directory_chain(side.get(), 80));
    touch(side.get(), "f", "f");
    ASSERT_EQ(::symlinkat(outside.at("keep").c_str(), level.get(), "out"), 0);
    // Made read-only last, because an ordinary user could no longer create the chain and the file
    // inside it afterwards.
    ASSERT_EQ(::fchmodat(level.get(), "side", 0500, 0), 0);  // read-only, still ours
  }
  top.reset();

  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  // Lowers only the soft limit, so it can be raised again without privilege. A walk holding one
  // handle per level would run out long before the bottom, at 128 against more than 1000.
  low.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto removed = remove_retired_transaction_workspaces(transactions);
  // The limit is restored before the result is checked: a failing ASSERT returns from the test at
  // once and would leave the low limit in force for later tests in this process.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(removed.ok()) << removed.error().text();
  EXPECT_FALSE(present(transactions, retired));
  struct stat st;
  EXPECT_EQ(::stat(outside.at("keep/file").c_str(), &st), 0);
}

// The directory is renamed aside and that made durable before anything in
// it goes: no power loss leaves a transaction directory with files missing.
TEST(Cleanup, RetiresTheDirectoryBeforeDeletingIt) {
  Workspace w;
  int transactions = w.runtime.transactions->get();
  auto tx = create_transaction_workspace(transactions, kId).value();
  for (const char* f : {kPlanName, kJournalName, kMarkerName}) touch(tx.get(), f);
  tx.reset();
  // Flushes are skipped by default: a sync is still logged, but the observer answers Done instead
  // of Proceed. Only calls below the workspace path are logged.
  CallLog log(w.ws.path());
  {
    // The inner scope uninstalls the observer before the log is read, so the second removal
    // further down adds nothing to it.
    Observing on(log);
    ASSERT_TRUE(remove_transaction_workspace(transactions, kId).ok());
  }
  // One rename, one sync, three unlinks and one rmdir make six. The check must be an ASSERT since
  // calls[5] is read below. The unlinks are only counted, because directory listing order is not
  // fixed.
  ASSERT_EQ(log.calls.size(), 6u);
  EXPECT_EQ(log.calls[0], "rename " + kId + " -> " + kId + ".retired");
  EXPECT_EQ(log.calls[1], "sync transactions");
  EXPECT_EQ(log.count("unlink "), 3u);
  EXPECT_EQ(log.calls[5], "rmdir " + kId + ".retired");
  EXPECT_FALSE(present(transactions, kId));
  EXPECT_FALSE(present(transactions, kId + ".retired"));

  // A retired directory an earlier removal left is deleted on the way.
  ASSERT_EQ(::mkdirat(transactions, kId.c_str(), 0755), 0);
  ASSERT_EQ(::mkdirat(transactions, (kId + ".retired").c_str(), 0755), 0);
  // The file makes the old retired directory non-empty. A rename onto a non-empty directory fails,
  // so the leftover must be cleared before kId can take its name.
  touch(transactions, kId + ".retired/plan");
  ASSERT_TRUE(remove_transaction_workspace(transactions, kId).ok());
  EXPECT_FALSE(present(transactions, kId));
  EXPECT_FALSE(present(transactions, kId + ".retired"));
}

TEST(Cleanup, RecoveryDeletesRetiredDirectoriesUnread) {
  Workspace w;
  int transactions = w.runtime.transactions->get();
  std::string retired = kId + ".retired";
  ASSERT_EQ(::mkdirat(transactions, retired.c_str(), 0755), 0);
  ASSERT_EQ(::mkdirat(transactions, (retired + "/quarantine").c_str(), 0755), 0);
  touch(transactions, retired + "/quarantine/00000000", "old");
  ASSERT_EQ(::fchmodat(transactions, (retired + "/quarantine").c_str(), 0500, 0), 0);
  // A plain file, not a directory: the suffix alone marks an entry for deletion, and what precedes
  // it need not be a full id.
  touch(transactions, "b.retired");
  ASSERT_EQ(::mkdirat(transactions, kId.c_str(), 0755), 0);
  touch(transactions, "scratch");
  ASSERT_TRUE(remove_retired_transaction_workspaces(transactions).ok());
  EXPECT_FALSE(present(transactions, retired));
  EXPECT_FALSE(present(transactions, "b.retired"));
  EXPECT_TRUE(present(transactions, kId));
  EXPECT_TRUE(present(transactions, "scratch"));
  EXPECT_TRUE(is_retired_name(retired));
  // The suffix with nothing before it does not count as a retired name.
  EXPECT_FALSE(is_retired_name(".retired"));
  EXPECT_FALSE(is_retired_name(kId));
}

TEST(Cleanup, LeftoverTemporariesGo) {
  TestDir tx;
  touch(tx.fd(), kPlanName, "plan");
  touch(tx.fd(), ".jeq-commit-7-3.tmp", "cut sh");
  // The plan beside the temporary must survive, so the sweep may not simply empty the directory.
  ASSERT_TRUE(remove_leftover_temporaries(tx.fd()).ok());
  EXPECT_TRUE(present(tx.fd(), kPlanName));
  EXPECT_FALSE(present(tx.fd(), ".jeq-commit-7-3.tmp"));
}

// Whether the commit of a transaction directory can have touched the
// workspace: not before its journal holds a record.
TEST(Cleanup, ACommitThatNeverStarted) {
  struct Case {
    const char* what;
    std::function<void(int)> make;
    bool never_started;
  };
  // The text is the eight-byte magic plus two filler bytes, cut to size: 3 gives "JEQ", 8 the bare
  // magic, and 9 one byte more. That single extra byte already counts as a record, complete or
  // not.
  auto journal = [](int tx, size_t size) { touch(tx, kJournalName, std::string("JEQLOG01xx").substr(0, size)); };
  auto dir = [](int tx, const char* name) { ASSERT_EQ(::mkdirat(tx, name, 0755), 0); };
  // Staged files alone leave the answer true, as they have not reached the workspace. Anything
  // quarantined, a completion marker, or an entry of an unexpected name or type gives false, and
  // does so as an ordinary result rather than an error.
  std::vector<Case> cases{
      {"empty", [](int) {}, true},
      {"a temporary plan", [](int tx) { touch(tx, ".jeq-commit-1-0.tmp", "JEQCMT01"); }, true},
      {"plan only", [](int tx) { touch(tx, kPlanName, "JEQCMT01"); }, true},
      {"journal of its magic, stage and quarantine empty",
       [&](int tx) {
         touch(tx, kPlanName, "p");
         journal(tx, 8);
         dir(tx, kStageName);
         dir(tx, kQuarantineName);
         touch(tx, std::string(kStageName) + "/00000000", "staged");
       },
       true},
      {"journal cut short", [&](int tx) { journal(tx, 3); }, true},
      {"a journal record", [&](int tx) { journal(tx, 9); }, false},
      {"a journal that is a directory", [&](int tx) { dir(tx, kJournalName); }, false},
      {"something quarantined",
       [&](int tx) {
         dir(tx, kQuarantineName);
         touch(tx, std::string(kQuarantineName) + "/00000000", "old");
       },
       false},
      {"a completion marker", [](int tx) { touch(tx, kMarkerName); }, false},
      {"an unknown entry", [](int tx) { touch(tx, "notes"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh directory, so entries made by one cannot change the answer for the
    // next.
    TestDir tx;
    c.make(tx.fd());
    auto r = commit_never_started(tx.fd());
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, c.never_started);
  }
}

}  // namespace
}  // namespace jeq::commit::testing
