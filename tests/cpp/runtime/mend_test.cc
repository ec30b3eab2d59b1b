// Plans refused before their reservation because the commit could not
// finish or undo them here: a new directory its owner may not write into
// (unless the process may anyway), and a link target holding a backslash.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "crash_fixture.h"
#include "host/privilege.h"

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
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), 7);
    EXPECT_EQ(r.error().text(), "cannot commit new directory " + std::string(c.created) +
                                    " with mode 0o555: the commit needs owner write and search access to it");
    EXPECT_EQ(f.state_of(id), TransactionState::Approved);
    EXPECT_EQ(tree_of(f), before);
    EXPECT_TRUE(f.transaction_dirs().empty());
    f.runtime.reset();
    f.open();
    expect_report(f.runtime->startup_report(), 0, 0, 0, 0);
  }
}

TEST(RuntimeCommitMend, ALinkTargetWithABackslashIsRefused) {
  RuntimeFixture f;
  ASSERT_EQ(::symlink("a\\b", f.ws.at("l").c_str()), 0);
  f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
  f.open();
  const auto id = review_and_approve(f, "jeq_move('l', 'l2')");
  const Tree before = tree_of(f);
  auto r = f.runtime->commit(id, 2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), 7);
  EXPECT_EQ(r.error().text(), "cannot commit symbolic link l2: its target holds a backslash");
  EXPECT_EQ(f.state_of(id), TransactionState::Approved);
  EXPECT_EQ(tree_of(f), before);
  EXPECT_TRUE(f.transaction_dirs().empty());
}

}  // namespace
}  // namespace jeq::runtime::testing
