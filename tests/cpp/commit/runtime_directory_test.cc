/*
 * Checks how a workspace's runtime directory is opened, locked and given transaction directories,
 * using real files in temporary workspaces. Opening makes or accepts the layout and records the
 * inode of the workspace, the runtime directory and the coordination file. Later lock calls on the
 * same object are held to that recorded identity, so a coordination file swapped after the open is
 * an error and not a silent lock on another inode. The transactions descriptor from the open is
 * what new transaction directories are created under. Exclusion is tested across a fork, and the
 * ownership cases need root.
 */
#include "commit/runtime_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "../host/test_dir.h"

namespace jeq::commit {
namespace {

using jeq::testing::lstat_of;
using jeq::testing::TestDir;

// The inode of commit.lock has to survive a reopen: if a second open made a new file, two openers
// would lock different inodes and neither would exclude the other.
TEST(RuntimeDirectory, CreatesLayoutAndKeepsItOnReopen) {
  TestDir ws;
  auto rd = open_runtime_directory(ws.path());
  ASSERT_TRUE(rd.ok()) << rd.error().text();
  EXPECT_TRUE(S_ISDIR(lstat_of(ws.at(".jeq-runtime")).st_mode));
  EXPECT_TRUE(S_ISDIR(lstat_of(ws.at(".jeq-runtime/transactions")).st_mode));
  struct stat lock = lstat_of(ws.at(".jeq-runtime/commit.lock"));
  EXPECT_TRUE(S_ISREG(lock.st_mode));
  EXPECT_EQ(lock.st_size, 0);
  // The low half of an identity holds the inode number, so comparing it with lstat ties what was
  // recorded to the node now at that path.
  EXPECT_EQ(rd->workspace_identity.low, lstat_of(ws.path()).st_ino);
  EXPECT_EQ(rd->runtime_identity.low, lstat_of(ws.at(".jeq-runtime")).st_ino);
  EXPECT_EQ(rd->coordination_identity.low, lock.st_ino);

  auto again = open_runtime_directory(ws.path());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(lstat_of(ws.at(".jeq-runtime/commit.lock")).st_ino, lock.st_ino);
  EXPECT_EQ(again->coordination_identity, rd->coordination_identity);
}

// Whatever the umask, the layout is its owner's alone: another user who
// could open "commit.lock" could hold its lock against every commit.
TEST(RuntimeDirectory, LayoutIsOwnerOnlyAtUmaskZero) {
  TestDir ws;
  // The initializer clears the umask and keeps the old value. The destructor puts it back even
  // when a failed ASSERT returns early, since the umask belongs to the whole process and would
  // leak into later tests.
  struct OpenToAll {
    mode_t before = ::umask(0);
    ~OpenToAll() { ::umask(before); }
  } open_to_all;
  auto rd = open_runtime_directory(ws.path());
  ASSERT_TRUE(rd.ok()) << rd.error().text();
  const std::string id(64, 'c');
  auto tx = create_transaction_workspace(rd->transactions->get(), id);
  ASSERT_TRUE(tx.ok()) << tx.error().text();
  const struct {
    std::string path;
    mode_t mode;
  } expected[] = {
      {".jeq-runtime", S_IFDIR | 0700},
      {".jeq-runtime/transactions", S_IFDIR | 0700},
      {".jeq-runtime/commit.lock", S_IFREG | 0600},
      {".jeq-runtime/transactions/" + id, S_IFDIR | 0700},
  };
  // The whole st_mode is compared, type bits included. With a zero umask, the permission bits
  // requested at creation reach the disk unmasked, so a request for 0755 would show here.
  for (const auto& e : expected) EXPECT_EQ(lstat_of(ws.at(e.path)).st_mode, e.mode) << e.path;
}

TEST(RuntimeDirectory, RefusesImpostors) {
  {
    TestDir ws;
    ASSERT_EQ(::mkdir(ws.at("elsewhere").c_str(), 0755), 0);
    // The link's target is a real directory, so an open that followed links would succeed; the
    // refusal has to come from the link itself.
    ASSERT_EQ(::symlink("elsewhere", ws.at(".jeq-runtime").c_str()), 0);
    auto rd = open_runtime_directory(ws.path());
    ASSERT_FALSE(rd.ok());
    EXPECT_EQ(rd.error().text(), "open JEQ runtime directory: internal JEQ path is not a real directory");
  }
  {
    TestDir ws;
    ASSERT_EQ(::mkdir(ws.at(".jeq-runtime").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(ws.at(".jeq-runtime/commit.lock").c_str(), 0755), 0);
    auto rd = open_runtime_directory(ws.path());
    ASSERT_FALSE(rd.ok());
    EXPECT_EQ(rd.error().text(),
              "open workspace coordination file at commit.lock: internal JEQ path is not a real file");
  }
  {
    TestDir ws;
    ASSERT_EQ(::mkdir(ws.at(".jeq-runtime").c_str(), 0755), 0);
    std::ofstream(ws.at(".jeq-runtime/transactions")) << "x";
    auto rd = open_runtime_directory(ws.path());
    ASSERT_FALSE(rd.ok());
    EXPECT_EQ(rd.error().text(), "open JEQ transaction directory: internal JEQ path is not a real directory");
  }
  {
    TestDir ws;
    ASSERT_EQ(::mkdir(ws.at(".jeq-runtime").c_str(), 0755), 0);
    // A plain read-only open of a FIFO waits for a writer and none exists here, so a blocking open
    // would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(ws.at(".jeq-runtime/commit.lock").c_str(), 0644), 0);
    auto rd = open_runtime_directory(ws.path());
    ASSERT_FALSE(rd.ok());
    EXPECT_EQ(rd.error().text(),
              "open workspace coordination file at commit.lock: internal JEQ path is not a real file");
  }
  auto missing = open_runtime_directory("/tmp/jeq-no-such-workspace-here");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "open workspace capability: No such file or directory (os error 2)");
}

TEST(RuntimeDirectory, TransactionWorkspaceOnce) {
  TestDir ws;
  auto rd = open_runtime_directory(ws.path());
  ASSERT_TRUE(rd.ok());
  std::string ab;
  // 32 repeats of two characters give a 64-character lowercase hex id.
  for (int i = 0; i < 32; ++i) ab += "ab";
  auto first = create_transaction_workspace(rd->transactions->get(), ab);
  ASSERT_TRUE(first.ok()) << first.error().text();
  // The returned descriptor and the name must lead to one directory, or later writes through the
  // descriptor would land outside the path that recovery looks up.
  struct stat held = {};
  ASSERT_EQ(::fstat(first->get(), &held), 0);
  struct stat named = lstat_of(ws.at(".jeq-runtime/transactions/" + ab));
  EXPECT_TRUE(S_ISDIR(named.st_mode));
  EXPECT_EQ(held.st_ino, named.st_ino);
  // An existing directory may hold an unfinished commit, so a second create fails instead of
  // reusing it, even while the first descriptor is still open.
  auto second = create_transaction_workspace(rd->transactions->get(), ab);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(), "transaction workspace already exists for " + ab + "; recovery is required");

