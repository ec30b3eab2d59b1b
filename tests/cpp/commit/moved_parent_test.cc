// A host that moves a pinned parent out of the workspace (and puts a new
// empty directory at its path, as a log rotation does) at the worst moments
// of a commit: between the pin and the change, between two changes, after
// the last change and before the verification, after the verification.
// What the commit changed through the moved parent's handle is taken back
// through that handle, the commit ends Stale, its directory holds nothing
// recovery must undo, and the moved directory holds exactly what the host
// had in it; only a move after the verification lets the commit stand.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine_fixture.h"

namespace jeq::commit::testing {
namespace {

using FK = CommitFaultPoint::Kind;
using store::TransactionState;

// The nodes of `t` below `dir`, keyed relative to it.
Tree below(const Tree& t, const std::string& dir) {
  Tree out;
  for (const auto& [path, node] : t) {
    if (path.starts_with(dir + "/")) out[path.substr(dir.size() + 1)] = node;
  }
  return out;
}

// `t` without `dir` and what lies below it.
Tree without(Tree t, const std::string& dir) {
  std::erase_if(t, [&](const auto& e) { return e.first == dir || e.first.starts_with(dir + "/"); });
  return t;
}

struct Case {
  const char* name;
  std::function<void(Workspace&)> setup;
  std::function<Prepared(Workspace&)> prepare;
  CommitFaultPoint at;    // where the host moves "d" away
  const char* committed;  // what "d" held when the commit stood; null: taken back
  bool link = false;      // "d" becomes a link to where it went, not a new directory
};

Prepared edits(Workspace& w, const std::function<void(vfs::Overlay&)>& e) { return w.prepare(e); }

// The mode of "d/s" changes, as a run that looked at "d" records it.
Prepared nested_mode_change(Workspace& w, uint32_t mode) {
  Prepared p;
  p.snapshot = w.capture();
  vfs::Overlay ov(p.snapshot);
  (void)ov.stat(P("d"));
  VPath path = P("d/s");
  auto before = p.snapshot->get(path)->observation();
  vfs::NodeObservation after;
  after.kind = vfs::NodeKind::Directory;
  after.mode = mode;
  after.content = vfs::NoContent{};
  auto diff = vfs::CanonicalDiff::from_entries({{path, *vfs::classify_change(before, after), before, after}});
  EXPECT_TRUE(diff.ok());
  vfs::WriteDependencies writes;
  writes[path].state = before;
  return w.finish(std::move(p), std::move(*diff), ov.reads(), writes);
}

std::vector<Case> cases() {
  return {
      {"a new file and a rewrite at the root, moved before the new file's write",
       [](Workspace& w) {
         w.dir("d");
         w.file("t", "old top");
       },
       [](Workspace& w) {
         return edits(w, [](vfs::Overlay& ov) {
           ASSERT_TRUE(ov.write_file(P("d/f"), B("new")).ok());
           ASSERT_TRUE(ov.write_file(P("t"), B("new top")).ok());
         });
       },
       {FK::IntentSynced, 1},
       nullptr},
      {"a rewritten file, moved between its quarantine and its install",
       [](Workspace& w) {
         w.dir("d");
         w.file("d/x", "old x", 0640);
       },
       [](Workspace& w) {
         return edits(w, [](vfs::Overlay& ov) { ASSERT_TRUE(ov.write_file(P("d/x"), B("new x")).ok()); });
       },
       {FK::DoneSynced, 0},
       nullptr},
      {"a new directory with a file, moved after the markers were cleared",
       [](Workspace& w) { w.dir("d"); },
       [](Workspace& w) {
         return edits(w, [](vfs::Overlay& ov) {
           ASSERT_TRUE(ov.create_dir(P("d/n"), 0750).ok());
           ASSERT_TRUE(ov.write_file(P("d/n/f"), B("f")).ok());
         });
       },
       {FK::OwnershipMarkersCleared, 0},
       nullptr},
      {"a deleted file, which the verification cannot miss, moved before it",
       [](Workspace& w) {
         w.dir("d");
         w.file("d/x", "kept by the host");
       },
       [](Workspace& w) { return edits(w, [](vfs::Overlay& ov) { ASSERT_TRUE(ov.remove_file(P("d/x")).ok()); }); },
       {FK::OwnershipMarkersCleared, 0},
       nullptr},
      {"a mode change below the parent, moved right after it",
       [](Workspace& w) {
         w.dir("d");
         w.dir("d/s", 0755);
       },
       [](Workspace& w) { return nested_mode_change(w, 0700); },
       {FK::OperationApplied, 0},
       nullptr},
      {"a renamed link, moved before its install",
       [](Workspace& w) {
         w.dir("d");
         w.link("d/l", "x");
       },
       [](Workspace& w) {
         return edits(w, [](vfs::Overlay& ov) { ASSERT_TRUE(ov.rename(P("d/l"), P("d/l2")).ok()); });
       },
       {FK::DoneSynced, 0},
       nullptr},
      {"a new file, replaced by a link to where it went before its write",
       [](Workspace& w) { w.dir("d"); },
       [](Workspace& w) {
         return edits(w, [](vfs::Overlay& ov) { ASSERT_TRUE(ov.write_file(P("d/f"), B("f")).ok()); });
       },
       {FK::IntentSynced, 0},
       nullptr,
       true},
      {"a new file, moved after the verification",
       [](Workspace& w) { w.dir("d"); },
       [](Workspace& w) {
         return edits(w, [](vfs::Overlay& ov) { ASSERT_TRUE(ov.write_file(P("d/f"), B("f")).ok()); });
       },
       {FK::Verified, 0},
       "f"},
  };
}

class MovedParent : public ::testing::TestWithParam<size_t> {};

TEST_P(MovedParent, TakesBackWhatItWroteThroughTheMovedParent) {
  const Case c = cases()[GetParam()];
  SCOPED_TRACE(c.name);
  Workspace w;
  TestDir outside;
  c.setup(w);
  Prepared p = c.prepare(w);
  const Tree before = w.tree();
  const std::string moved_to = outside.path() + "/d";
  bool moved = false;
  Attempt a(w, p);
  auto r = a.run([&](const CommitFaultPoint& reached) {
    if (reached == c.at && !moved) {
      moved = true;
      EXPECT_EQ(std::rename(w.at("d").c_str(), moved_to.c_str()), 0);
      if (c.link) {
        EXPECT_EQ(::symlink(moved_to.c_str(), w.at("d").c_str()), 0);
      } else {
        EXPECT_EQ(::mkdir(w.at("d").c_str(), 0755), 0);
      }
    }
    return false;
  });
  ASSERT_TRUE(moved);
  a.tx.reset();
  Tree moved_tree;
  walk_tree(outside.fd(), "", moved_tree);
  moved_tree = below(moved_tree, "d");
  const Tree now = w.tree();
  // Nothing outside the moved directory changed, and the new "d" is empty
  // unless the commit stood.
  EXPECT_EQ(without(now, "d"), without(before, "d"));

  if (c.committed != nullptr) {
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(w.state(p), TransactionState::Committed);
    ASSERT_TRUE(moved_tree.contains(c.committed));
    EXPECT_TRUE(below(now, "d").empty());
    return;
  }
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "commit dependencies are stale (1 conflict(s))");
  const auto* stale = r.error().get<Stale>();
  ASSERT_NE(stale, nullptr);
  const auto* conflict = std::get_if<NodeConflict>(&stale->conflicts.at(0));
  ASSERT_NE(conflict, nullptr);
  EXPECT_EQ(conflict->path, P("d"));
  ASSERT_TRUE(conflict->observed.has_value());
  auto fresh = host::stamp_at(w.root(), "d");
  ASSERT_TRUE(fresh.ok() && fresh->has_value());
  EXPECT_EQ(*conflict->observed, stamp_observation(**fresh));
  // The host's nodes are back in the directory it moved, with their inodes;
  // nothing of the commit is there or in the new directory.
  EXPECT_EQ(moved_tree, below(before, "d"));
  EXPECT_TRUE(below(now, "d").empty());

