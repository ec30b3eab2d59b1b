// The crash and fault matrix: every shape of commit stopped at every
// checkpoint, every operation index included, either by a child process
// dying there or by the fault hook. Afterwards the transaction directory is
// read the way recovery reads it, and the workspace must be exactly the
// committed tree (with a completion marker) or exactly the tree before the
// commit (rolled back, restored nodes keeping their inodes).
#include <gtest/gtest.h>

#include "call_log.h"
#include "engine_fixture.h"

namespace jeq::commit::testing {
namespace {

using FK = CommitFaultPoint::Kind;
using store::TransactionState;

TransactionState state_after(const CommitFaultPoint& point) {
  if (point.kind < FK::CommitStatePersisted) return TransactionState::Revalidating;
  if (point.kind == FK::CommittedStatePersisted) return TransactionState::Committed;
  return TransactionState::Committing;
}

// The tree a clean commit of the shape leaves.
Tree committed_tree(const Shape& shape, size_t* operations) {
  Workspace w;
  shape.setup(w);
  Prepared p = shape.prepare(w);
  Attempt a(w, p);
  auto r = a.run();
  EXPECT_TRUE(r.ok()) << shape.name << ": " << (r.ok() ? "" : r.error().text());
  if (r.ok()) {
    EXPECT_EQ(r->operations, p.plan.operations.size());
    EXPECT_EQ(r->verified_paths, p.plan.expected_states.size());
  }
  EXPECT_EQ(w.state(p), TransactionState::Committed);
  *operations = p.plan.operations.size();
  return without_inodes(w.tree());
}

void check_settled(Workspace& w, const Prepared& p, const CommitFaultPoint& point, const Tree& before,
                   const Tree& committed) {
  EXPECT_EQ(w.state(p), state_after(point));
  RecoveryRun rec = recover(w);
  ASSERT_EQ(rec.error, "");
  ASSERT_TRUE(rec.conflicts.empty()) << rec.conflicts[0].reason << " at "
                                     << (rec.conflicts[0].path ? rec.conflicts[0].path->text() : "-");
  bool marker_expected = point.kind >= FK::CommitMarkerSynced;
  EXPECT_EQ(rec.finalized, marker_expected ? 1u : 0u);
  EXPECT_EQ(rec.rolled_back, marker_expected ? 0u : 1u);
  EXPECT_EQ(rec.cleaned, 1u);
  if (marker_expected) {
    EXPECT_EQ(without_inodes(w.tree()), committed);
  } else {
    EXPECT_EQ(w.tree(), before);
  }
  EXPECT_TRUE(transactions_empty(w));
}

class CrashMatrix : public ::testing::TestWithParam<size_t> {};

TEST_P(CrashMatrix, EveryCheckpointSettles) {
  const Shape shape = crash_shapes()[GetParam()];
  size_t operations = 0;
  Tree committed = committed_tree(shape, &operations);
  ASSERT_GT(committed.size() + operations, 0u);
  for (const auto& point : checkpoints(operations)) {
    for (bool crash : {true, false}) {
      SCOPED_TRACE(shape.name + (crash ? " crash at " : " fault at ") + point.debug());
      Workspace w;
      shape.setup(w);
      Tree before = w.tree();
      Prepared p = shape.prepare(w);
      Attempt a(w, p);
      if (crash) {
        ASSERT_TRUE(a.crash_at(point));
      } else {
        auto r = a.run([&](const CommitFaultPoint& reached) { return reached == point; });
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "injected fault at " + point.debug());
      }
      a.tx.reset();
      check_settled(w, p, point, before, committed);
    }
  }
}

std::string shape_name(const ::testing::TestParamInfo<size_t>& info) { return crash_shapes()[info.param].name; }

INSTANTIATE_TEST_SUITE_P(Shapes, CrashMatrix, ::testing::Range<size_t>(0, crash_shapes().size()), shape_name);

TEST(Driver, EmptyPlanStillWritesPlanJournalAndMarker) {
  Workspace w;
  Prepared p = w.prepare([](vfs::Overlay&) {});
  ASSERT_TRUE(p.plan.operations.empty());
  Attempt a(w, p);
  auto r = a.run([](const CommitFaultPoint& pt) { return pt.kind == FK::CommittedStatePersisted; });
  ASSERT_FALSE(r.ok());
  for (const char* f : {"plan", "journal", "commit-complete"}) {
    struct stat st;
    EXPECT_EQ(::fstatat(a.tx.get(), f, &st, AT_SYMLINK_NOFOLLOW), 0) << f;
  }
  EXPECT_EQ(w.state(p), TransactionState::Committed);
}

// A new file costs three flushes: its staged copy, its parent directory, and
// the journal flush that carries its done record and the next intent. The
// installed file is the staged node and is not flushed again.
TEST(Driver, ThreeFlushesPerNewFile) {
  auto commit_files = [](int files) {
    Workspace w;
    Prepared p = w.prepare([&](vfs::Overlay& ov) {
      for (int i = 0; i < files; ++i) ASSERT_TRUE(ov.write_file(P("f" + std::to_string(i)), B("new")).ok());
    });
    CallLog log(w.ws.path());
    Observing on(log);
    Attempt a(w, p);
    EXPECT_TRUE(a.run().ok());
    return log;
  };
  CallLog one = commit_files(1), four = commit_files(4);
  EXPECT_EQ(four.count("sync "), one.count("sync ") + 3 * 3);
  // The installed files are f0 to f3; staged names are random and may also start with "f".
  for (const auto& c : four.calls)
    for (int i = 0; i < 4; ++i) EXPECT_NE(c, "sync f" + std::to_string(i)) << c;
  auto installed = std::find(four.calls.begin(), four.calls.end(), "link 00000002 -> f2");
  ASSERT_NE(installed, four.calls.end());
  std::vector<std::string> after(installed + 1, installed + 5);
  EXPECT_EQ(after[0].rfind("sync jeq-host-", 0), 0u) << after[0];  // the workspace root
  EXPECT_EQ(std::vector<std::string>(after.begin() + 1, after.end()),
            (std::vector<std::string>{"write journal", "write journal", "sync journal"}));
}

TEST(Driver, ChangedDependencyMakesTheCommitStale) {
  Workspace w;
  w.file("m", "old");
  Prepared p = w.prepare([](vfs::Overlay& ov) { ASSERT_TRUE(ov.write_file(P("m"), B("new")).ok()); });
  w.file("m", "changed on the host");
  Tree before = w.tree();
  Attempt a(w, p);
  auto r = a.run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "commit dependencies are stale (1 conflict(s))");
  EXPECT_EQ(w.state(p), TransactionState::Stale);
  EXPECT_EQ(w.tree(), before);
}

