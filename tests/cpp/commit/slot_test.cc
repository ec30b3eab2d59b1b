// What a quarantine slot holds when the commit does not finish. A host
// action that lands between the quarantine's proof of a node and its move
// (an editor's save, an appended line, a new entry in a directory the
// commit removes) goes into the slot with the move: that node is the
// host's, and it goes back to its path, or aside where the path is taken,
// whether the commit's take-back or a recovery after a kill meets it. An
// original the journal proves was moved and that is missing from its slot
// was lost inside the transaction directory, unless an undo put it back
// first: recovery refuses, naming it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "commit/seam.h"
#include "engine_fixture.h"

namespace jeq::commit::testing {
namespace {

using FK = CommitFaultPoint::Kind;
using store::TransactionState;

// Three rewritten files and a removed directory: "b" and "d" sit between
// quarantines the take-back restores and ones that never started.
Prepared rewrite(Workspace& w) {
  w.file("a", "old a");
  w.file("b", "old b");
  w.file("c", "old c");
  w.dir("d");
  w.file("d/x", "old x");
  w.file("e", "old e");
  return w.prepare([](vfs::Overlay& ov) {
    ASSERT_TRUE(ov.write_file(P("a"), B("new a")).ok());
    ASSERT_TRUE(ov.write_file(P("b"), B("new b")).ok());
    ASSERT_TRUE(ov.write_file(P("c"), B("new c")).ok());
    ASSERT_TRUE(ov.remove_tree(P("d")).ok());
    ASSERT_TRUE(ov.write_file(P("e"), B("new e")).ok());
  });
}

// How many quarantines the commit reaches before the one of `path`.
int quarantine_number(const Prepared& p, const char* path) {
  int n = 0;
  for (const PlanOperation& op : p.plan.operations) {
    if (op.kind != PlanOperationKind::Quarantine) continue;
    ++n;
    if (op.path == P(path)) return n;
  }
  ADD_FAILURE() << "no quarantine of " << path;
  return 0;
}

struct SlotCase {
  const char* name;
  const char* path;
  // Lands between the proof of `path` and its move.
  std::function<void(Workspace&)> host;
  // Lands once more right before the host's node goes back (null: none).
  std::function<void(Workspace&)> retake;
  // Path -> content ("" for a directory) afterwards; every original not
  // listed is back.
  std::vector<std::pair<const char*, const char*>> expected;
  // The content kept aside for `path`, or null.
  const char* kept;
};

std::vector<SlotCase> slot_cases() {
  return {
      {"an editor's save",
       "b",
       [](Workspace& w) { save_over(w.at("b"), "host b"); },
       nullptr,
       {{"b", "host b"}},
       nullptr},
      {"an appended line",
       "b",
       [](Workspace& w) { write_text(w.at("b"), "+host line", O_APPEND); },
       nullptr,
       {{"b", "old b+host line"}},
       nullptr},
      {"a new entry in a directory the commit removes",
       "d",
       [](Workspace& w) { write_text(w.at("d/new"), "host new"); },
       nullptr,
       {{"d", ""}, {"d/x", "old x"}, {"d/new", "host new"}},
       nullptr},
      {"a save, then another before the node goes back",
       "b",
       [](Workspace& w) { save_over(w.at("b"), "host b"); },
       [](Workspace& w) { save_over(w.at("b"), "host b again"); },
       {{"b", "host b again"}},
       "host b"},
  };
}

struct HostAt {
  Workspace* w = nullptr;
  const SlotCase* c = nullptr;
  int target = 0;
  int reached = 0;
  bool acted = false;
  bool retaken = false;
  bool kill = false;
};

void act(void* ctx, std::string_view point, uint64_t*) {
  auto* h = static_cast<HostAt*>(ctx);
  if (point == "before-quarantine-rename" && ++h->reached == h->target) {
    h->c->host(*h->w);
    h->acted = true;
  }
  if (point == "before-put-back-rename" && h->acted && !h->retaken) {
    h->retaken = true;
    if (h->c->retake) h->c->retake(*h->w);
    if (h->kill) ::_exit(0);
  }
}

void expect_settled(const Workspace& w, const Prepared& p, const SlotCase& c, const std::vector<KeptNode>& kept) {
  const std::pair<const char*, const char*> originals[] = {
      {"a", "old a"}, {"b", "old b"}, {"c", "old c"}, {"d/x", "old x"}, {"e", "old e"}};
  for (const auto& [path, content] : originals) {
    bool listed = false;
    for (const auto& [at, ignored] : c.expected) listed = listed || std::string(at) == path;
    if (!listed) {
      EXPECT_EQ(read_text(w.at(path)), content) << path;
    }
  }
  for (const auto& [path, content] : c.expected) {
    SCOPED_TRACE(path);
    struct stat st;
    if (*content == '\0') {
      EXPECT_TRUE(::lstat(w.at(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    } else {
      EXPECT_EQ(read_text(w.at(path)), content);
    }
  }
  if (c.kept == nullptr) {
    EXPECT_TRUE(kept.empty());
  } else {
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path, P(c.path));
    EXPECT_EQ(read_text(kept_place(w, p, c.path)), c.kept);
  }
}

// The take-back of the running commit puts the host's node back (or
// aside, and names it), and takes back every other change: the commit is
// Stale, and nothing is left to recover.
TEST(QuarantineSlot, TheHostsNodeTheMoveTookGoesBackDuringTheTakeBack) {
  for (const SlotCase& c : slot_cases()) {
    SCOPED_TRACE(c.name);
    Workspace w;
    Prepared p = rewrite(w);
    Attempt a(w, p);
    HostAt h{&w, &c, quarantine_number(p, c.path)};
    seam::set(act, &h);
    auto r = a.run();
    seam::clear();
    ASSERT_TRUE(h.acted);
    ASSERT_FALSE(r.ok());
    const auto* stale = r.error().get<Stale>();
    ASSERT_NE(stale, nullptr) << r.error().text();
    expect_settled(w, p, c, stale->kept);
    a.tx.reset();
    EXPECT_EQ(outcome(recover(w)), "settled");
    EXPECT_TRUE(transactions_empty(w));
    expect_settled(w, p, c, stale->kept);
  }
}

// Killed as it is about to put the host's node back, the commit leaves the
// same state to recovery, which ends it the same way.
TEST(QuarantineSlot, RecoveryAfterAKillEndsAsTheTakeBack) {
  for (const SlotCase& c : slot_cases()) {
    SCOPED_TRACE(c.name);
    Workspace w;
    Prepared p = rewrite(w);
    Attempt a(w, p);
    pid_t pid = ::fork();
    if (pid == 0) {
      HostAt h{&w, &c, quarantine_number(p, c.path)};
      h.kill = true;
      seam::set(act, &h);
      (void)a.run();
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child was not killed at the put-back";
    a.tx.reset();
    RecoveryRun r = recover(w);
    EXPECT_EQ(outcome(r), "settled");
    EXPECT_TRUE(transactions_empty(w));
    EXPECT_EQ(w.state(p), TransactionState::Failed);
    expect_settled(w, p, c, r.kept);
  }
}

std::string slot_path(const Workspace& w, const Attempt& a, const Prepared& p, const char* path) {
  for (const PlanOperation& op : p.plan.operations) {
    if (op.kind == PlanOperationKind::Quarantine && op.path == P(path)) {
      return w.at(".jeq-runtime/transactions/" + a.name + "/quarantine/" + slot_name(op.parameter));
    }
  }
  ADD_FAILURE() << "no quarantine of " << path;
  return "";
}

// Originals deleted from the quarantine after the journal proved them
// moved there are no host's removal: recovery refuses, naming each, keeps
// the transaction directory, and still puts back every other original.
TEST(QuarantineSlot, OriginalsLostFromTheQuarantineAreRefusedNamingThem) {
  Workspace w;
  Prepared p = rewrite(w);
  Attempt a(w, p);
  // Killed with every quarantine done: later records prove each move.
  ASSERT_TRUE(a.crash_at({FK::DoneSynced, static_cast<uint32_t>(quarantine_number(p, "e") - 1)}));
  a.tx.reset();
  for (const char* lost : {"b", "d"}) {
    ASSERT_EQ(std::system(("rm -rf '" + slot_path(w, a, p, lost) + "'").c_str()), 0);
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt == 0 ? "first recovery" : "recovery again");
    RecoveryRun r = recover(w);
    EXPECT_EQ(outcome(r), "quarantined originals are missing: b, d @ b");
    EXPECT_EQ(w.state(p), TransactionState::RecoveryRequired);
    EXPECT_FALSE(transactions_empty(w));
    for (const char* back : {"a", "c", "e"}) EXPECT_EQ(read_text(w.at(back)), "old " + std::string(back));
    EXPECT_EQ(read_text(w.at("b")), "<missing>");
  }
}

// An original a recovery put back before it was killed is the host's to
// change like any other file: removed, renamed or saved over before the
// next recovery, its empty slot is no loss, and that recovery settles,
// where the same empty slot without the put-back refuses (above).
void kill_at_third_put_back(void* ctx, std::string_view point, uint64_t*) {
  if (point == "before-restore-rename" && ++*static_cast<int*>(ctx) == 3) ::_exit(0);
}

TEST(QuarantineSlot, AnOriginalAKilledRecoveryPutBackIsTheHostsToChange) {
  Workspace w;
  Prepared p = rewrite(w);
  Attempt a(w, p);
  ASSERT_TRUE(a.crash_at({FK::DoneSynced, static_cast<uint32_t>(quarantine_number(p, "e") - 1)}));
  a.tx.reset();
  pid_t pid = ::fork();
  if (pid == 0) {
    int reached = 0;
    seam::set(kill_at_third_put_back, &reached);
    (void)recover(w);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the recovery was not killed at its third put-back";
  // The walk goes from the last operation down: "e" and "d" are back.
  ASSERT_EQ(read_text(w.at("e")), "old e");
  ASSERT_EQ(read_text(w.at("d/x")), "old x");
  ASSERT_EQ(::rename(w.at("e").c_str(), w.at("e.host").c_str()), 0);
  ASSERT_EQ(std::system(("rm -rf '" + w.at("d") + "'").c_str()), 0);
  RecoveryRun r = recover(w);
  EXPECT_EQ(outcome(r), "settled");
  EXPECT_TRUE(transactions_empty(w));
  EXPECT_EQ(w.state(p), TransactionState::Failed);
  EXPECT_TRUE(r.kept.empty());
  EXPECT_EQ(read_text(w.at("e.host")), "old e");
  EXPECT_EQ(read_text(w.at("e")), "<missing>");
  EXPECT_EQ(read_text(w.at("d/x")), "<missing>");
  for (const char* back : {"a", "b", "c"}) EXPECT_EQ(read_text(w.at(back)), "old " + std::string(back));
}

}  // namespace
}  // namespace jeq::commit::testing
