// Commits killed at every checkpoint and operation, then a new runtime
// opened on what they left: the workspace ends exactly committed or exactly
// as before, the store agrees, and nothing is left to recover.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "crash_fixture.h"

namespace jeq::runtime::testing {
namespace {

struct Shape {
  const char* name;
  std::function<void(RuntimeFixture&)> setup;
  const char* program;
};

void link(const RuntimeFixture& f, const char* path, const char* target) {
  ASSERT_EQ(::symlink(target, f.ws.at(path).c_str()), 0);
}

std::vector<Shape> shapes() {
  return {
      {"create", [](RuntimeFixture&) {}, "jeq_write('f', 'new')"},
      {"modify", [](RuntimeFixture& f) { f.file("m", "old bytes", 0640); }, "jeq_write('m', 'new bytes!')"},
      {"delete_tree",
       [](RuntimeFixture& f) {
         f.dir("a");
         ASSERT_EQ(::mkdir(f.ws.at("a/b").c_str(), 0700), 0);
         f.file("a/b/c", "c");
       },
       "jeq_remove('a', recursive=True)"},
      {"nested_create", [](RuntimeFixture&) {}, "jeq_mkdir('a/b')\njeq_write('a/b/f', 'deep')"},
      {"file_to_directory", [](RuntimeFixture& f) { f.file("x", "was a file"); }, "jeq_remove('x')\njeq_mkdir('x')"},
      // Kind changes with what lies below them, and moves across them.
      {"directory_to_file",
       [](RuntimeFixture& f) {
         f.dir("d");
         f.file("d/x", "x");
         f.dir("d/sub");
         f.file("d/sub/y", "y");
       },
       "jeq_remove('d', recursive=True)\njeq_write('d', 'now a file')"},
      {"file_to_directory_tree", [](RuntimeFixture& f) { f.file("x", "was a file"); },
       "jeq_remove('x')\njeq_mkdir('x/y')\njeq_write('x/y/z', 'deep')\njeq_write('x/w', 'w')"},
      {"links_and_directories",
       [](RuntimeFixture& f) {
         f.dir("d");
         f.file("d/x", "x");
         link(f, "k", "elsewhere");
         link(f, "l", "d/x");
         f.file("m", "moved in");
       },
       "import os\nos.rename('d/x', 'x')\njeq_remove('d', recursive=True)\njeq_move('l', 'd')\n"
       "jeq_remove('k')\njeq_mkdir('k')\nos.rename('m', 'k/m')"},
      {"mixed",
       [](RuntimeFixture& f) {
         f.file("m", "old");
         f.dir("a");
         f.dir("a/b");
         f.file("a/b/c", "c");
         f.dir("k");
         f.file("k/keep", "k");
         link(f, "l", "m");
       },
       "jeq_write('m', 'newer')\njeq_remove('a', recursive=True)\njeq_mkdir('n')\njeq_write('n/f', 'nf')\n"
       "jeq_write('k/new', 'kn')\njeq_move('l', 'k/l')"},
  };
}

// The committed tree of a shape and its operation count, from a commit
// that is not interrupted.
std::pair<Tree, uint64_t> committed_tree(const Shape& shape) {
  RuntimeFixture f;
  shape.setup(f);
  std::string out;
  EXPECT_EQ(crash_commit(f, shape.program, "none", &out), 3);
  const std::string prefix = "committed Committed operations=";
  EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
  const uint64_t operations = out.rfind(prefix, 0) == 0 ? std::stoull(out.substr(prefix.size())) : 0;
  return {without_inodes(tree_of(f)), operations};
}

TEST(RuntimeCrashMatrix, EveryCheckpointRecoversToOneOfTheTwoTrees) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const auto [committed, operations] = committed_tree(shape);
    ASSERT_GT(operations, 0u);
    const std::vector<std::string> points = checkpoint_names(operations);
    bool marker_written = false;
    for (const std::string& point : points) {
      SCOPED_TRACE(point);
      marker_written = marker_written || point == "CommitMarkerSynced";
      RuntimeFixture f;
      shape.setup(f);
      const Tree before = tree_of(f);
      std::string out;
      ASSERT_EQ(crash_commit(f, shape.program, point, &out), 0) << out;
      const store::TransactionId id = only_directory_id(f);
      f.open();
      if (marker_written) {
        expect_report(f.runtime->startup_report(), 1, 0, 1, 0);
        EXPECT_EQ(f.state_of(id), TransactionState::Committed);
        EXPECT_EQ(without_inodes(tree_of(f)), committed);
      } else {
        expect_report(f.runtime->startup_report(), 0, 1, 1, 0);
        EXPECT_EQ(f.state_of(id), TransactionState::Failed);
        EXPECT_EQ(tree_of(f), before);
      }
      EXPECT_TRUE(f.transaction_dirs().empty());
      f.runtime.reset();
      f.open();
      expect_report(f.runtime->startup_report(), 0, 0, 0, 0);
    }
  }
}

