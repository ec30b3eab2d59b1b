// A directory the commit created, when the commit does not finish. Renamed
// or moved by the host, it is the host's with everything in it: the
// take-back and recovery both leave what the commit put there and remove
// jeq's ownership marker wherever they can reach the directory. Proven
// empty, it is removed at once; what a process holding it open writes into
// it meanwhile makes it the host's, and it goes back.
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

uint32_t index_of(const Prepared& p, PlanOperationKind kind, const char* path) {
  for (size_t i = 0; i < p.plan.operations.size(); ++i) {
    const PlanOperation& op = p.plan.operations[i];
    if (op.kind == kind && op.path == P(path)) return static_cast<uint32_t>(i);
  }
  ADD_FAILURE() << "no such operation at " << path;
  return 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A rewritten file and a new directory holding a new file.
Prepared with_new_directory(Workspace& w) {
  w.file("top", "old top");
  return w.prepare([](vfs::Overlay& ov) {
    ASSERT_TRUE(ov.write_file(P("top"), B("new top")).ok());
    ASSERT_TRUE(ov.create_dir(P("nd"), 0755).ok());
    ASSERT_TRUE(ov.write_file(P("nd/f"), B("new f")).ok());
  });
}

struct Moved {
  const char* name;
  bool out;  // moved out of the workspace, else renamed inside it
};

// The host renames (or moves out) the created "nd" once the commit made
// it: during the commit, which then takes back what it did, or after the
// commit was killed, before recovery. Either way "nd/f" went along and
// stays, the rewritten file is old again, and no marker of jeq's is left
// in the directory, save where recovery cannot reach it (moved out of the
// workspace after the kill).
TEST(CreatedDirectory, OneTheHostMovedIsTheHostsAndKeepsNoMarker) {
  for (Moved m : {Moved{"renamed inside the workspace", false}, Moved{"moved out of the workspace", true}}) {
    for (bool killed : {false, true}) {
      SCOPED_TRACE(std::string(m.name) + (killed ? ", after a kill" : ", during the commit"));
      Workspace w;
      TestDir outside;
      Prepared p = with_new_directory(w);
      const std::string to = m.out ? outside.path() + "/m" : w.at("m");
      auto move = [&] { ASSERT_EQ(std::rename(w.at("nd").c_str(), to.c_str()), 0); };
      Attempt a(w, p);
      if (killed) {
        ASSERT_TRUE(a.crash_at({FK::DoneSynced, index_of(p, PlanOperationKind::InstallFile, "nd/f")}));
        move();
      } else {
        const CommitFaultPoint made{FK::DoneSynced, index_of(p, PlanOperationKind::CreateDirectory, "nd")};
        auto r = a.run([&](const CommitFaultPoint& reached) {
          if (reached == made) move();
          return false;
        });
        ASSERT_FALSE(r.ok());
        const auto* stale = r.error().get<Stale>();
        ASSERT_NE(stale, nullptr) << r.error().text();
        EXPECT_TRUE(stale->kept.empty());
      }
      a.tx.reset();
      RecoveryRun r = recover(w);
      EXPECT_EQ(outcome(r), "settled");
      EXPECT_TRUE(transactions_empty(w));
      EXPECT_EQ(w.state(p), TransactionState::Failed);
      EXPECT_EQ(read_text(w.at("top")), "old top");
      EXPECT_FALSE(exists(w.at("nd")));
      EXPECT_EQ(read_text(to + "/f"), "new f");
      EXPECT_EQ(exists(to + "/.jeq-runtime-owner"), killed && m.out);
    }
  }
}

struct HeldOpen {
  int fd = -1;
  bool write = false;
};

void write_through(void* ctx, std::string_view point, uint64_t*) {
  auto* h = static_cast<HeldOpen*>(ctx);
  if (point != "before-created-rmdir" || !h->write) return;
  int f = ::openat(h->fd, "late", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(f, 0);
  ASSERT_EQ(::write(f, "late", 4), 4);
  ::close(f);
}

// The take-back removes the created directory it proved empty before it
// returns, not with the transaction directory later; a file a process
// holding the directory open writes into it between the proof and the
// removal makes it the host's: it goes back to its path, without jeq's
// marker.
TEST(CreatedDirectory, OneProvenEmptyIsRemovedAtOnce) {
  for (bool write : {false, true}) {
    SCOPED_TRACE(write ? "written into before the removal" : "left empty");
    Workspace w;
    w.file("top", "old top");
    Prepared p = w.prepare([](vfs::Overlay& ov) {
      ASSERT_TRUE(ov.write_file(P("top"), B("new top")).ok());
      ASSERT_TRUE(ov.create_dir(P("nd"), 0755).ok());
    });
    const uint32_t create = index_of(p, PlanOperationKind::CreateDirectory, "nd");
    Attempt a(w, p);
    HeldOpen held{-1, write};
    seam::set(write_through, &held);
    auto r = a.run([&](const CommitFaultPoint& reached) {
      if (reached == CommitFaultPoint{FK::DoneSynced, create}) {
        held.fd = ::open(w.at("nd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      }
      if (reached == CommitFaultPoint{FK::OwnershipMarkersCleared, 0}) {
        write_text(w.at("top.save"), "host top");
        EXPECT_EQ(std::rename(w.at("top.save").c_str(), w.at("top").c_str()), 0);
      }
      return false;
    });
    seam::clear();
    ASSERT_GE(held.fd, 0);
    ::close(held.fd);
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().get<Stale>(), nullptr) << r.error().text();
    // Nothing of the directory waits in the stage.
    EXPECT_FALSE(exists(w.at(".jeq-runtime/transactions/" + a.name + "/stage/" + staged_directory_name(create))));
    EXPECT_EQ(read_text(w.at("top")), "host top");
    if (write) {
      EXPECT_EQ(read_text(w.at("nd/late")), "late");
      EXPECT_FALSE(exists(w.at("nd/.jeq-runtime-owner")));
    } else {
      EXPECT_FALSE(exists(w.at("nd")));
    }
    a.tx.reset();
    EXPECT_EQ(outcome(recover(w)), "settled");
    EXPECT_TRUE(transactions_empty(w));
    EXPECT_EQ(exists(w.at("nd/late")), write);
  }
}

}  // namespace
}  // namespace jeq::commit::testing
