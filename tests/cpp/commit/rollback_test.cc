// Rollback of interrupted commits: what it restores, and every place where
// it refuses to guess.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commit/journal.h"
#include "commit/plan.h"
#include "commit/rollback.h"
#include "commit/seam.h"
#include "engine_fixture.h"
#include "host/pin.h"

namespace jeq::commit::testing {
namespace {

using FK = CommitFaultPoint::Kind;

// A workspace whose commit of `shape` died right after `point`.
struct Interrupted {
  Workspace w;
  Tree before;
  Prepared p;
  std::string name;

  Interrupted(const Shape& shape, CommitFaultPoint point) {
    shape.setup(w);
    before = w.tree();
    p = shape.prepare(w);
    Attempt a(w, p);
    EXPECT_TRUE(a.crash_at(point)) << point.debug();
    name = a.name;
  }
  std::string tx_path(const std::string& rest) const { return w.at(".jeq-runtime/transactions/" + name + "/" + rest); }
};

std::string conflict_of(const RecoveryRun& r) {
  if (!r.error.empty()) return "error: " + r.error;
  if (r.conflicts.empty()) return r.rolled_back == 1 ? "rolled back" : "finalized";
  const RecoveryConflict& c = r.conflicts[0];
  return c.reason + " @ " + (c.path ? c.path->text() : "-");
}

TEST(Rollback, InterruptedReplacementRestoresTheSameNode) {
  Interrupted i(shape_named("modify_file"), {FK::IntentSynced, 1});
  EXPECT_EQ(conflict_of(recover(i.w)), "rolled back");
  EXPECT_EQ(read_text(i.w.at("m")), "old bytes");
  EXPECT_EQ(i.w.tree(), i.before);  // inode and mode included
}

// Where the original of `path` was kept aside by the rollback of `i`.
std::string kept_place(const Interrupted& i, const std::string& path, int second = 0) {
  return i.w.at(".jeq-runtime/kept/" + i.name + "/" + path + (second > 0 ? "." + std::to_string(second) : ""));
}

// A file of the commit's that the host wrote into or replaced is the
// host's: it stays, and the original it replaced, which cannot go back to
// its path, is kept aside and named.
TEST(Rollback, AFileTheHostWroteIntoOrReplacedStaysAndTheOriginalIsKeptAside) {
  struct Case {
    const char* name;
    CommitFaultPoint at;
    std::function<void(Workspace&)> host;
    const char* left;
  };
  const Case cases[] = {
      {"appended after its done record",
       {FK::DoneSynced, 1},
       [](Workspace& w) {
         int fd = ::open(w.at("m").c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(::write(fd, "+edit", 5), 5);
         ::close(fd);
       },
       "new bytes!+edit"},
      {"rewritten in place before its done record",
       {FK::OperationApplied, 1},
       [](Workspace& w) {
         int fd = ::open(w.at("m").c_str(), O_WRONLY | O_TRUNC);
         ASSERT_EQ(::write(fd, "host", 4), 4);
         ::close(fd);
       },
       "host"},
      {"saved over after its done record",
       {FK::DoneSynced, 1},
       [](Workspace& w) {
         w.file("m.tmp", "saved");
         ASSERT_EQ(::rename(w.at("m.tmp").c_str(), w.at("m").c_str()), 0);
       },
       "saved"},
      {"a new file where the quarantined one was",
       {FK::OperationApplied, 0},
       [](Workspace& w) { w.file("m", "someone else's"); },
       "someone else's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Interrupted i(shape_named("modify_file"), c.at);
    c.host(i.w);
    RecoveryRun r = recover(i.w);
    EXPECT_EQ(conflict_of(r), "rolled back");
    EXPECT_EQ(read_text(i.w.at("m")), c.left);
    EXPECT_EQ(read_text(kept_place(i, "m")), "old bytes");
    ASSERT_EQ(r.kept.size(), 1u);
    EXPECT_EQ(r.kept[0].transaction, i.p.id);
    EXPECT_EQ(r.kept[0].path, P("m"));
    EXPECT_EQ(r.kept[0].place, kept_place(i, "m"));
    EXPECT_TRUE(transactions_empty(i.w));
  }
}

TEST(Rollback, ACreatedDirectoryTheHostWroteIntoIsTheHosts) {
  Interrupted i(shape_named("nested_create"), {FK::DoneSynced, 0});
  i.w.file("a/junk", "not the commit's");
  EXPECT_EQ(conflict_of(recover(i.w)), "rolled back");
  Tree t = i.w.tree();
  EXPECT_EQ(read_text(i.w.at("a/junk")), "not the commit's");
  // Nothing of the commit's is left in it, its ownership marker included.
  EXPECT_EQ(t.size(), 2u);
  EXPECT_TRUE(transactions_empty(i.w));
}

TEST(Rollback, DirectoryModes) {
  {
    Interrupted i(shape_named("mode_change"), {FK::OperationApplied, 0});
    struct stat st;
    ASSERT_EQ(::stat(i.w.at("d").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0710u);
    EXPECT_EQ(conflict_of(recover(i.w)), "rolled back");
    EXPECT_EQ(i.w.tree(), i.before);
  }
  // A third mode is the host's choice, and stays.
  Interrupted i(shape_named("mode_change"), {FK::OperationApplied, 0});
  ASSERT_EQ(::chmod(i.w.at("d").c_str(), 0700), 0);
  EXPECT_EQ(conflict_of(recover(i.w)), "rolled back");
  struct stat st;
  ASSERT_EQ(::stat(i.w.at("d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A parent the host moved away and replaced takes the commit's nodes in it
// along; the original that cannot go back is kept aside.
TEST(Rollback, AReplacedParentKeepsTheOriginalAside) {
  Shape s = overlay_shape(
      "nested_modify",
      [](Workspace& w) {
        w.dir("d");
        w.file("d/x", "old");
      },
      [](vfs::Overlay& ov) { ASSERT_TRUE(ov.write_file(P("d/x"), B("new")).ok()); });
  Interrupted i(s, {FK::DoneSynced, 0});
  ASSERT_EQ(::rename(i.w.at("d").c_str(), i.w.at("d.old").c_str()), 0);
  ASSERT_EQ(::mkdir(i.w.at("d").c_str(), 0755), 0);
  EXPECT_EQ(conflict_of(recover(i.w)), "rolled back");
  EXPECT_EQ(read_text(kept_place(i, "d/x")), "old");
  EXPECT_EQ(read_text(i.w.at("d.old/x")), "<missing>");
  Tree t = i.w.tree();
  EXPECT_FALSE(t.contains("d/x"));
  EXPECT_TRUE(transactions_empty(i.w));
}

struct Intruder {
  std::string path;
};

void intrude(void* ctx, std::string_view point, uint64_t*) {
  if (point != "before-restore-rename") return;
  auto* i = static_cast<Intruder*>(ctx);
  int fd = ::open(i->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "intruder", 8), 8);
  ::close(fd);
}

TEST(Rollback, RestoreNeverReplacesANodeThatAppearedAfterTheCheck) {
  Interrupted i(shape_named("modify_file"), {FK::DoneSynced, 0});
  Intruder in{i.w.at("m")};
  seam::set(intrude, &in);
  RecoveryRun r = recover(i.w);
  seam::clear();
  EXPECT_EQ(conflict_of(r), "rolled back");
  EXPECT_EQ(read_text(i.w.at("m")), "intruder");
  EXPECT_EQ(read_text(kept_place(i, "m")), "old bytes");
}

TEST(Rollback, NothingStartedRollsBackAtOnce) {
  Interrupted i(shape_named("mixed"), {FK::CommitStatePersisted, 0});
  EXPECT_EQ(conflict_of(recover(i.w)), "rolled back");
  EXPECT_EQ(i.w.tree(), i.before);
  CommitPlan empty;
  EXPECT_TRUE(rollback_incomplete_commit(i.w.root(), empty, JournalState{}, -1, -1).ok());
}

// The rollback itself, run twice over the same journal: the second finds
// every undo step done and changes nothing.
TEST(Rollback, ACompletedRollbackRunAgainChangesNothing) {
  for (const char* name : {"mixed", "file_to_directory", "nested_create", "mode_change"}) {
    SCOPED_TRACE(name);
    Interrupted i(shape_named(name), {FK::Verified, 0});
    const CommitLimits& lim = i.w.cap.limits;
    auto tx = host::pin_internal_directory(i.w.runtime.transactions->get(), i.name).value();
    auto plan = read_durable_plan(tx.get(), lim.max_plan_bytes, lim.max_operations, lim.max_path_bytes).value();
    auto journal = CommitJournal::read(tx.get(), lim.max_journal_bytes).value();
    auto stage = host::pin_internal_directory(tx.get(), kStageName).value();
    auto quarantine = host::pin_internal_directory(tx.get(), kQuarantineName).value();
    for (int run = 0; run < 2; ++run) {
      auto r = rollback_incomplete_commit(i.w.root(), plan, journal, stage.get(), quarantine.get());
      ASSERT_TRUE(r.ok()) << run << ": " << r.error().reason;
      EXPECT_EQ(i.w.tree(), i.before) << run;
    }
  }
}

// A created directory whose marker an interrupted rollback already removed,
// or left empty, is still proven the commit's by its identity.
TEST(Rollback, ACreatedDirectoryWithoutItsMarkerIsStillOurs) {
  for (CommitFaultPoint at : {CommitFaultPoint{FK::OperationApplied, 0}, CommitFaultPoint{FK::DoneSynced, 0}}) {
    for (bool empty : {false, true}) {
      SCOPED_TRACE(at.debug() + (empty ? " empty marker" : " no marker"));
      Interrupted i(shape_named("nested_create"), at);
      std::string marker = i.w.at("a/.jeq-runtime-owner");
      ASSERT_EQ(empty ? ::truncate(marker.c_str(), 0) : ::unlink(marker.c_str()), 0);
      EXPECT_EQ(conflict_of(recover(i.w)), "rolled back");
      EXPECT_EQ(i.w.tree(), i.before);
    }
  }
}

// Recovery reads what the commit wrote as it is: nothing missing is taken
// for empty, except in a directory whose commit never reached the workspace.
TEST(Recovery, AMissingFileStopsItUnlessTheWorkspaceWasNeverTouched) {
  {
    Interrupted i(shape_named("mixed"), {FK::PlanSynced, 0});
    RecoveryRun r = recover(i.w);
    EXPECT_EQ(conflict_of(r), "rolled back");
    EXPECT_EQ(r.cleaned, 1u);
    EXPECT_EQ(i.w.tree(), i.before);
    EXPECT_TRUE(transactions_empty(i.w));
  }
  {
    Interrupted i(shape_named("mixed"), {FK::StageSynced, 0});
    ASSERT_EQ(::rmdir(i.tx_path("quarantine").c_str()), 0);
    EXPECT_EQ(conflict_of(recover(i.w)), "rolled back");
  }
  {
    Interrupted i(shape_named("mixed"), {FK::DoneSynced, 0});
    ASSERT_EQ(::unlink(i.tx_path("journal").c_str()), 0);
    EXPECT_EQ(conflict_of(recover(i.w)), "error: inspect commit journal: No such file or directory (os error 2)");
  }
  {
    Interrupted i(shape_named("mixed"), {FK::DoneSynced, 0});
    std::string stage = i.tx_path("stage");
    ASSERT_EQ(::rename(stage.c_str(), (stage + "-moved").c_str()), 0);
    EXPECT_EQ(conflict_of(recover(i.w)),
              "error: open recovery staging directory: No such file or directory (os error 2)");
  }
}

TEST(Rollback, SameNodeAt) {
  Workspace w;
  w.file("a", "x");
  ASSERT_EQ(::link(w.at("a").c_str(), w.at("b").c_str()), 0);
  w.file("c", "x");
  EXPECT_TRUE(same_node_at(w.root(), "a", w.root(), "b").value());
  EXPECT_FALSE(same_node_at(w.root(), "a", w.root(), "c").value());
  EXPECT_FALSE(same_node_at(w.root(), "a", w.root(), "missing").value());
}

// Every byte of the original tree is still somewhere: at its path, or below
// the transaction's quarantine.
void expect_findable(const Workspace& w, const std::string& name, const Tree& before) {
  Tree now = w.tree();
  Tree q;
  auto tx = host::pin_internal_directory(w.runtime.transactions->get(), name);
  if (tx.ok()) {
    auto qd = host::pin_internal_directory(tx->get(), "quarantine");
    if (qd.ok()) walk_tree(qd->get(), "", q);
  }
  for (const auto& [path, node] : before) {
    if (node.kind != vfs::NodeKind::File) continue;
    bool found = false;
    for (const Tree* t : {&now, &q}) {
      for (const auto& [p, n] : *t) found = found || (n.inode == node.inode && n.bytes == node.bytes);
    }
    EXPECT_TRUE(found) << path;
  }
}

// A planned directory mode without owner write permission: as root the
// commit goes through; without root it fails after Committing, and whatever
// rollback then manages, no node is lost.
TEST(ReadOnlyModes, NothingIsLost) {
  std::vector<Shape> shapes{
      overlay_shape(
          "renamed_read_only_directory",
          [](Workspace& w) {
            w.dir("r", 0755);
            w.file("r/f", "inside");
            ASSERT_EQ(::chmod(w.at("r").c_str(), 0555), 0);
          },
          [](vfs::Overlay& ov) { ASSERT_TRUE(ov.rename(P("r"), P("r2")).ok()); }),
      Shape{"read_only_mode_before_an_install", [](Workspace& w) { w.dir("d", 0755); },
            [](Workspace& w) {
              // A new file below a directory whose mode drops owner write.
              Prepared p;
              p.snapshot = w.capture();
              vfs::Overlay ov(p.snapshot);
              (void)ov.stat(P("."));
              (void)ov.stat(P("d"));
              EXPECT_TRUE(ov.write_file(P("d/f"), B("below")).ok());
              auto created = ov.canonical_diff().value();
              auto before = p.snapshot->get(P("d"))->observation();
              vfs::NodeObservation after;
              after.kind = vfs::NodeKind::Directory;
              after.mode = 0555;
              after.content = vfs::NoContent{};
              std::vector<vfs::DiffEntry> entries{{P("d"), *vfs::classify_change(before, after), before, after}};
              entries.insert(entries.end(), created.entries.begin(), created.entries.end());
              vfs::WriteDependencies writes = ov.writes();
              writes[P("d")].state = before;
              return w.finish(std::move(p), vfs::CanonicalDiff::from_entries(entries).value(), ov.reads(), writes);
            }},
      overlay_shape(
          "new_read_only_directory", [](Workspace& w) { w.file("keep", "k"); },
          [](vfs::Overlay& ov) {
            ASSERT_TRUE(ov.create_dir(P("ro"), 0555).ok());
            ASSERT_TRUE(ov.write_file(P("ro/f"), B("new")).ok());
          }),
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    Workspace w;
    shape.setup(w);
    Tree before = w.tree();
    Prepared p = shape.prepare(w);
    Attempt a(w, p);
    auto r = a.run();
    a.tx.reset();
    if (::geteuid() == 0) {
      EXPECT_TRUE(r.ok()) << r.error().text();
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(w.state(p), store::TransactionState::Committing);
    RecoveryRun rec = recover(w);
    std::cout << "[ read-only ] " << shape.name << ": " << r.error().text() << "; rollback: " << conflict_of(rec)
              << "\n";
    EXPECT_EQ(rec.error, "");
    if (rec.conflicts.empty()) {
      EXPECT_EQ(w.tree(), before);
    }
    expect_findable(w, a.name, before);
    for (const char* d : {"r", "ro", "d"}) (void)::chmod(w.at(d).c_str(), 0755);
  }
}

// What a copy of the tree keeps: each node's kind, mode and bytes or link
// target, by path, without the runtime directory.
std::string contents(const std::string& root) {
  const std::string cmd = "cd '" + root +
                          "' && find . -path ./.jeq-runtime -prune -o -printf '%y %m %p %l\\n' -type f "
                          "-exec sha256sum {} + | LC_ALL=C sort";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "<popen failed>";
  char buf[512];
  while (::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  return ::pclose(p) == 0 ? out : "<find failed>\n" + out;
}

// A copy made within the clock tick of the journal's last record could not
// be told from the tree itself; a real move or restore comes later.
void after_journal_tick(const std::string& journal, const std::string& beside) {
  struct stat j {};
  ASSERT_EQ(::stat(journal.c_str(), &j), 0);
  const std::string probe = beside + "/clock-probe";
  for (;;) {
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    ::unlink(probe.c_str());
    if (st.st_ctim.tv_sec > j.st_mtim.tv_sec ||
        (st.st_ctim.tv_sec == j.st_mtim.tv_sec && st.st_ctim.tv_nsec > j.st_mtim.tv_nsec)) {
      return;
    }
  }
}

// Rolls the commit of the copied workspace at `root` back, as recovery does.
std::string roll_back_copy(const std::string& root, const std::string& name) {
  host::Fd ws(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto tx = host::open_beneath(ws.get(), ".jeq-runtime/transactions/" + name, O_RDONLY | O_DIRECTORY);
  if (!tx.ok()) return "no transaction directory";
  auto plan = read_durable_plan(tx->get(), 1u << 27, 100000, 16384);
  auto journal = CommitJournal::read(tx->get(), 1u << 26);
  auto stage = host::pin_internal_directory(tx->get(), kStageName);
  auto quarantine = host::pin_internal_directory(tx->get(), kQuarantineName);
  if (!plan.ok() || !journal.ok() || !stage.ok() || !quarantine.ok()) return "unreadable transaction directory";
  auto done = rollback_incomplete_commit(ws.get(), *plan, *journal, stage->get(), quarantine->get());
  if (!done.ok()) return done.error().reason + " @ " + (done.error().path ? done.error().path->text() : "-");
  return "rolled back";
}

// A workspace copied whole, runtime directory and all, after its commit
// died at its last operation, applied with or without its done record, so
// that every operation below it (of every kind: quarantines, created
// directories, installed files and links, mode changes) is undone from its
// done record: no node keeps its identity, and the copy rolls back by
// contents and ownership markers to the tree the workspace itself rolls
// back to.
TEST(Rollback, AWorkspaceCopiedWholeRollsBackByContent) {
  for (const Shape& shape : crash_shapes()) {
    Workspace probe;
    shape.setup(probe);
    const size_t ops = shape.prepare(probe).plan.operations.size();
    if (ops == 0) continue;
    const auto last = static_cast<uint32_t>(ops - 1);
    for (FK kind : {FK::OperationApplied, FK::DoneSynced}) {
      const CommitFaultPoint point{kind, last};
      SCOPED_TRACE(shape.name + " " + point.debug());
      Interrupted i(shape, point);
      TestDir outside;
      after_journal_tick(i.tx_path("journal"), outside.path());
      const std::string copy = outside.at("w");
      ASSERT_EQ(std::system(("cp -a '" + i.w.at("") + "' '" + copy + "'").c_str()), 0);
      EXPECT_EQ(roll_back_copy(copy, i.name), "rolled back");
      EXPECT_EQ(conflict_of(recover(i.w)), "rolled back");
      EXPECT_EQ(contents(copy), contents(i.w.at("")));
    }
  }
}

// Edited after the copy, a quarantined original still stops the walk, and
// nothing is changed; an edited installed file is the host's and stays,
// with the original kept aside.
TEST(Rollback, ACopiedNodeThatNoLongerMatchesStopsTheWalk) {
  struct Case {
    const char* edited;
    CommitFaultPoint point;
    const char* conflict;
  };
  const Case cases[] = {
      {".jeq-runtime/transactions/{tx}/quarantine/00000000",
       {FK::DoneSynced, 0},
       "quarantined node no longer matches its precondition @ m"},
      {"m", {FK::DoneSynced, 1}, "rolled back"},
      {"m", {FK::OperationApplied, 1}, "rolled back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conflict);
    Interrupted i(shape_named("modify_file"), c.point);
    TestDir outside;
    after_journal_tick(i.tx_path("journal"), outside.path());
    const std::string copy = outside.at("w");
    ASSERT_EQ(std::system(("cp -a '" + i.w.at("") + "' '" + copy + "'").c_str()), 0);
    std::string edited = c.edited;
    if (size_t at = edited.find("{tx}"); at != std::string::npos) edited.replace(at, 4, i.name);
    // Same size, so that only the bytes tell.
    int fd = ::open((copy + "/" + edited).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "X", 1, 0), 1);
    ::close(fd);
    const std::string before = contents(copy);
    EXPECT_EQ(roll_back_copy(copy, i.name), c.conflict);
    EXPECT_EQ(contents(copy), before);
  }
}

}  // namespace
}  // namespace jeq::commit::testing
