// Plans refused before their reservation because the commit could not
// finish or undo them here: a new directory its owner may not write into
// (unless the process may anyway), and a link target holding a backslash.
//
// Programs cannot move or copy nodes yet (the tools answer with path values,
// which cannot cross into a program), so these transactions are recorded
// here from an overlay of the workspace, as a run records a review.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "crash_fixture.h"
#include "host/privilege.h"
#include "runtime/capture.h"
#include "vfs/overlay.h"

namespace jeq::runtime::testing {
namespace {

using vfs::VPath;

VPath P(const char* text) { return VPath::parse(text).value(); }
vfs::Digest principal() { return vfs::domain_digest("principal-v1", std::string_view("carol")); }

// A transaction waiting for review whose changes are `edits` on a fresh
// capture, kept durably as a run keeps it.
store::TransactionId record_review(const RuntimeFixture& f, const std::function<void(vfs::Overlay&)>& edits) {
  const TransactionRuntime& rt = *f.runtime;
  auto snapshot = capture_under_shared_lock(rt.runtime_directory(), rt.workspace(), rt.blobs().access(), {});
  EXPECT_TRUE(snapshot.ok());
  vfs::Overlay ov(*snapshot);
  edits(ov);
  auto diff = ov.canonical_diff().value();
  ov.record_parent_dependencies(diff);
  store::PendingArtifact a;
  a.receipt.decision = policy::RuntimeDecision::classify(f.config.policy, diff.entries, ov.effects(), {},
                                                         (*snapshot)->nodes().size());
  EXPECT_EQ(a.receipt.decision.code(), policy::kReviewCode);
  a.binding = vfs::compute_binding_digests(diff.digest, ov.reads(), ov.writes(), "recorded", f.config.policy.digest(),
                                           (*snapshot)->digest(), vfs::Digest{}, std::nullopt);
  const store::TransactionId id = vfs::transaction_digest(a.binding);
  a.receipt.transaction = id;
  a.receipt.base_snapshot = (*snapshot)->digest();
  a.receipt.diff = diff.digest;
  a.receipt.changed_paths = diff.entries.size();
  a.receipt.state = TransactionState::PendingApproval;
  a.metrics = a.receipt.decision.metrics;
  a.review_effects = ov.effects();
  a.evidence_complete = true;
  a.read_dependencies = ov.reads();
  a.write_dependencies = ov.writes();
  a.diff = std::move(diff);
  auto bytes = a.encode(f.config.limits.artifact_limits()).value();
  store::TransactionRecord record;
  record.transaction = id;
  record.base_snapshot = a.binding.base_snapshot;
  record.state = TransactionState::PendingApproval;
  record.artifact = rt.blobs().write(ByteView(bytes.data(), bytes.size())).value();
  EXPECT_TRUE(rt.store().insert(record).ok());
  EXPECT_TRUE(rt.approve(id, principal(), 1, 100).ok());
  return id;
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
    std::function<void(vfs::Overlay&)> edits;
  };
  const Case cases[] = {
      {"copy", "ro2",
       [](vfs::Overlay& ov) {
         ASSERT_TRUE(ov.create_dir(P("ro2"), 0555).ok());
         ASSERT_TRUE(ov.write_file(P("ro2/f"), ov.read_file(P("ro/f")).value()).ok());
       }},
      {"rename", "ro3", [](vfs::Overlay& ov) { ASSERT_TRUE(ov.rename(P("ro"), P("ro3")).ok()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFixture f;
    ReadOnlyDir ro(f);
    f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
    f.open();
    const auto id = record_review(f, c.edits);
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
  const auto id = record_review(f, [](vfs::Overlay& ov) { ASSERT_TRUE(ov.rename(P("l"), P("l2")).ok()); });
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
