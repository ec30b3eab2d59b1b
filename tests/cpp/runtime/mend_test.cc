// Plans refused before their reservation because the commit could not
// finish or undo them here: a new directory its owner may not write into
// (unless the process may anyway), a node the host's flags or owners keep
// where it is, and a link target holding a backslash; and a change the
// host refuses only once the commit started.
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "commit/seam.h"
#include "crash_fixture.h"
#include "host/privilege.h"
#include "runtime/commit_checks.h"
#include "support/small_stack.h"

namespace jeq::runtime::testing {
namespace {

vfs::Digest principal() { return vfs::domain_digest("principal-v1", std::string_view("carol")); }

// Previews `code` under the strict profile, which asks for review, and
// approves it; returns the transaction.
store::TransactionId review_and_approve(const RuntimeFixture& f, std::string_view code) {
  auto r = f.run(code, "mend");
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  if (!r.ok()) return {};
  EXPECT_EQ(r->state, TransactionState::PendingApproval);
  EXPECT_TRUE(f.runtime->approve(r->transaction, principal(), 1, 100).ok());
  return r->transaction;
}

// A commit refused before its reservation: the plan error's text, and
// nothing changed (the record, the workspace, the runtime directory); the
// workspace opens again with nothing to recover.
void expect_refused(RuntimeFixture& f, const store::TransactionId& id, const RunResult& r, const std::string& text,
                    const Tree& before) {
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), 7);
  EXPECT_EQ(r.error().text(), text);
  EXPECT_EQ(f.state_of(id), TransactionState::Approved);
  EXPECT_EQ(tree_of(f), before);
  EXPECT_TRUE(f.transaction_dirs().empty());
  f.runtime.reset();
  f.open();
  expect_report(f.runtime->startup_report(), 0, 0, 0, 0);
}

// In a child that dropped some of root's powers: runs `program`, approves
// it and commits it, which must be refused before the reservation with
// `refusal`, leaving the record approved and no transaction directory, and
// the workspace must open again. The child's exit code: 0 when all holds.
int refused_in_child(RuntimeFixture& f, std::string_view program, const std::string& refusal) {
  f.open();
  auto r = f.run(program, "refused");
  if (!r.ok() || !f.runtime->approve(r->transaction, principal(), 1, 100).ok()) return 3;
  auto committed = f.runtime->commit(r->transaction, 2);
  if (committed.ok()) return 4;
  if (committed.error().kind() != 7 || committed.error().text() != refusal) {
    std::fprintf(stderr, "refused with %s\n", committed.error().text().c_str());
    return 5;
  }
  if (f.state_of(r->transaction) != TransactionState::Approved || !f.transaction_dirs().empty()) return 6;
  return TransactionRuntime::open(f.config).ok() ? 0 : 7;
}

// Makes "ro" (0o555) holding "f", and gives write access back before the
// workspace is removed.
struct ReadOnlyDir {
  explicit ReadOnlyDir(RuntimeFixture& fixture) : f(fixture) {
    f.dir("ro");
    f.file("ro/f", "inside");
    EXPECT_EQ(::chmod(f.ws.at("ro").c_str(), 0555), 0);
  }
  ~ReadOnlyDir() {
    for (const char* d : {"ro", "ro2", "ro3"}) ::chmod(f.ws.at(d).c_str(), 0755);
  }
  RuntimeFixture& f;
};