  // The transaction directory shows a commit that never started.
  EXPECT_EQ(w.state(p), TransactionState::Committing);
  RecoveryRun rec = recover(w);
  EXPECT_EQ(rec.error, "");
  EXPECT_TRUE(rec.conflicts.empty()) << rec.conflicts.at(0).reason;
  EXPECT_EQ(rec.rolled_back, 1u);
  EXPECT_TRUE(transactions_empty(w));
  EXPECT_EQ(w.state(p), TransactionState::Failed);
  EXPECT_EQ(w.tree(), now);
}

INSTANTIATE_TEST_SUITE_P(Commits, MovedParent, ::testing::Range<size_t>(0, cases().size()));

// A node the host put in a created directory that moved away with its
// parent is the host's: the directory stays where the host moved it, with
// the host's node and without the commit's marker, and the commit is taken
// back everywhere else and ends Stale.
TEST(MovedParentTakeBack, LeavesACreatedDirectoryTheHostWroteInto) {
  Workspace w;
  TestDir outside;
  w.dir("d");
  w.file("t", "old t");
  Prepared p = w.prepare([](vfs::Overlay& ov) {
    ASSERT_TRUE(ov.create_dir(P("d/n"), 0755).ok());
    ASSERT_TRUE(ov.write_file(P("t"), B("new t")).ok());
  });
  const Tree before = w.tree();
  const std::string moved_to = outside.path() + "/d";
  Attempt a(w, p);
  auto r = a.run([&](const CommitFaultPoint& reached) {
    if (reached == CommitFaultPoint{FK::OwnershipMarkersCleared, 0}) {
      EXPECT_EQ(std::rename(w.at("d").c_str(), moved_to.c_str()), 0);
      EXPECT_EQ(::mkdir(w.at("d").c_str(), 0755), 0);
      FILE* f = std::fopen((moved_to + "/n/host.log").c_str(), "w");
      EXPECT_NE(f, nullptr);
      if (f) std::fclose(f);
    }
    return false;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().get<Stale>(), nullptr) << r.error().text();
  Tree moved_tree;
  walk_tree(outside.fd(), "", moved_tree);
  const Tree in_moved = below(moved_tree, "d");
  EXPECT_EQ(in_moved.size(), 2u);
  EXPECT_TRUE(in_moved.contains("n/host.log"));
  EXPECT_EQ(without(w.tree(), "d"), without(before, "d"));
  a.tx.reset();
  EXPECT_EQ(recover(w).conflicts.size(), 0u);
  EXPECT_TRUE(transactions_empty(w));
}

}  // namespace
}  // namespace jeq::commit::testing
