// Single power-loss and crash states picked from the explorer's recordings,
// each one a state that once needed a manual fix: a completion marker
// showing partly, a created directory without its marker, a rollback or a
// clean-up cut off half way, a move between two directories with only one of
// them flushed. Each is rebuilt on disk, looked at, and recovered twice.
#include <sys/stat.h>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "commit/durable_file.h"
#include "explorer.h"
#include "support/run_program.h"

namespace jeq::commit::testing {
namespace {

const Scenario kCommit{"commit", std::nullopt};

// The first recorded call of the reference that `pick` accepts.
size_t first_call(const Reference& ref, const std::function<bool(const RecordedCall&)>& pick) {
  for (size_t i = 0; i < ref.calls.size(); ++i) {
    if (pick(ref.calls[i])) return i;
  }
  ADD_FAILURE() << "no such call";
  return 0;
}

bool is(const RecordedCall& c, DurableOp op, std::string_view shape_part, std::string_view phase = {}) {
  return c.op == op && c.shape.find(shape_part) != std::string::npos && (phase.empty() || c.phase == phase);
}

bool present(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The only transaction directory, pinned.
host::Fd transaction_dir(const Live& live) {
  int transactions = live.w.runtime.transactions->get();
  auto tx = host::pin_internal_directory(transactions, vfs::digest_hex(live.p.id));
  EXPECT_TRUE(tx.ok());
  return tx.ok() ? std::move(*tx) : host::Fd();
}

// The size of the one temporary in `dir`, or -1.
int64_t temporary_size(int dir) {
  DIR* d = ::fdopendir(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d == nullptr) return -1;
  int64_t size = -1;
  while (struct dirent* e = ::readdir(d)) {
    struct stat st;
    if (is_temporary_name(e->d_name) && ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) size = st.st_size;
  }
  ::closedir(d);
  return size;
}

// `tesk-dev recover` on the workspace as the state left it: a runtime opened
// there settles it at once. The runtime's store is its own, so the
// transaction is unknown to it. Empty when it printed counts and no conflict.
std::string tesk_dev_recovers(const std::string& workspace) {
  std::string text;
  const int status = jeq::testing::run_program({JEQ_TESK_DEV, "recover", workspace}, &text);
  const bool one_line = text.rfind("finalized=", 0) == 0 && text.find('\n') == text.size() - 1;
  if (status != 0 || !one_line) return "tesk-dev recover: " + text;
  return "";
}

// The state recovered by `tesk-dev recover` first, which must leave the
// settled tree. The fixture's store then finds its record without a
// directory: one at Committing can no longer be accounted for from the
// workspace, so its recovery names the transaction in a conflict and changes
// nothing; any other record settles quietly.
std::string recovered_by_tesk_dev(Live& live, const Reference& ref, const PowerLossState& s) {
  if (auto e = tesk_dev_recovers(live.w.ws.path()); !e.empty()) return e;
  const Tree settled = live.w.tree();
  if (auto e = settled_as_expected(live, ref, s, settled); !e.empty()) return e;
  NoFlush quiet;
  Observing on(quiet);
  RecoveryRun after = recover(live.w);
  bool only_the_missing_directory = after.error.empty();
  for (const auto& c : after.conflicts) {
    only_the_missing_directory =
        only_the_missing_directory && c.id == live.p.id && c.reason.rfind("transaction directory is missing", 0) == 0;
  }
  if (!only_the_missing_directory) return "the fixture's recovery: " + recovery_text(after);
  if (live.w.tree() != settled) return "the fixture's recovery changed the tree";
  return "";
}

std::string check_state_with_tesk_dev(const Shape& shape, const Scenario& sc, const Reference& ref,
                                      const PowerLossState& s) {
  std::string error;
  auto live = rebuild(shape, sc, ref, s, error);
  if (!error.empty()) return error;
  return recovered_by_tesk_dev(*live, ref, s);
}

TEST(PowerLoss, TheCompletionMarkerNeverShowsPartly) {
  Shape shape = shape_named("create_file");
  Reference ref = make_reference(shape, kCommit);
  size_t write =
      first_call(ref, [](const RecordedCall& c) { return is(c, DurableOp::Write, "<tmp>", "completion marker"); });
  for (uint64_t cut : {0, 36, 71}) {
    SCOPED_TRACE(cut);
    // Power fails before the marker's bytes are flushed; its name is durable.
    PowerLossState s{write + 1, {}, {{write, cut}}, ""};
    std::string error;
    auto live = rebuild(shape, kCommit, ref, s, error);
    ASSERT_EQ(error, "");
    host::Fd tx = transaction_dir(*live);
    EXPECT_FALSE(present(tx.get(), kMarkerName));
    EXPECT_EQ(temporary_size(tx.get()), static_cast<int64_t>(cut));
    tx.reset();
    EXPECT_EQ(recovered_by_tesk_dev(*live, ref, s), "");  // rolled back: the tree before the commit
  }
}

TEST(PowerLoss, ACreatedDirectoryAppearsOnlyWithItsMarker) {
  Shape shape = shape_named("nested_create");
  Reference ref = make_reference(shape, kCommit);
  size_t mkdir = first_call(ref, [](const RecordedCall& c) { return is(c, DurableOp::Mkdir, "00000000.dir"); });
  size_t marker_write =
      first_call(ref, [](const RecordedCall& c) { return is(c, DurableOp::Write, "00000000.dir/<tmp>"); });
  size_t moved = first_call(ref, [](const RecordedCall& c) { return is(c, DurableOp::Rename, "00000000.dir -> a"); });
  struct Case {
    const char* what;
    PowerLossState state;
    bool in_workspace;
  };
  std::vector<Case> cases{
      {"bare in the stage", {mkdir + 1, {}, {}, ""}, false},
      {"empty marker in the stage", {marker_write + 1, {}, {{marker_write, 0}}, ""}, false},
      {"moved into place", {moved + 1, {}, {}, ""}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto live = rebuild(shape, kCommit, ref, c.state, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(present(live->w.root(), "a"), c.in_workspace);
    if (c.in_workspace) {
      auto a = host::open_beneath(live->w.root(), "a", O_RDONLY | O_DIRECTORY).value();
      EXPECT_TRUE(verify_ownership_marker(a.get(), live->p.id, 0).value());
    }
    EXPECT_EQ(recovered_by_tesk_dev(*live, ref, c.state), "");
  }
}

// A process dying after any call of a rollback, or of the clean-up after it,
// leaves what a second recovery settles.
TEST(PowerLoss, ARollbackCutOffAnywhereRunsAgain) {
  for (const char* name : {"mixed", "file_to_directory", "nested_create"}) {
    Shape shape = shape_named(name);
    Scenario sc{"rollback after Verified", CommitFaultPoint{CommitFaultPoint::Kind::Verified, 0}};
    Reference ref = make_reference(shape, sc);
    ASSERT_GT(ref.calls.size(), 5u);
    for (size_t crash = 0; crash <= ref.calls.size(); ++crash) {
      SCOPED_TRACE(std::string(name) + " " + describe(ref, PowerLossState{crash, {}, {}, "cut off"}));
      EXPECT_EQ(check_state_with_tesk_dev(shape, sc, ref, PowerLossState{crash, {}, {}, ""}), "");
    }
  }
}

// Cut off after any call of the clean-up, the transaction directory is
// either whole or retired: recovery never reads one with files missing.
TEST(PowerLoss, ACleanUpCutOffAnywhereLeavesNoHalfDirectory) {
  Shape shape = shape_named("mixed");
  Reference ref = make_reference(shape, kCommit);
  size_t first = first_call(ref, [](const RecordedCall& c) { return c.phase == "clean-up"; });
  EXPECT_TRUE(is(ref.calls[first], DurableOp::Rename, "<id> -> <id>.retired"));
  for (size_t crash = first; crash <= ref.calls.size(); ++crash) {
    SCOPED_TRACE(describe(ref, PowerLossState{crash, {}, {}, "cut off"}));
    PowerLossState s{crash, {}, {}, ""};
    std::string error;
    auto live = rebuild(shape, kCommit, ref, s, error);
    ASSERT_EQ(error, "");
    int transactions = live->w.runtime.transactions->get();
    std::string name = vfs::digest_hex(live->p.id);
    if (present(transactions, name)) {
      host::Fd tx = transaction_dir(*live);
      for (const char* f : {kPlanName, kJournalName, kMarkerName, kStageName, kQuarantineName}) {
        EXPECT_TRUE(present(tx.get(), f)) << f;
      }
    }
    EXPECT_EQ(recovered_by_tesk_dev(*live, ref, s), "");
  }
}

// Moves between two directories flush the destination first: a power loss
// between the two flushes leaves the node under both names, never under
// neither, and recovery settles both.
TEST(PowerLoss, AMoveWithOnlyOneDirectoryFlushedKeepsTheNode) {
  for (const char* name : {"modify_file", "rename_link", "mixed"}) {
    Shape shape = shape_named(name);
    Reference ref = make_reference(shape, kCommit);
    std::map<std::string, size_t> split;
    for (const PowerLossState& s : power_loss_states(ref.calls)) {
      EXPECT_EQ(s.deviation.find("neither name"), std::string::npos) << name << ": " << describe(ref, s);
      if (s.deviation != "move split (both names)") continue;
      const RecordedCall& move = ref.calls[ref.changes[s.dropped[0]].call];
      ++split[move.phase];
      SCOPED_TRACE(std::string(name) + ": " + describe(ref, s));
      EXPECT_EQ(check_state_with_tesk_dev(shape, kCommit, ref, s), "");
    }
    EXPECT_GT(split["apply quarantine and its done record"], 0u) << name;
    if (std::string_view(name) != "modify_file") {
      EXPECT_GT(split["apply install link and its done record"], 0u) << name;
    }
  }
}

// A commit that died right after writing its plan is rolled back by the
// runtime's recovery: nothing of the workspace changed before its intent.
TEST(PowerLoss, ACommitKilledAtItsPlanRollsBack) {
  for (const char* name : {"create_file", "mixed"}) {
    SCOPED_TRACE(name);
    Workspace w;
    Shape shape = shape_named(name);
    shape.setup(w);
    Prepared p = shape.prepare(w);
    const Tree before = w.tree();
    {
      Attempt a(w, p);
      ASSERT_TRUE(a.crash_at({CommitFaultPoint::Kind::PlanSynced, 0}));
    }
    EXPECT_EQ(tesk_dev_recovers(w.ws.path()), "");
    EXPECT_EQ(w.tree(), before);
    EXPECT_TRUE(transactions_empty(w));
  }
}

}  // namespace
}  // namespace jeq::commit::testing