  // This directory is made by hand because the name is not a valid id. The collision is still
  // reported, but with the default id, printed as 64 zeros, in place of the name.
  ASSERT_EQ(::mkdir(ws.at(".jeq-runtime/transactions/xyz").c_str(), 0755), 0);
  auto odd = create_transaction_workspace(rd->transactions->get(), "xyz");
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().text(),
            "transaction workspace already exists for " + std::string(64, '0') + "; recovery is required");
  // Right length, wrong case: uppercase hex is not accepted as an id either, so the structured
  // error carries the default TransactionId.
  std::string upper(64, 'A');
  ASSERT_EQ(::mkdir(ws.at(".jeq-runtime/transactions/" + upper).c_str(), 0755), 0);
  auto upper_case = create_transaction_workspace(rd->transactions->get(), upper);
  ASSERT_FALSE(upper_case.ok());
  EXPECT_EQ(upper_case.error().get<TransactionWorkspaceExists>()->id, store::TransactionId{});
}

// A coordination file an earlier version left open to others may be locked
// through a descriptor opened then: the open replaces it before recording
// its identity, so that lock is never waited on, and a runtime that
// recorded the old file locks nothing others may hold.
TEST(CoordinationLock, AFileOpenToOthersIsReplacedBeforeItIsLocked) {
  TestDir ws;
  // Kept open through the replacement below, so that it still holds the identity of the old file.
  auto before = open_runtime_directory(ws.path());
  ASSERT_TRUE(before.ok()) << before.error().text();
  const std::string lock_path = ws.at(".jeq-runtime/commit.lock");
  ASSERT_EQ(::chmod(lock_path.c_str(), 0666), 0);
  const ino_t old = lstat_of(lock_path).st_ino;
  // An flock belongs to the open file description, so this separate open conflicts with other
  // opens of the same inode even within one process.
  host::Fd earlier(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(earlier.get(), LOCK_EX | LOCK_NB), 0);

  auto rd = open_runtime_directory(ws.path());
  ASSERT_TRUE(rd.ok()) << rd.error().text();
  const struct stat now = lstat_of(lock_path);
  EXPECT_NE(now.st_ino, old);
  EXPECT_EQ(now.st_mode, S_IFREG | 0600);
  EXPECT_EQ(rd->coordination_identity.low, now.st_ino);
  // The old inode is still locked exclusively through the earlier descriptor, so success here
  // shows that the lock is taken on the new one.
  auto exclusive = rd->try_lock_exclusive();
  ASSERT_TRUE(exclusive.ok()) << exclusive.error().text();
  // Released first, so that the next failure can come from the changed identity and not from
  // contention.
  exclusive->release();
  auto stale = before->try_lock_shared();
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().text(), "internal JEQ file changed while it was being pinned");
}