// A crash before the journal holds a record, with the plan or journal
// absent, empty or cut short, or the quarantine missing.
TEST(RuntimeCrashMatrix, APlanlessDirectoryOfAnUnstartedCommitRollsBack) {
  struct Case {
    const char* name;
    const char* point;
    std::function<void(const std::string& dir)> damage;
  };
  const auto cut = [](const std::string& file, off_t size) { ASSERT_EQ(::truncate(file.c_str(), size), 0); };
  const Case cases[] = {
      {"plan deleted", "PlanSynced", [](const std::string& d) { ASSERT_EQ(::unlink((d + "/plan").c_str()), 0); }},
      {"plan halved", "PlanSynced",
       [&](const std::string& d) {
         struct stat st;
         ASSERT_EQ(::stat((d + "/plan").c_str(), &st), 0);
         cut(d + "/plan", st.st_size / 2);
       }},
      {"no journal", "PlanSynced", [](const std::string&) {}},
      {"journal cut", "StageSynced", [&](const std::string& d) { cut(d + "/journal", 3); }},
      {"quarantine removed", "StageSynced",
       [](const std::string& d) { ASSERT_EQ(::rmdir((d + "/quarantine").c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFixture f;
    f.file("x", "old");
    const Tree before = tree_of(f);
    ASSERT_EQ(crash_commit(f, "jeq_write('x', 'new')", c.point), 0);
    const store::TransactionId id = only_directory_id(f);
    c.damage(f.tx_dir(id));
    f.open();
    expect_report(f.runtime->startup_report(), 0, 1, 1, 0);
    EXPECT_EQ(f.state_of(id), TransactionState::Failed);
    EXPECT_EQ(tree_of(f), before);
    EXPECT_TRUE(f.transaction_dirs().empty());
  }
}

TEST(RuntimeCrashMatrix, APlanlessDirectoryTheStoreDoesNotKnowRollsBackAsOrphaned) {
  RuntimeFixture f;
  f.file("x", "old");
  const Tree before = tree_of(f);
  ASSERT_EQ(crash_commit(f, "jeq_write('x', 'new')", "PlanSynced"), 0);
  const store::TransactionId id = only_directory_id(f);
  ASSERT_EQ(::unlink((f.tx_dir(id) + "/plan").c_str()), 0);
  const jeq::testing::TestDir data;
  f.config =
      assemble_runtime_config(f.ws.path(), data.path(), policy::PolicyProfile::Balanced, std::nullopt, std::nullopt);
  f.open();
  expect_report(f.runtime->startup_report(), 0, 1, 1, 1);
  EXPECT_EQ(tree_of(f), before);
  EXPECT_TRUE(f.transaction_dirs().empty());
}

TEST(RuntimeCrashMatrix, APlanlessDirectoryThatMayHaveChangedTheWorkspaceStays) {
  RuntimeFixture f;
  f.file("x", "old");
  f.open();
  ASSERT_EQ(crash_commit(f, "jeq_write('x', 'new')", "IntentSynced(0)"), 0);
  const store::TransactionId id = only_directory_id(f);
  ASSERT_EQ(::unlink((f.tx_dir(id) + "/plan").c_str()), 0);
  ASSERT_EQ(::mkdir(f.ws.at(".jeq-runtime/transactions/scratch").c_str(), 0700), 0);
  auto report = f.runtime->recover().value();
  ASSERT_EQ(report.conflicts.size(), 2u);
  // Names in byte order: the id's hexadecimal digits before "scratch".
  EXPECT_EQ(report.conflicts[0].id, id);
  EXPECT_EQ(report.conflicts[0].reason, "transaction directory has no durable plan");
  EXPECT_EQ(report.conflicts[1].id, kNoTransaction);
  EXPECT_EQ(report.conflicts[1].reason,
            ".jeq-runtime/transactions/scratch is not a transaction directory; recovery leaves it untouched until it "
            "is moved elsewhere");
  EXPECT_EQ(f.transaction_dirs().size(), 2u);
  EXPECT_EQ(f.state_of(id), TransactionState::Committing);
}

}  // namespace
}  // namespace jeq::runtime::testing

namespace jeq::runtime::testing {
namespace {

// A commit interrupted inside its apply loop whose journal then lost every
// record (cut back to its header, as a storage that drops flushed data or
// a tampered data directory leaves it), and whose record may have lost its
// move to Committing as well: recovery still finds what the operations did
// and undoes it, or stops with a conflict and keeps the transaction
// directory; it never reports a mixed tree rolled back. Without a journal
// record, a quarantined node or its Committing record, the directory looks
// as if its commit never started, and only its plan tells what to look for.
TEST(RuntimeCrashMatrix, AJournalThatLostItsRecordsIsStillAccountedFor) {
  std::string rewrite, create, nested;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    rewrite += "jeq_write('f" + n + "', 'new " + n + "')\n";
    create += "jeq_write('c" + n + "', 'created " + n + "')\n";
  }
  nested = "jeq_mkdir('n/deeper')\nfor i in range(6):\n    jeq_write(f'n/deeper/g{i}', 'g')\n";
  struct Case {
    const char* name;
    std::function<void(RuntimeFixture&)> setup;
    std::string program;
    const char* point;
  };
  const Case cases[] = {
      // 40 quarantines, then the first six of 40 installations.
      {"rewrites",
       [](RuntimeFixture& f) {
         for (int i = 0; i < 40; ++i) f.file("f" + std::to_string(i), "old " + std::to_string(i));
       },
       rewrite, "OperationApplied(45)"},
      // Nothing quarantined: the journal's header alone looks unstarted.
      {"creations", [](RuntimeFixture&) {}, create, "OperationApplied(20)"},
      // New directories carrying their ownership markers, and files in them.
      {"new directories", [](RuntimeFixture&) {}, nested, "OperationApplied(4)"},
  };
  for (const Case& c : cases) {
    for (const bool cut_frame : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (cut_frame ? ", Committing frame cut" : ""));
      RuntimeFixture f;
      c.setup(f);
      const Tree before = tree_of(f);
      ASSERT_EQ(crash_commit(f, c.program, c.point), 0);
      const store::TransactionId id = only_directory_id(f);
      ASSERT_NE(tree_of(f), before);
      ASSERT_EQ(::truncate((f.tx_dir(id) + "/journal").c_str(), 8), 0);
      if (cut_frame) cut_last_state_frame(f.data_at("transactions.jeq"));
      f.open();
      expect_report(f.runtime->startup_report(), 0, 1, 1, 0);
      EXPECT_EQ(f.state_of(id), TransactionState::Failed);
      EXPECT_EQ(tree_of(f), before);
      EXPECT_TRUE(f.transaction_dirs().empty());
    }
  }
}

// A moved link whose journal records are lost cannot be proven the
// commit's own: recovery keeps it, the quarantine and the transaction
// directory, and opening the workspace names the transaction and the path.
TEST(RuntimeCrashMatrix, AnUnprovableEffectOfALostJournalIsAConflict) {
  RuntimeFixture f;
  f.file("m", "m");
  link(f, "l", "m");
  ASSERT_EQ(crash_commit(f, "jeq_move('l', 'l2')", "OperationApplied(1)"), 0);
  const store::TransactionId id = only_directory_id(f);
  ASSERT_EQ(::truncate((f.tx_dir(id) + "/journal").c_str(), 8), 0);
  const Tree left = tree_of(f);
  auto opened = TransactionRuntime::open(f.config);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text(), "startup recovery left 1 ambiguous transaction(s): transaction " +
                                       vfs::digest_hex(id) +
                                       " at l2: symlink intent lacks its staged ownership witness");
  // The conflict holds back only its own node: the link the commit moved
  // aside, at a path independent of it, is back.
  Tree now = tree_of(f);
  ASSERT_TRUE(now.contains("l"));
  EXPECT_EQ(now.at("l2"), left.at("l2"));
  now.erase("l");
  EXPECT_EQ(now, left);
  EXPECT_FALSE(exists(f.tx_dir(id) + "/quarantine/00000000"));
}

}  // namespace
}  // namespace jeq::runtime::testing
