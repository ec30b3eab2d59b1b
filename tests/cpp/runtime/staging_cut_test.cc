// Commits cut off while they staged, over trees that hold the host's own
// links, directories and modes at the paths the commit would fill: the stage
// holds a prefix of what the commit stages (in the order it stages it), the
// journal its header only, the quarantine nothing. Nothing of the commit
// reached the workspace, so whatever stands at a planned path is the host's:
// the next open settles the commit as never started, leaves the tree as it
// stands, and records it failed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "commit/apply.h"
#include "commit/plan.h"
#include "crash_fixture.h"
#include "host/beneath.h"

namespace jeq::runtime::testing {
namespace {

void link(const RuntimeFixture& f, const char* path, const char* target) {
  ASSERT_EQ(::symlink(target, f.ws.at(path).c_str()), 0) << path;
}

// The names the commit of `plan` makes in its stage, in the order it makes
// them.
std::vector<std::string> staging_order(const commit::CommitPlan& plan) {
  std::vector<std::string> names;
  for (size_t i = 0; i < plan.operations.size(); ++i) {
    const commit::PlanOperation& op = plan.operations[i];
    switch (op.kind) {
      case commit::PlanOperationKind::CreateDirectory:
        names.push_back(commit::staged_directory_name(static_cast<uint32_t>(i)));
        break;
      case commit::PlanOperationKind::InstallFile: names.push_back(commit::slot_name(op.parameter)); break;
      case commit::PlanOperationKind::InstallSymlink:
        names.push_back(commit::slot_name(op.parameter));
        names.push_back(commit::staged_link_name(op.parameter));
        break;
      default: break;
    }
  }
  return names;
}

// Removes `name` and what lies below it (a staged directory holds its
// ownership marker, and its final mode may deny writing into it).
void remove_staged(const std::string& stage, const std::string& name) {
  const std::string path = stage + "/" + name;
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
  if (!S_ISDIR(st.st_mode)) {
    ASSERT_EQ(::unlink(path.c_str()), 0) << path;
    return;
  }
  ASSERT_EQ(::chmod(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(::unlink((path + "/" + commit::kOwnerMarkerName).c_str()), 0) << path;
  ASSERT_EQ(::rmdir(path.c_str()), 0) << path;
}

struct Shape {
  const char* name;
  std::function<void(RuntimeFixture&)> setup;
  const char* program;
  // What the host does once the commit is cut off, before the next open.
  std::function<void(RuntimeFixture&, const commit::CommitPlan&)> host;
};

std::vector<Shape> shapes() {
  const auto two_dirs_with_equal_links = [](RuntimeFixture& f) {
    f.file("tgt", "t");
    f.dir("d1");
    f.dir("d2");
    link(f, "d1/ln", "../tgt");
    link(f, "d2/ln", "../tgt");
    f.file("d1/f", "1");
  };
  const auto nothing = [](RuntimeFixture&) {};
  const auto leave = [](RuntimeFixture&, const commit::CommitPlan&) {};
  return {
      // The moved directory's link goes where the host's equal link stands.
      {"directory replaced by a moved one", two_dirs_with_equal_links,
       "jeq_remove('d2', recursive=True)\nimport os\nos.rename('d1', 'd2')", leave},
      {"link replaced by an equal moved link", two_dirs_with_equal_links,
       "import os\nos.remove('d2/ln')\nos.rename('d1/ln', 'd2/ln')", leave},
      {"directory and link trade places",
       [](RuntimeFixture& f) {
         f.file("tgt", "t");
         f.dir("d1");
         link(f, "d1/ln", "../tgt");
         link(f, "lk", "d1");
       },
       "import os\nos.rename('d1', 't')\nos.rename('lk', 'd1')\nos.rename('t', 'lk')", leave},
      {"file and directory trade places",
       [](RuntimeFixture& f) {
         f.file("tgt", "t");
         f.dir("d2");
         link(f, "d2/ln", "../tgt");
         f.file("fl", "fl");
       },
       "import os\nos.rename('d2', 't')\nos.rename('fl', 'd2')\nos.rename('t', 'fl')", leave},
      // The host makes its own directory where the commit creates one, and
      // gives a directory the mode the commit sets: neither proves itself
      // the commit's.
      {"host directory at a created path", nothing, "jeq_mkdir('a/b')\njeq_write('a/b/f', 'deep')",
       [](RuntimeFixture& f, const commit::CommitPlan&) {
         f.dir("a");
         f.dir("a/b");
       }},
      // A directory made again with another mode keeps its node and takes
      // the new mode; the host gives it that mode first.
      {"host mode at a changed directory",
       [](RuntimeFixture& f) {
         f.dir("m");
         ASSERT_EQ(::chmod(f.ws.at("m").c_str(), 0700), 0);
       },
       "jeq_remove('m', recursive=True)\njeq_mkdir('m')",
       [](RuntimeFixture& f, const commit::CommitPlan& plan) {
         const auto mode = std::find_if(plan.operations.begin(), plan.operations.end(), [](const auto& op) {
           return op.kind == commit::PlanOperationKind::SetDirectoryMode;
         });
         ASSERT_NE(mode, plan.operations.end());
         ASSERT_EQ(::chmod(f.ws.at("m").c_str(), mode->parameter), 0);
       }},
  };
}

TEST(RuntimeStagingCut, ACommitCutOffWhileStagingLeavesTheHostsNodesAlone) {
  for (const Shape& shape : shapes()) {
    // Every cut: right before each name the commit stages, and after all.
    for (size_t cut = 0;; ++cut) {
      SCOPED_TRACE(std::string(shape.name) + ", cut before staged name " + std::to_string(cut));
      RuntimeFixture f;
      shape.setup(f);
      std::string out;
      ASSERT_EQ(crash_commit(f, shape.program, "StageSynced", &out), 0) << out;
      const store::TransactionId id = only_directory_id(f);
      const std::string tx = f.tx_dir(id);
      host::Fd dir(::open(tx.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      auto plan = commit::read_durable_plan(dir.get(), 1 << 20, 1 << 16, 4096);
      ASSERT_TRUE(plan.ok()) << plan.error().text();
      const std::vector<std::string> staged = staging_order(*plan);
      ASSERT_LE(cut, staged.size());
      for (size_t i = staged.size(); i-- > cut;) remove_staged(tx + "/stage", staged[i]);
      shape.host(f, *plan);
      const Tree before = tree_of(f);

      auto opened = TransactionRuntime::open(f.config);
      ASSERT_TRUE(opened.ok()) << opened.error().text();
      f.runtime = std::move(*opened);
      expect_report(f.runtime->startup_report(), 0, 1, 1, 0);
      EXPECT_EQ(f.state_of(id), TransactionState::Failed);
      EXPECT_EQ(tree_of(f), before);
      EXPECT_TRUE(f.transaction_dirs().empty());
      if (cut == staged.size()) break;
    }
  }
}

}  // namespace
}  // namespace jeq::runtime::testing

namespace jeq::runtime::testing {
namespace {

// Where the journal does record an install, only the very node the commit
// installed is removed: the host's equal replacement of it is the host's
// and stays, the original it replaced is kept aside, and the open settles
// the transaction.
TEST(RuntimeStagingCut, ARecordedInstallTheHostReplacedIsTheHostsAndTheOriginalIsKeptAside) {
  struct Case {
    const char* name;
    std::function<void(RuntimeFixture&)> setup;
    const char* program;
    const char* point;  // right after the install's done record
    std::function<void(RuntimeFixture&)> replace;
    const char* path;
    const char* kept;      // the original kept aside, if any
    const char* restored;  // an original back at its path, if any
  };
  // The replacement is made before the installed node goes, so that it
  // cannot take over the installed node's inode number.
  const auto replace = [](RuntimeFixture& f, const char* path, const std::function<void(const std::string&)>& make) {
    const std::string fresh = f.ws.at(std::string(path) + ".host");
    make(fresh);
    ASSERT_EQ(::rename(fresh.c_str(), f.ws.at(path).c_str()), 0) << path;
  };
  const Case cases[] = {
      {"link",
       [](RuntimeFixture& f) {
         f.dir("d1");
         f.dir("d2");
         link(f, "d1/ln", "../tgt");
         link(f, "d2/ln", "../tgt");
       },
       "import os\nos.remove('d2/ln')\nos.rename('d1/ln', 'd2/ln')", "DoneSynced(2)",
       [&](RuntimeFixture& f) {
         replace(f, "d2/ln", [](const std::string& at) { ASSERT_EQ(::symlink("../tgt", at.c_str()), 0); });
       },
       "d2/ln", "d2/ln", "d1/ln"},
      {"file", [](RuntimeFixture& f) { f.file("x", "old"); }, "jeq_write('x', 'new')", "DoneSynced(1)",
       [&](RuntimeFixture& f) { replace(f, "x", [&](const std::string&) { f.file("x.host", "new"); }); }, "x", "x",
       nullptr},
      {"directory", [](RuntimeFixture&) {}, "jeq_mkdir('a')", "DoneSynced(0)",
       [&](RuntimeFixture& f) {
         ASSERT_EQ(::unlink(f.ws.at(std::string("a/") + commit::kOwnerMarkerName).c_str()), 0);
         replace(f, "a", [](const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0755), 0); });
       },
       "a", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFixture f;
    c.setup(f);
    std::string out;
    ASSERT_EQ(crash_commit(f, c.program, c.point, &out), 0) << out;
    const store::TransactionId id = only_directory_id(f);
    c.replace(f);
    const Tree tampered = tree_of(f);
    f.open();
    const RecoveryReport& report = f.runtime->startup_report();
    EXPECT_TRUE(report.conflicts.empty());
    EXPECT_EQ(f.state_of(id), TransactionState::Failed);
    EXPECT_TRUE(f.transaction_dirs().empty());
    const Tree now = tree_of(f);
    for (const auto& [path, node] : tampered) {
      ASSERT_TRUE(now.contains(path)) << path;
      EXPECT_EQ(now.at(path).inode, node.inode) << path;
    }
    if (c.restored != nullptr) {
      EXPECT_TRUE(now.contains(c.restored));
    }
    ASSERT_EQ(report.kept_aside.size(), c.kept != nullptr ? 1u : 0u);
    if (c.kept != nullptr) {
      EXPECT_EQ(report.kept_aside[0].path.text(), c.kept);
      EXPECT_EQ(report.kept_aside[0].place, f.ws.at(".jeq-runtime/kept/" + vfs::digest_hex(id) + "/" + c.kept));
      struct stat st;
      EXPECT_EQ(::lstat(report.kept_aside[0].place.c_str(), &st), 0);
    }
  }
}

}  // namespace
}  // namespace jeq::runtime::testing