TEST(CoordinationLock, ReplacedFileIsRefused) {
  TestDir ws;
  auto rd = open_runtime_directory(ws.path());
  ASSERT_TRUE(rd.ok());
  std::string lock_path = ws.at(".jeq-runtime/commit.lock");
  ASSERT_EQ(::unlink(lock_path.c_str()), 0);
  std::ofstream(lock_path) << "";
  // The blocking call must return an error too, and its kind, InvalidData, sets a replaced file
  // apart from WouldBlock, which means a lock held elsewhere.
  auto ex = rd->lock_exclusive();
  ASSERT_FALSE(ex.ok());
  EXPECT_EQ(ex.error().text(), "internal JEQ file changed while it was being pinned");
  EXPECT_EQ(ex.error().kind(), host::IoErrorKind::InvalidData);
  EXPECT_FALSE(rd->try_lock_shared().ok());
}

}  // namespace
}  // namespace jeq::commit

#include <sys/wait.h>

namespace jeq::commit {
namespace {

// What another process sees: its own runtime directory on the same workspace.
int child_try_exclusive(const std::string& workspace) {
  // Exit codes carry the result: 0 locked, 1 would block, 10 open failed, 11 another lock error;
  // -1 means that fork or wait failed or the child died abnormally. The child leaves through _exit
  // so that it neither flushes stdio buffers copied from the parent nor runs the test program's
  // exit handlers.
  pid_t pid = ::fork();
  if (pid == 0) {
    // Opened afresh after the fork: an inherited descriptor shares the parent's open file
    // description, and an flock through it would not conflict with the parent's.
    auto rd = open_runtime_directory(workspace);
    if (!rd.ok()) ::_exit(10);
    auto lock = rd->try_lock_exclusive();
    if (lock.ok()) ::_exit(0);
    ::_exit(lock.error().kind() == host::IoErrorKind::WouldBlock ? 1 : 11);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(CoordinationLock, ProcessesExcludeEachOther) {
  TestDir ws;
  auto rd = open_runtime_directory(ws.path());
  ASSERT_TRUE(rd.ok());
  {
    // A shared holder is enough to keep an exclusive one out. The guard's scope ends before the
    // next probe, which then finds the lock free.
    auto shared = rd->lock_shared();
    ASSERT_TRUE(shared.ok());
    EXPECT_EQ(child_try_exclusive(ws.path()), 1);
  }
  EXPECT_EQ(child_try_exclusive(ws.path()), 0);
  // The previous child has been reaped by now, and its lock went with its descriptors, so this
  // blocking call has nothing to wait for.
  auto exclusive = rd->lock_exclusive();
  ASSERT_TRUE(exclusive.ok());
  EXPECT_EQ(child_try_exclusive(ws.path()), 1);
}

}  // namespace
}  // namespace jeq::commit

namespace jeq::commit {
namespace {

// A coordination file with another name elsewhere, or another user's, is
// never locked or narrowed: it goes aside unchanged and a fresh one of the
// caller's takes its name. A runtime directory another user owns is refused
// naming that user, with nothing made in it.
TEST(RuntimeDirectory, UsesOnlyTheCallersOwnNodes) {
  TestDir outside;
  {
    TestDir ws;
    ASSERT_TRUE(open_runtime_directory(ws.path()).ok());
    const std::string lock = ws.at(".jeq-runtime/commit.lock");
    // The second link raises the link count to 2, which marks the inode as reachable from outside
    // the workspace.
    ASSERT_EQ(::link(lock.c_str(), outside.at("linked").c_str()), 0);
    ASSERT_EQ(::chmod(lock.c_str(), 0666), 0);
    const ino_t linked = lstat_of(lock).st_ino;
    auto rd = open_runtime_directory(ws.path());
    ASSERT_TRUE(rd.ok()) << rd.error().text();
    // Both names share one inode, so a chmod through commit.lock would show here; 0666 proves that
    // the mode was left alone.
    EXPECT_EQ(lstat_of(outside.at("linked")).st_mode & 07777, 0666u);
    EXPECT_EQ(lstat_of(ws.at(".jeq-runtime/commit.lock.displaced")).st_ino, linked);
    const struct stat fresh = lstat_of(lock);
    EXPECT_NE(fresh.st_ino, linked);
    EXPECT_EQ(fresh.st_nlink, 1u);
    EXPECT_EQ(rd->coordination_identity.low, fresh.st_ino);
  }
  // The hard link case above needs no privileges and has to stay before this skip, which returns
  // from the test.
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes nodes another user owns";
  const struct {
    const char* name;
    const char* node;
    bool directory;
    const char* refusal;  // none: set aside
  } cases[] = {
      {"another's coordination file", ".jeq-runtime/commit.lock", false, nullptr},
      {"another's empty transactions", ".jeq-runtime/transactions", true, nullptr},
      {"another's transactions holding a commit", ".jeq-runtime/transactions", true,
       "verify JEQ transaction directory owner at {ws}/.jeq-runtime/transactions: owned by uid 65534"},
      {"another's runtime directory", ".jeq-runtime", true,
       "verify JEQ runtime directory owner at {ws}/.jeq-runtime: owned by uid 65534"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir ws;
    ASSERT_TRUE(open_runtime_directory(ws.path()).ok());
    const std::string node = ws.at(c.node);
    // A new file has a link count of 1, so ownership is what sends it aside here, not a second
    // name.
    if (!c.directory) {
      ASSERT_EQ(::unlink(node.c_str()), 0);
      ::close(::open(node.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666));
    } else if (c.refusal != nullptr && std::string(c.node) == ".jeq-runtime/transactions") {
      // One entry makes the directory non-empty, and that separates refusal from being set aside:
      // the empty case has the same owner and mode and is displaced.
      ASSERT_EQ(::mkdir(ws.at(".jeq-runtime/transactions/" + std::string(64, 'a')).c_str(), 0700), 0);
    }
    ASSERT_EQ(::chown(node.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(node.c_str(), c.directory ? 0777 : 0666), 0);
    const struct stat before = lstat_of(node);
    auto rd = open_runtime_directory(ws.path());
    if (c.refusal == nullptr) {
      ASSERT_TRUE(rd.ok()) << rd.error().text();
      const struct stat aside = lstat_of(node + ".displaced");
      EXPECT_EQ(aside.st_ino, before.st_ino);
      EXPECT_EQ(aside.st_mode, before.st_mode);
      EXPECT_EQ(lstat_of(node).st_uid, ::geteuid());
      continue;
    }
    ASSERT_FALSE(rd.ok());
    std::string want = c.refusal;
    // The workspace path differs from run to run, so the four characters of the placeholder are
    // filled in here. A refusal without the placeholder would make replace throw.
    want.replace(want.find("{ws}"), 4, ws.path());
    // A match at position 0 is a prefix test, which leaves the message free to continue after the
    // uid.
    EXPECT_EQ(rd.error().text().rfind(want, 0), 0u) << rd.error().text();
    // Same inode and same mode: a refusal must leave the other user's node in place, neither
    // renamed nor narrowed.
    const struct stat after = lstat_of(node);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

}  // namespace
}  // namespace jeq::commit