TEST(RuntimeCommitMend, ANewDirectoryItsOwnerCannotWriteNeedsThePrivilege) {
  struct Case {
    const char* name;
    const char* created;
    const char* program;
  };
  const Case cases[] = {
      {"copy", "ro2", "jeq_copy('ro', 'ro2', recursive=True)"},
      {"rename", "ro3", "import os\nos.rename('ro', 'ro3')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFixture f;
    ReadOnlyDir ro(f);
    f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
    f.open();
    const auto id = review_and_approve(f, c.program);
    const Tree before = tree_of(f);
    auto r = f.runtime->commit(id, 2);
    if (host::may_override_directory_permissions()) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      struct stat st;
      ASSERT_EQ(::lstat(f.ws.at(c.created).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0555u);
      EXPECT_EQ(f.read(std::string(c.created) + "/f"), "inside");
      continue;
    }
    expect_refused(f, id, r,
                   "cannot commit new directory " + std::string(c.created) +
                       " with mode 0o555: the commit needs owner read, write and search access to it",
                   before);
  }
}

// What the process may not do to the workspace is refused before the
// reservation, naming the changed path and what the commit would need;
// the workspace, the record and the runtime directory stay as they were,
// and the workspace opens again. A process that may override permission
// bits commits the same changes and verifies them.
TEST(RuntimeCommitMend, WhatTheProcessMayNotDoIsRefusedBeforeTheReservation) {
  struct Case {
    const char* name;
    std::function<void(RuntimeFixture&)> setup;
    const char* program;
    const char* refusal;
    // Changes the host between preview and commit; only where permission
    // bits bind, for otherwise the change makes the commit stale.
    std::function<void(RuntimeFixture&)> then = nullptr;
  };
  const auto mode = [](RuntimeFixture& f, const char* path, mode_t m) {
    ASSERT_EQ(::chmod(f.ws.at(path).c_str(), m), 0);
  };
  // "s" keeps its mode when the program rewrites it.
  const auto with_s = [](mode_t m) {
    return [m](RuntimeFixture& f) {
      f.file("a.txt", "a");
      f.file("s", "secret", m);
    };
  };
  const char* rewrite = "jeq_write('a.txt', 'A')\njeq_write('s', 'new secret')";
  const Case cases[] = {
      {"write-only file", with_s(0200), rewrite,
       "cannot commit file s with mode 0o200: the commit needs owner read access to verify it"},
      {"file without permissions", with_s(0), rewrite,
       "cannot commit file s with mode 0o0: the commit needs owner read access to verify it"},
      {"read-only directory",
       [&](RuntimeFixture& f) {
         f.dir("ro");
         f.file("ro/f", "inside");
         mode(f, "ro", 0555);
       },
       "jeq_write('ro/new', 'n')",
       "cannot commit file ro/new: the commit needs read, write and search access to directory ro"},
      {"read-only directory removed",
       [&](RuntimeFixture& f) {
         f.dir("ro");
         f.file("ro/f", "inside");
         mode(f, "ro", 0555);
       },
       "jeq_remove('ro', recursive=True)",
       "cannot commit directory ro: the commit needs write access to directory ro to move it"},
      {"unsearchable directory above",
       [](RuntimeFixture& f) {
         f.dir("a");
         f.dir("a/b");
       },
       "jeq_write('a/b/new', 'n')", "cannot commit file a/b/new: the commit needs search access to directory a",
       [&](RuntimeFixture& f) { mode(f, "a", 0600); }},
  };
  const bool privileged = host::may_override_directory_permissions();
  for (const Case& c : cases) {
    if (privileged && c.then) continue;
    SCOPED_TRACE(c.name);
    RuntimeFixture f;
    c.setup(f);
    f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
    f.open();
    const auto id = review_and_approve(f, c.program);
    if (c.then) c.then(f);
    const Tree before = tree_of(f);
    auto r = f.runtime->commit(id, 2);
    if (privileged) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(f.state_of(id), TransactionState::Committed);
      EXPECT_TRUE(f.transaction_dirs().empty());
    } else {
      expect_refused(f, id, r, c.refusal, before);
    }
    for (const char* d : {"ro", "a"}) ::chmod(f.ws.at(d).c_str(), 0755);
  }
}