TEST(Driver, JournalRecordsWitnessesOfEveryOperation) {
  Workspace w;
  w.link("l", "t");
  Prepared p = w.prepare([](vfs::Overlay& ov) { ASSERT_TRUE(ov.rename(P("l"), P("l2")).ok()); });
  ASSERT_EQ(p.plan.operations.size(), 2u);  // Quarantine l, InstallSymlink l2
  auto old_link = *host::stamp_at(w.root(), "l").value();
  Attempt a(w, p);
  auto r = a.run([](const CommitFaultPoint& pt) { return pt.kind == FK::CommitMarkerSynced; });
  ASSERT_FALSE(r.ok());
  auto j = CommitJournal::read(a.tx.get(), 1 << 20);
  ASSERT_TRUE(j.ok());
  auto root = witness_of(host::stamp_open_directory(w.root(), ".").value());
  EXPECT_FALSE(j->pending.has_value());
  EXPECT_EQ(j->intents.at(0), (IntentRecord{std::nullopt, root}));
  ASSERT_TRUE(j->intents.at(1).source.has_value());
  auto installed = *host::stamp_at(w.root(), "l2").value();
  EXPECT_EQ(*j->intents.at(1).source, witness_of(installed));  // the staged link, moved into place
  EXPECT_EQ(j->dones.at(0), witness_of(old_link));             // the old link, now in quarantine
  EXPECT_EQ(j->dones.at(1), witness_of(installed));
}

TEST(Driver, TooManyDependenciesFailsBeforeAnyChange) {
  Workspace w;
  w.cap.limits.max_dependencies = 1;
  Prepared p = w.prepare([](vfs::Overlay& ov) { ASSERT_TRUE(ov.write_file(P("f"), B("x")).ok()); });
  Tree before = w.tree();
  Attempt a(w, p);
  auto r = a.run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "commit has 2 dependencies; maximum is 1");
  EXPECT_EQ(w.state(p), TransactionState::Revalidating);
  EXPECT_EQ(w.tree(), before);
}

TEST(Driver, ChangedParentMakesTheCommitStale) {
  Workspace w;
  w.dir("d");
  Prepared p = w.prepare([](vfs::Overlay& ov) { ASSERT_TRUE(ov.write_file(P("d/f"), B("new")).ok()); });
  // A new name's parent need only be a directory still; the dependency
  // check finds the file first, before the pinning would.
  ASSERT_EQ(::rmdir(w.at("d").c_str()), 0);
  w.file("d", "now a file");
  Attempt a(w, p);
  auto r = a.run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "commit dependencies are stale (1 conflict(s))");
  EXPECT_EQ(w.state(p), TransactionState::Stale);
}

// The installed link fails its check: the commit takes back what it wrote
// and ends Stale. The link is the commit's by identity but not by the
// planned content, so it is not removed: only what proves itself the
// commit's own by both is. The old link is back at its path.
TEST(Driver, LinkTargetWithABackslashFailsItsCheckAndIsNotRemovedUnproven) {
  Workspace w;
  w.dir("a");
  w.link("a/l", "x\\y");  // staged as "x/y", so the installed link fails its check
  Prepared p = w.prepare([](vfs::Overlay& ov) { ASSERT_TRUE(ov.rename(P("a/l"), P("a/l2")).ok()); });
  Attempt a(w, p);
  auto r = a.run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "commit dependencies are stale (1 conflict(s))");
  EXPECT_EQ(w.state(p), TransactionState::Committing);
  a.tx.reset();
  RecoveryRun rec = recover(w);
  EXPECT_EQ(rec.error, "");
  EXPECT_TRUE(rec.conflicts.empty());
  EXPECT_TRUE(transactions_empty(w));
  char buf[16];
  ssize_t n = ::readlink(w.at("a/l").c_str(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "x\\y");
  n = ::readlink(w.at("a/l2").c_str(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "x/y");
}

}  // namespace
}  // namespace jeq::commit::testing
