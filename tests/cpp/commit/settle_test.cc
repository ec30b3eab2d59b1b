// What ordinary host actions leave for a rollback, and what a commit that
// meets one while it runs does: every original whose path the host did not
// touch goes back, the host's nodes stay as it left them, an original that
// cannot go back is kept aside and named, and a conflict at one node keeps
// only what depends on that node waiting.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "commit/kept_aside.h"
#include "commit/seam.h"
#include "engine_fixture.h"
#include "host/durable_seam.h"

namespace jeq::commit::testing {
namespace {

using FK = CommitFaultPoint::Kind;
using store::TransactionState;

// Three rewritten files, one below a directory, and one new file in a new
// directory: "a" and "z" sort on both sides of "m".
Prepared rewrite_three(Workspace& w) {
  w.file("a", "old a");
  w.dir("m");
  w.file("m/x", "old x");
  w.file("z", "old z");
  return w.prepare([](vfs::Overlay& ov) {
    ASSERT_TRUE(ov.write_file(P("a"), B("new a")).ok());
    ASSERT_TRUE(ov.write_file(P("m/x"), B("new x")).ok());
    ASSERT_TRUE(ov.write_file(P("z"), B("new z")).ok());
  });
}

uint32_t last_operation(const Prepared& p) { return static_cast<uint32_t>(p.plan.operations.size() - 1); }

// A conflict (an original tampered with inside the quarantine, which only
// the commit reaches) keeps its node and what depends on it waiting; every
// independent original goes back, whichever side of it the walk meets.
TEST(SettleNodeByNode, AConflictAtOneNodeKeepsNoIndependentOriginalOut) {
  Workspace w;
  Prepared p = rewrite_three(w);
  Attempt a(w, p);
  ASSERT_TRUE(a.crash_at({FK::DoneSynced, last_operation(p)}));
  a.tx.reset();
  // The quarantine slot of "m/x", found by its content.
  const std::string q = w.at(".jeq-runtime/transactions/" + a.name + "/quarantine/");
  std::string slot;
  for (const PlanOperation& op : p.plan.operations) {
    if (op.kind == PlanOperationKind::Quarantine && op.path == P("m/x")) slot = q + slot_name(op.parameter);
  }
  ASSERT_EQ(read_text(slot), "old x");
  // The original swapped for a copy of its own bytes.
  TestDir outside;
  const std::string held = outside.path() + "/x";
  ASSERT_EQ(::rename(slot.c_str(), held.c_str()), 0);
  write_text(slot, "old x");
  RecoveryRun r = recover(w);
  EXPECT_EQ(outcome(r), "quarantined node identity changed @ m/x");
  EXPECT_EQ(read_text(w.at("a")), "old a");
  EXPECT_EQ(read_text(w.at("z")), "old z");
  EXPECT_EQ(read_text(held), "old x");
  EXPECT_EQ(read_text(w.at("m/x")), "<missing>");
  EXPECT_EQ(w.state(p), TransactionState::RecoveryRequired);
  // Mended, the next recovery finishes it.
  ASSERT_EQ(::rename(held.c_str(), slot.c_str()), 0);
  EXPECT_EQ(outcome(recover(w)), "settled");
  EXPECT_EQ(read_text(w.at("m/x")), "old x");
  EXPECT_TRUE(transactions_empty(w));
  EXPECT_EQ(w.state(p), TransactionState::Failed);
}

struct HostCase {
  const char* name;
  std::function<Prepared(Workspace&)> prepare;
  // Where the commit dies: the operation of this kind at this path.
  PlanOperationKind kind;
  const char* path;
  FK at;
  std::function<void(Workspace&)> host;
  // Path -> content ("" for a directory, null for none) after recovery.
  std::vector<std::pair<const char*, const char*>> expected;
  // Paths kept aside, with their content.
  std::vector<std::pair<const char*, const char*>> kept;
};

uint32_t index_of(const Prepared& p, PlanOperationKind kind, const char* path) {
  for (size_t i = 0; i < p.plan.operations.size(); ++i) {
    const PlanOperation& op = p.plan.operations[i];
    if (op.kind == kind && op.path == P(path)) return static_cast<uint32_t>(i);
  }
  ADD_FAILURE() << "no such operation at " << path;
  return 0;
}

std::vector<HostCase> host_cases() {
  using K = PlanOperationKind;
  auto with_dir = [](Workspace& w) {
    w.file("top", "old top");
    w.dir("d");
    w.file("d/f1", "old f1");
    w.file("d/f2", "old f2");
    return w.prepare([](vfs::Overlay& ov) {
      ASSERT_TRUE(ov.write_file(P("top"), B("new top")).ok());
      ASSERT_TRUE(ov.write_file(P("d/f1"), B("new f1")).ok());
      ASSERT_TRUE(ov.write_file(P("d/f2"), B("new f2")).ok());
    });
  };
  auto new_tree = [](Workspace& w) {
    w.file("top", "old top");
    return w.prepare([](vfs::Overlay& ov) {
      ASSERT_TRUE(ov.write_file(P("top"), B("new top")).ok());
      ASSERT_TRUE(ov.create_dir(P("nd"), 0755).ok());
      ASSERT_TRUE(ov.create_dir(P("nd/sub"), 0755).ok());
      ASSERT_TRUE(ov.write_file(P("nd/sub/x"), B("x")).ok());
    });
  };
  return {
      {"rm -rf of the directory the commit writes in",
       with_dir,
       K::InstallFile,
       "d/f1",
       FK::DoneSynced,
       [](Workspace& w) { ASSERT_EQ(std::system(("rm -rf '" + w.at("d") + "'").c_str()), 0); },
       {{"top", "old top"}, {"d", nullptr}},
       {{"d/f2", "old f2"}, {"d/f1", "old f1"}}},
      {"the directory moved away and replaced by an empty one",
       with_dir,
       K::InstallFile,
       "d/f1",
       FK::DoneSynced,
       [](Workspace& w) {
         ASSERT_EQ(::rename(w.at("d").c_str(), w.at("archived").c_str()), 0);
         ASSERT_EQ(::mkdir(w.at("d").c_str(), 0755), 0);
       },
       {{"top", "old top"}, {"d", ""}, {"d/f1", nullptr}, {"archived/f1", "new f1"}, {"archived/f2", nullptr}},
       {{"d/f2", "old f2"}, {"d/f1", "old f1"}}},
      {"the directory replaced by a link to where it went",
       with_dir,
       K::Quarantine,
       "d/f1",
       FK::DoneSynced,
       [](Workspace& w) {
         ASSERT_EQ(::rename(w.at("d").c_str(), w.at("archived").c_str()), 0);
         ASSERT_EQ(::symlink("archived", w.at("d").c_str()), 0);
       },
       {{"top", "old top"}, {"archived/f1", nullptr}, {"archived/f2", "old f2"}},
       {{"d/f1", "old f1"}}},
      {"a file the commit rewrites, removed before its quarantine",
       with_dir,
       K::Quarantine,
       "d/f2",
       FK::IntentSynced,
       [](Workspace& w) { ASSERT_EQ(::unlink(w.at("d/f2").c_str()), 0); },
       {{"top", "old top"}, {"d/f1", "old f1"}, {"d/f2", nullptr}},
       {}},
      {"a file the commit rewrites, renamed by the host before its quarantine",
       with_dir,
       K::Quarantine,
       "d/f2",
       FK::IntentSynced,
       [](Workspace& w) { ASSERT_EQ(::rename(w.at("d/f2").c_str(), w.at("d/f2.bak").c_str()), 0); },
       {{"top", "old top"}, {"d/f1", "old f1"}, {"d/f2", nullptr}, {"d/f2.bak", "old f2"}},
       {}},
      {"an installed file the host removed",
       with_dir,
       K::InstallFile,
       "d/f2",
       FK::DoneSynced,
       [](Workspace& w) { ASSERT_EQ(::unlink(w.at("d/f2").c_str()), 0); },
       {{"top", "old top"}, {"d/f1", "old f1"}, {"d/f2", "old f2"}},
       {}},
      {"a created directory moved away as it appeared, a new one in its place",
       new_tree,
       K::InstallFile,
       "nd/sub/x",
       FK::DoneSynced,
       [](Workspace& w) {
         ASSERT_EQ(::rename(w.at("nd").c_str(), w.at("archived").c_str()), 0);
         ASSERT_EQ(::mkdir(w.at("nd").c_str(), 0755), 0);
       },
       {{"top", "old top"}, {"nd", ""}, {"nd/sub", nullptr}, {"archived/sub/x", "x"}},
       {}},
      {"a created directory replaced by a link",
       new_tree,
       K::CreateDirectory,
       "nd/sub",
       FK::DoneSynced,
       [](Workspace& w) {
         ASSERT_EQ(::rename(w.at("nd").c_str(), w.at("archived").c_str()), 0);
         ASSERT_EQ(::symlink("archived", w.at("nd").c_str()), 0);
       },
       {{"top", "old top"}, {"archived/sub", ""}},
       {}},
  };
}

// Each state an ordinary host action explains settles: the transaction
// ends Failed, nothing is left under "transactions", and every node is
// where the case says.
TEST(SettleNodeByNode, StatesTheHostExplainsSettle) {
  for (const HostCase& c : host_cases()) {
    SCOPED_TRACE(c.name);
    Workspace w;
    Prepared p = c.prepare(w);
    Attempt a(w, p);
    ASSERT_TRUE(a.crash_at({c.at, index_of(p, c.kind, c.path)}));
    a.tx.reset();
    c.host(w);
    RecoveryRun r = recover(w);
    EXPECT_EQ(outcome(r), "settled");
    EXPECT_TRUE(transactions_empty(w));
    EXPECT_EQ(w.state(p), TransactionState::Failed);
    for (const auto& [path, content] : c.expected) {
      SCOPED_TRACE(path);
      struct stat st;
      const bool present = ::lstat(w.at(path).c_str(), &st) == 0;
      if (content == nullptr) {
        EXPECT_FALSE(present);
      } else if (*content == '\0') {
        EXPECT_TRUE(present && S_ISDIR(st.st_mode));
      } else {
        EXPECT_EQ(read_text(w.at(path)), content);
      }
    }
    ASSERT_EQ(r.kept.size(), c.kept.size());
    for (size_t k = 0; k < c.kept.size(); ++k) {
      EXPECT_EQ(r.kept[k].path, P(c.kept[k].first));
      EXPECT_EQ(r.kept[k].place, kept_place(w, p, c.kept[k].first));
      EXPECT_EQ(read_text(r.kept[k].place), c.kept[k].second);
    }
    // Settled for good: another recovery finds nothing.
    RecoveryRun again = recover(w);
    EXPECT_EQ(outcome(again), "settled");
    EXPECT_EQ(again.rolled_back, 0u);
  }
}

// A second node kept for the same path of the same transaction takes the
// next free place; none is overwritten.
TEST(KeptAsideTest, APlaceTakenGetsTheNextSuffix) {
  Workspace w;
  w.dir("d");
  w.file("d/one", "first");
  w.file("d/two", "second");
  int d = ::open(w.at("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(d, 0);
  KeptAside kept(w.root());
  const store::TransactionId id = vfs::blake3_digest(B("tx"));
  ASSERT_TRUE(kept.keep(id, P("a/b"), d, "one").ok());
  ASSERT_TRUE(kept.keep(id, P("a/b"), d, "two").ok());
  ::close(d);
  const std::string base = ".jeq-runtime/kept/" + vfs::digest_hex(id) + "/a/b";
  ASSERT_EQ(kept.nodes().size(), 2u);
  EXPECT_EQ(kept.nodes()[0].place, base);
  EXPECT_EQ(kept.nodes()[1].place, base + ".1");
  EXPECT_EQ(read_text(w.at(base)), "first");
  EXPECT_EQ(read_text(w.at(base + ".1")), "second");
  struct stat st;
  ASSERT_EQ(::stat(w.at(".jeq-runtime/kept/" + vfs::digest_hex(id) + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// A node that reached its kept place is listed even where a flush after
// the move fails: it is there, and the error says so.
struct FailSyncs : host::seam::DurableObserver {
  host::seam::Verdict before(const host::seam::DurableCall& call) override {
    return call.op == host::seam::DurableOp::Sync ? host::seam::Verdict::Fail : host::seam::Verdict::Proceed;
  }
  void after(const host::seam::DurableCall&) override {}
};

TEST(KeptAsideTest, ANodeWhoseFlushFailsIsStillListed) {
  Workspace w;
  w.dir("d");
  w.file("d/one", "first");
  int d = ::open(w.at("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(d, 0);
  KeptAside kept(w.root());
  const store::TransactionId id = vfs::blake3_digest(B("tx"));
  FailSyncs fail;
  host::seam::set_durable_observer(&fail);
  auto r = kept.keep(id, P("a/b"), d, "one");
  host::seam::set_durable_observer(nullptr);
  ::close(d);
  EXPECT_FALSE(r.ok());
  ASSERT_EQ(kept.nodes().size(), 1u);
  EXPECT_EQ(kept.nodes()[0].path, P("a/b"));
  EXPECT_EQ(read_text(w.at(kept.nodes()[0].place)), "first");
}

}  // namespace
}  // namespace jeq::commit::testing