// Nodes another user owns: a commit as uid 65534 may not move a node out of
// a sticky directory it owns neither, nor move aside a directory whose tree
// holds one it could not delete afterwards. Set up as root; skipped for
// other users, who cannot make another's nodes.
TEST(RuntimeCommitMend, WhatAnotherUserOwnsIsRefusedWhereTheCommitNeedsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes nodes of two owners";
  struct Case {
    const char* name;
    std::function<void(RuntimeFixture&)> setup;
    const char* program;
    const char* refusal;
  };
  const auto owned_by = [](RuntimeFixture& f, const char* path, uid_t uid, mode_t mode) {
    ASSERT_EQ(::chown(f.ws.at(path).c_str(), uid, uid), 0);
    ASSERT_EQ(::chmod(f.ws.at(path).c_str(), mode), 0);
  };
  const Case cases[] = {
      {"sticky directory",
       [&](RuntimeFixture& f) {
         f.dir("shared");
         f.file("shared/f", "root's");
         owned_by(f, "shared/f", 0, 0666);
         owned_by(f, "shared", 0, 01777);
       },
       "jeq_write('shared/f', 'mine')",
       "cannot commit file shared/f: the sticky directory shared lets only its owner or the owner of shared/f "
       "move it"},
      {"tree holding another's directory",
       [&](RuntimeFixture& f) {
         f.dir("tree");
         f.dir("tree/inner");
         f.file("tree/inner/x", "x");
         owned_by(f, "tree/inner/x", 0, 0644);
         owned_by(f, "tree/inner", 0, 0755);
         owned_by(f, "tree", 65534, 0755);
       },
       "jeq_remove('tree', recursive=True)",
       "cannot commit directory tree: the commit needs to own directory tree/inner, or to read, write and search "
       "it, to delete it once committed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFixture f;
    ASSERT_EQ(::chown(f.ws.path().c_str(), 65534, 65534), 0);
    c.setup(f);
    const Tree before = tree_of(f);
    f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
    const int code = jeq::testing::run_unprivileged([&] { return refused_in_child(f, c.program, c.refusal); });
    if (code == -1) GTEST_SKIP() << "cannot drop root privileges here";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(tree_of(f), before);
  }
}

// Deleting a directory whose tree is deeper than a thread's stack could
// walk: the check before the reservation walks it to the bottom all the
// same, where a directory another user owns stops the deletion (as root
// only, who can make one; the check then runs as uid 65534).
TEST(RuntimeCommitMend, TheRemovalCheckWalksATreeDeeperThanAStack) {
  constexpr int kDepth = 1500;
  vfs::NodeObservation directory;
  directory.kind = vfs::NodeKind::Directory;
  directory.mode = 0755;
  const auto diff =
      vfs::CanonicalDiff::from_entries({{vfs::VPath::parse("t").value(), vfs::DiffKind::Delete, directory, {}}});
  ASSERT_TRUE(diff.ok());
  // On a thread whose stack a walk holding a frame per level would overflow.
  const auto check = [&](int root) {
    Result<void, commit::PlanError> r;
    jeq::testing::run_on_small_stack([&] { r = check_commit_access(*diff, root, {}); });
    return r;
  };
  {
    jeq::testing::TestDir ws;
    ASSERT_EQ(::mkdirat(ws.fd(), "t", 0755), 0);
    host::Fd t(::openat(ws.fd(), "t", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(jeq::testing::make_directory_chain(t.get(), kDepth));
    auto r = check(ws.fd());
    EXPECT_TRUE(r.ok()) << r.error().text();
  }
  if (::geteuid() != 0) return;
  jeq::testing::TestDir ws;
  ASSERT_EQ(::fchown(ws.fd(), 65534, 65534), 0);
  ASSERT_EQ(::mkdirat(ws.fd(), "t", 0755), 0);
  host::Fd t(::openat(ws.fd(), "t", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::fchown(t.get(), 65534, 65534), 0);
  const std::optional<std::string> bottom = jeq::testing::make_directory_chain(t.get(), kDepth, 65534);
  ASSERT_TRUE(bottom);
  const int code = jeq::testing::run_unprivileged([&] {
    auto r = check(ws.fd());
    const std::string want = "cannot commit directory t: the commit needs to own directory t/" + *bottom +
                             ", or to read, write and search it, to delete it once committed";
    if (r.ok()) return 3;
    if (r.error().text() != want) {
      std::fprintf(stderr, "refused with %s\n", r.error().text().c_str());
      return 4;
    }
    return 0;
  });
  if (code == -1) GTEST_SKIP() << "cannot drop root privileges here";
  EXPECT_EQ(code, 0);
}

TEST(RuntimeCommitMend, ALinkTargetWithABackslashIsRefused) {
  RuntimeFixture f;
  ASSERT_EQ(::symlink("a\\b", f.ws.at("l").c_str()), 0);
  f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
  f.open();
  const auto id = review_and_approve(f, "jeq_move('l', 'l2')");
  const Tree before = tree_of(f);
  expect_refused(f, id, f.runtime->commit(id, 2), "cannot commit symbolic link l2: its target holds a backslash",
                 before);
}

// Sets (or with `on` false clears) an attribute flag of the node at `path`;
// false where the file system or the process cannot.
bool set_flag(const std::string& path, int flag, bool on = true) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | flag) : (flags & ~flag);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// Whether this process may set the immutable flag on this file system.
bool flags_settable(const RuntimeFixture& f) {
  f.file("probe", "p");
  const bool ok = set_flag(f.ws.at("probe"), FS_IMMUTABLE_FL);
  if (ok) set_flag(f.ws.at("probe"), FS_IMMUTABLE_FL, false);
  ::unlink(f.ws.at("probe").c_str());
  return ok;
}

// Nodes the host marks immutable or append-only: no capability lets the
// commit move them aside or change the entries of such a directory, so the
// commit is refused before its reservation, whatever the process may do.
// An append-only directory still takes new entries.
TEST(RuntimeCommitMend, WhatTheHostsFlagsForbidIsRefusedBeforeTheReservation) {
  struct Case {
    const char* name;
    const char* flagged;
    int flag;
    const char* program;
    const char* refusal;  // null: commits
  };
  const Case cases[] = {
      {"immutable file rewritten", "d/s", FS_IMMUTABLE_FL, "jeq_write('d/s', 'S')",
       "cannot commit file d/s: d/s is marked immutable, so the commit cannot move it aside"},
      {"append-only file removed", "d/s", FS_APPEND_FL, "jeq_remove('d/s')",
       "cannot commit file d/s: d/s is marked append-only, so the commit cannot move it aside"},
      {"immutable directory given a file", "d", FS_IMMUTABLE_FL, "jeq_write('d/new', 'n')",
       "cannot commit file d/new: directory d is marked immutable, so the commit cannot add d/new to it"},
      {"append-only directory losing a file", "d", FS_APPEND_FL, "jeq_remove('d/s')",
       "cannot commit file d/s: directory d is marked append-only, so the commit cannot move d/s out of it"},
      {"immutable directory removed", "d", FS_IMMUTABLE_FL, "jeq_remove('d', recursive=True)",
       "cannot commit directory d: d is marked immutable, so the commit cannot move it aside"},
      {"immutable file in a removed directory", "d/s", FS_IMMUTABLE_FL, "jeq_remove('d', recursive=True)",
       "cannot commit directory d: d/s is marked immutable, so the commit could not delete it once committed"},
      {"append-only directory in a removed directory", "d/sub", FS_APPEND_FL, "jeq_remove('d', recursive=True)",
       "cannot commit directory d: d/sub is marked append-only, so the commit could not delete it once committed"},
      {"append-only directory given a file", "d", FS_APPEND_FL, "jeq_write('d/new', 'n')", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFixture f;
    if (!flags_settable(f)) GTEST_SKIP() << "attribute flags cannot be set here";
    f.dir("d");
    f.file("d/s", "s");
    f.dir("d/sub");
    f.file("d/sub/t", "t");
    // Set before the run: setting it changes the node's status time, which
    // the commit would find stale.
    ASSERT_TRUE(set_flag(f.ws.at(c.flagged), c.flag));
    f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
    f.open();
    const auto id = review_and_approve(f, c.program);
    const Tree before = tree_of(f);
    auto r = f.runtime->commit(id, 2);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(f.read("d/new"), "n");
    } else {
      expect_refused(f, id, r, c.refusal, before);
    }
    ASSERT_TRUE(set_flag(f.ws.at(c.flagged), c.flag, false));
  }
}

// Runs `body` in a forked child whose effective and permitted capabilities
// lack `cap` (root keeps its uid and every other capability). Returns the
// child's exit code, or -1 when it could not drop the capability.
int run_without_capability(unsigned cap, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) ::_exit(77);
    data[cap / 32].effective &= ~(1u << (cap % 32));
    data[cap / 32].permitted &= ~(1u << (cap % 32));
    if (::syscall(SYS_capset, &header, data) != 0) ::_exit(77);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 77 ? -1 : WEXITSTATUS(status);
}

// Root without CAP_FOWNER may still write anywhere, but not move another
// user's file out of another user's sticky directory: refused before the
// reservation, as for any other user.
TEST(RuntimeCommitMend, AStickyDirectoryBindsRootWithoutTheOwnersCapability) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes nodes of two owners";
  RuntimeFixture f;
  f.dir("shared");
  f.file("shared/f", "theirs", 0666);
  ASSERT_EQ(::chown(f.ws.at("shared/f").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(f.ws.at("shared").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(f.ws.at("shared").c_str(), 01777), 0);
  const Tree before = tree_of(f);
  f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
  const int code = run_without_capability(CAP_FOWNER, [&] {
    if (host::may_override_ownership() || !host::may_override_directory_permissions()) return 2;
    return refused_in_child(f, "jeq_write('shared/f', 'mine')",
                            "cannot commit file shared/f: the sticky directory shared lets only its owner or the "
                            "owner of shared/f move it");
  });
  if (code == -1) GTEST_SKIP() << "cannot drop CAP_FOWNER here";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(tree_of(f), before);
}

// A change the host refuses once the workspace is being changed (here the
// second of two files turns immutable just before the commit moves it
// aside): recovery puts the first back at once, and the commit fails with
// what the host refused and that nothing changed, not with a request for
// recovery. The transaction is failed and nothing is left behind.
TEST(RuntimeCommitMend, ARefusalAfterTheReservationSaysNothingChanged) {
  RuntimeFixture f;
  if (!flags_settable(f)) GTEST_SKIP() << "attribute flags cannot be set here";
  f.file("a", "a");
  f.file("b", "b");
  f.open();
  const auto id = f.preview("jeq_write('a', 'A')\njeq_write('b', 'B')", "refused");
  const Tree before = tree_of(f);
  struct Context {
    std::string b;
    int reached = 0;
    bool set = false;
  } context{f.ws.at("b")};
  commit::seam::set(
      [](void* raw, std::string_view point, uint64_t*) {
        auto* c = static_cast<Context*>(raw);
        if (point == "before-quarantine-rename" && ++c->reached == 2) c->set = set_flag(c->b, FS_IMMUTABLE_FL);
      },
      &context);
  auto r = f.runtime->commit(id, 0);
  commit::seam::clear();
  ASSERT_TRUE(context.set);
  ASSERT_TRUE(set_flag(context.b, FS_IMMUTABLE_FL, false));
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().commit_error(), nullptr);
  EXPECT_NE(r.error().commit_error()->get<commit::RefusedByHost>(), nullptr);
  EXPECT_EQ(r.error().text(), "transaction " + vfs::digest_hex(id) +
                                  " was refused by the host, and nothing changed: move old node to quarantine at b: " +
                                  host::IoError::from_errno(EPERM).text());
  EXPECT_EQ(f.state_of(id), TransactionState::Failed);
  EXPECT_EQ(tree_of(f), before);
  EXPECT_TRUE(f.transaction_dirs().empty());
  f.runtime.reset();
  f.open();
  expect_report(f.runtime->startup_report(), 0, 0, 0, 0);
}
}  // namespace
}  // namespace jeq::runtime::testing
