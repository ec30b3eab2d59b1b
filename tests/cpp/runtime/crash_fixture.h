// Commits killed inside their protocol: the crash program runs one program
// against a workspace and dies right after a named checkpoint, leaving the
// workspace, its transaction directory and the store exactly as a killed
// process leaves them. Trees compare the workspace before and after.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/host_tree.h"
#include "support/run_program.h"
#include "support/runtime_fixture.h"

namespace jeq::runtime::testing {

using jeq::testing::Tree;

inline Tree tree_of(const RuntimeFixture& f) {
  Tree t;
  const int root = ::open(f.ws.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  jeq::testing::walk_tree(root, "", t);
  ::close(root);
  return t;
}

// The tree without inodes: what a commit's new nodes can be compared by.
inline Tree without_inodes(Tree t) {
  for (auto& [path, node] : t) node.inode = 0;
  return t;
}

// Runs the crash program on the fixture's workspace with `code`; returns
// its exit status (0: it died at `checkpoint`) and its output.
inline int crash_commit(const RuntimeFixture& f, const std::string& code, const std::string& checkpoint,
                        std::string* output = nullptr) {
  // Beside the workspace, never in it: the program is no part of the tree.
  const std::string file = f.ws.path() + ".crash-program.py";
  {
    std::ofstream out(file, std::ios::binary);
    out << code;
  }
  const int status = jeq::testing::run_program({JEQ_CRASH_COMMIT, f.ws.path(), file, checkpoint}, output);
  ::unlink(file.c_str());
  return status;
}

// Every checkpoint of a commit of `operations` operations, as the crash
// program names them.
inline std::vector<std::string> checkpoint_names(uint64_t operations) {
  std::vector<std::string> out{"PlanSynced", "StageSynced", "Revalidated", "CommitStatePersisted"};
  for (uint64_t i = 0; i < operations; ++i) {
    for (const char* k : {"IntentSynced", "OperationApplied", "DoneSynced"})
      out.push_back(std::string(k) + "(" + std::to_string(i) + ")");
  }
  for (const char* k : {"OwnershipMarkersCleared", "Verified", "CommitMarkerSynced", "CommittedStatePersisted"})
    out.push_back(k);
  return out;
}

inline void expect_report(const RecoveryReport& r, uint64_t finalized, uint64_t rolled_back, uint64_t cleaned,
                          uint64_t orphaned) {
  EXPECT_EQ(r.finalized_commits, finalized);
  EXPECT_EQ(r.rolled_back, rolled_back);
  EXPECT_EQ(r.cleaned, cleaned);
  EXPECT_EQ(r.orphaned, orphaned);
  for (const auto& c : r.conflicts) ADD_FAILURE() << "conflict: " << c.reason;
}

// The last frame of a state log, cut off whole: the log as it was before
// its last record was appended.
inline void cut_last_state_frame(const std::string& log) {
  const int fd = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << log;
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  off_t at = 8, last = -1;
  while (at + 4 <= st.st_size) {
    uint8_t len[4];
    ASSERT_EQ(::pread(fd, len, 4, at), 4);
    last = at;
    at += 4 + (len[0] | len[1] << 8 | len[2] << 16 | len[3] << 24) + 32;
  }
  ASSERT_EQ(at, st.st_size) << "the log ends inside a frame";
  ASSERT_GT(last, 8) << "the log holds one frame at most";
  ASSERT_EQ(::ftruncate(fd, last), 0);
  ::close(fd);
}

// The only transaction the store holds a record for after one crashed
// commit: the directory's name, or the id an AUTO receipt would name.
inline store::TransactionId only_directory_id(const RuntimeFixture& f) {
  auto names = f.transaction_dirs();
  EXPECT_EQ(names.size(), 1u);
  if (names.size() != 1) return {};
  return vfs::digest_from_hex(names[0]).value_or(store::TransactionId{});
}

}  // namespace jeq::runtime::testing
