// A commit that meets a host change while it runs takes back what it wrote
// with recovery's own proofs: a node of the host's (a file it wrote into, a
// node it swapped in between the proof and the move) is never deleted, an
// original that cannot go back is kept aside, the commit ends Stale, and a
// kill anywhere in the take-back leaves what the next recovery finishes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "commit/seam.h"
#include "engine_fixture.h"

namespace jeq::commit::testing {
namespace {

using FK = CommitFaultPoint::Kind;
using store::TransactionState;

// The commit's file in a directory the host moved away, written into by the
// host: the take-back keeps it (for a rewritten file, it keeps the original
// aside, as its path is taken).
TEST(TakeBack, AFileTheHostWroteIntoIsKept) {
  for (bool rewrite : {false, true}) {
    SCOPED_TRACE(rewrite ? "rewritten file" : "new file");
    Workspace w;
    TestDir outside;
    w.dir("d");
    if (rewrite) w.file("d/f", "old f");
    Prepared p = w.prepare([](vfs::Overlay& ov) { ASSERT_TRUE(ov.write_file(P("d/f"), B("new f")).ok()); });
    const std::string moved_to = outside.path() + "/d";
    Attempt a(w, p);
    auto r = a.run([&](const CommitFaultPoint& reached) {
      if (reached == CommitFaultPoint{FK::OwnershipMarkersCleared, 0}) {
        EXPECT_EQ(std::rename(w.at("d").c_str(), moved_to.c_str()), 0);
        EXPECT_EQ(::mkdir(w.at("d").c_str(), 0755), 0);
        write_text(moved_to + "/f", "+host line", O_APPEND);
      }
      return false;
    });
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().get<Stale>(), nullptr) << r.error().text();
    EXPECT_EQ(read_text(moved_to + "/f"), "new f+host line");
    EXPECT_EQ(read_text(kept_place(w, p, "d/f")), rewrite ? "old f" : "<missing>");
    a.tx.reset();
    EXPECT_EQ(outcome(recover(w)), "settled");
    EXPECT_TRUE(transactions_empty(w));
  }
}

// The file the commit proved its own is swapped for the host's between the
// proof and the move: the move takes the host's node aside, the proof there
// fails, and it goes back. The verification failure the host caused ends
// the commit Stale, with every change taken back.
struct Swap {
  std::string path;
  int reached = 0;
};

void swap_in(void* ctx, std::string_view point, uint64_t*) {
  if (point != "before-aside-rename") return;
  auto* s = static_cast<Swap*>(ctx);
  if (s->reached++ == 0) save_over(s->path, "swapped in");
}

TEST(TakeBack, ANodeSwappedInBetweenProofAndActionIsKept) {
  Workspace w;
  w.file("a", "old a");
  w.file("b", "old b");
  w.file("c", "old c");
  Prepared p = w.prepare([](vfs::Overlay& ov) {
    ASSERT_TRUE(ov.write_file(P("a"), B("new a")).ok());
    ASSERT_TRUE(ov.write_file(P("b"), B("new b")).ok());
    ASSERT_TRUE(ov.write_file(P("c"), B("new c")).ok());
  });
  Attempt a(w, p);
  // Taken back from the last operation: "c" is the first file moved aside.
  Swap swap{w.at("c")};
  seam::set(swap_in, &swap);
  auto r = a.run([&](const CommitFaultPoint& reached) {
    if (reached == CommitFaultPoint{FK::OwnershipMarkersCleared, 0}) save_over(w.at("b"), "host b");
    return false;
  });
  seam::clear();
  ASSERT_FALSE(r.ok());
  const auto* stale = r.error().get<Stale>();
  ASSERT_NE(stale, nullptr) << r.error().text();
  const auto* changed = std::get_if<NodeConflict>(&stale->conflicts.at(0));
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->path, P("b"));
  // Every installed file is moved aside to be proven: "c", the host's "b"
  // (which fails the proof and goes back) and "a".
  EXPECT_EQ(swap.reached, 3);
  EXPECT_EQ(read_text(w.at("a")), "old a");
  EXPECT_EQ(read_text(w.at("b")), "host b");
  EXPECT_EQ(read_text(w.at("c")), "swapped in");
  EXPECT_EQ(read_text(kept_place(w, p, "b")), "old b");
  EXPECT_EQ(read_text(kept_place(w, p, "c")), "old c");
  a.tx.reset();
  RecoveryRun rec = recover(w);
  EXPECT_EQ(outcome(rec), "settled");
  EXPECT_TRUE(transactions_empty(w));
}

// What counts as the host's change of a file the commit wrote: a change
// of its content or of its mode, and a save of a new file over it, even
// with the commit's own bytes. The host writing, in place, the very bytes
// the commit wrote leaves a file that cannot be told from the commit's own:
// it is removed with the commit, and the original is back.
TEST(TakeBack, TheHostsChangeOfAFileTheCommitWrote) {
  struct Case {
    const char* name;
    std::function<void(const std::string& f)> host;
    const char* content;  // at "f" afterwards
    mode_t mode;          // 0: the commit's or the host's save's, not checked
    bool original_kept;
  };
  const Case cases[] = {
      {"the commit's bytes written in place", [](const std::string& f) { write_text(f, "new f"); }, "old f", 0640,
       false},
      {"other bytes written in place", [](const std::string& f) { write_text(f, "host f"); }, "host f", 0, true},
      {"its mode changed", [](const std::string& f) { ASSERT_EQ(::chmod(f.c_str(), 0600), 0); }, "new f", 0600, true},
      {"the commit's bytes saved over it", [](const std::string& f) { save_over(f, "new f"); }, "new f", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    w.file("f", "old f", 0640);
    w.file("g", "old g");
    Prepared p = w.prepare([](vfs::Overlay& ov) {
      ASSERT_TRUE(ov.write_file(P("f"), B("new f")).ok());
      ASSERT_TRUE(ov.write_file(P("g"), B("new g")).ok());
    });
    Attempt a(w, p);
    auto r = a.run([&](const CommitFaultPoint& reached) {
      if (reached == CommitFaultPoint{FK::OwnershipMarkersCleared, 0}) {
        c.host(w.at("f"));
        // A change the verification meets whatever `f` shows.
        save_over(w.at("g"), "host g");
      }
      return false;
    });
    ASSERT_FALSE(r.ok());
    const auto* stale = r.error().get<Stale>();
    ASSERT_NE(stale, nullptr) << r.error().text();
    EXPECT_EQ(read_text(w.at("f")), c.content);
    struct stat st;
    ASSERT_EQ(::stat(w.at("f").c_str(), &st), 0);
    if (c.mode != 0) {
      EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    EXPECT_EQ(read_text(kept_place(w, p, "f")), c.original_kept ? "old f" : "<missing>");
    EXPECT_EQ(read_text(w.at("g")), "host g");
    EXPECT_EQ(read_text(kept_place(w, p, "g")), "old g");
    // Every original kept aside is named by the error.
    std::vector<std::string> named;
    for (const KeptNode& k : stale->kept) {
      named.push_back(k.path.text());
      EXPECT_EQ(k.place, ".jeq-runtime/kept/" + vfs::digest_hex(p.id) + "/" + k.path.text());
    }
    std::vector<std::string> want =
        c.original_kept ? std::vector<std::string>{"g", "f"} : std::vector<std::string>{"g"};
    std::sort(named.begin(), named.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(named, want);
    a.tx.reset();
    EXPECT_EQ(outcome(recover(w)), "settled");
    EXPECT_TRUE(transactions_empty(w));
  }
}

// A take-back that meets a conflict (an original swapped inside the
// quarantine, which only the commit reaches) leaves the commit to recovery,
// and names in its error the originals it already kept aside: recovery,
// finishing the take-back once the quarantine is mended, finds them gone
// from their slots and names them again where they wait.
TEST(TakeBack, OneLeftToRecoveryNamesWhatItKeptAside) {
  Workspace w;
  TestDir outside;
  w.file("a", "old a");
  w.file("b", "old b");
  Prepared p = w.prepare([](vfs::Overlay& ov) {
    ASSERT_TRUE(ov.write_file(P("a"), B("new a")).ok());
    ASSERT_TRUE(ov.write_file(P("b"), B("new b")).ok());
  });
  Attempt a(w, p);
  std::string slot;
  for (const PlanOperation& op : p.plan.operations) {
    if (op.kind == PlanOperationKind::Quarantine && op.path == P("a")) {
      slot = w.at(".jeq-runtime/transactions/" + a.name + "/quarantine/" + slot_name(op.parameter));
    }
  }
  const std::string held = outside.path() + "/a";
  auto r = a.run([&](const CommitFaultPoint& reached) {
    if (reached == CommitFaultPoint{FK::OwnershipMarkersCleared, 0}) {
      save_over(w.at("b"), "host b");
      EXPECT_EQ(std::rename(slot.c_str(), held.c_str()), 0);
      write_text(slot, "old a");
    }
    return false;
  });
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().get<IoStep>(), nullptr) << r.error().text();
  const std::string text = r.error().text();
  EXPECT_NE(text.find("quarantined node identity changed at a"), std::string::npos) << text;
  EXPECT_NE(text.find("b kept aside at .jeq-runtime/kept/" + vfs::digest_hex(p.id) + "/b"), std::string::npos) << text;
  EXPECT_EQ(read_text(kept_place(w, p, "b")), "old b");
  EXPECT_EQ(read_text(w.at("b")), "host b");
  a.tx.reset();
  ASSERT_EQ(std::rename(held.c_str(), slot.c_str()), 0);
  RecoveryRun rec = recover(w);
  EXPECT_EQ(outcome(rec), "settled");
  // What waits at the transaction's kept places is named again by the
  // recovery that settles it: the error above may never have reached the
  // host.
  ASSERT_EQ(rec.kept.size(), 1u);
  EXPECT_EQ(rec.kept[0].path, P("b"));
  EXPECT_EQ(read_text(w.at("a")), "old a");
  EXPECT_EQ(read_text(kept_place(w, p, "b")), "old b");
  EXPECT_TRUE(transactions_empty(w));
}

// A host change met by a running commit, and where the take-back it
// starts is killed.
struct KillCase {
  const char* name;
  std::function<void(Workspace&, const std::string& outside)> host;
  // Checks the workspace once recovery finished the take-back.
  std::function<void(const Workspace&, const Prepared&, const std::string& outside)> check;
};

int g_kill_at = 0;
int g_reached = 0;

void kill_at(void*, std::string_view point, uint64_t*) {
  if (point != "before-aside-rename" && point != "before-restore-rename" && point != "before-put-back-rename" &&
      point != "before-take-back-cut") {
    return;
  }
  if (++g_reached == g_kill_at) ::_exit(0);
}

std::vector<KillCase> kill_cases() {
  return {
      {"a rewritten file saved over before the verification",
       [](Workspace& w, const std::string&) { save_over(w.at("b"), "host b"); },
       [](const Workspace& w, const Prepared& p, const std::string&) {
         EXPECT_EQ(read_text(w.at("a")), "old a");
         EXPECT_EQ(read_text(w.at("b")), "host b");
         EXPECT_EQ(read_text(w.at("d/x")), "old x");
         EXPECT_EQ(read_text(kept_place(w, p, "b")), "old b");
       }},
      {"the directory written in moved away and replaced",
       [](Workspace& w, const std::string& outside) {
         ASSERT_EQ(::rename(w.at("d").c_str(), (outside + "/d").c_str()), 0);
         ASSERT_EQ(::mkdir(w.at("d").c_str(), 0755), 0);
       },
       [](const Workspace& w, const Prepared& p, const std::string& outside) {
         EXPECT_EQ(read_text(w.at("a")), "old a");
         EXPECT_EQ(read_text(w.at("b")), "old b");
         // The new "d" is the host's and stays empty; the original of
         // "d/x" went back into the moved directory through the commit's
         // handle, or, once the commit was killed, aside.
         Tree t = w.tree();
         EXPECT_FALSE(t.contains("d/x"));
         const std::string moved = read_text(outside + "/d/x");
         const std::string kept = read_text(kept_place(w, p, "d/x"));
         EXPECT_TRUE((moved == "old x") != (kept == "old x")) << moved << " / " << kept;
       }},
  };
}

TEST(TakeBack, AKillAtEveryStepIsFinishedByRecovery) {
  for (const KillCase& c : kill_cases()) {
    bool finished = false;
    for (int k = 1; !finished && k < 64; ++k) {
      SCOPED_TRACE(std::string(c.name) + ", killed at step " + std::to_string(k));
      Workspace w;
      TestDir outside;
      w.file("a", "old a");
      w.file("b", "old b");
      w.dir("d");
      w.file("d/x", "old x");
      Prepared p = w.prepare([](vfs::Overlay& ov) {
        ASSERT_TRUE(ov.write_file(P("a"), B("new a")).ok());
        ASSERT_TRUE(ov.write_file(P("b"), B("new b")).ok());
        ASSERT_TRUE(ov.write_file(P("d/x"), B("new x")).ok());
      });
      Attempt a(w, p);
      pid_t pid = ::fork();
      if (pid == 0) {
        g_kill_at = k;
        g_reached = 0;
        seam::set(kill_at, nullptr);
        auto r = a.run([&](const CommitFaultPoint& reached) {
          if (reached == CommitFaultPoint{FK::OwnershipMarkersCleared, 0}) c.host(w, outside.path());
          return false;
        });
        ::_exit(r.ok() ? 3 : r.error().get<Stale>() != nullptr ? 4 : 5);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      const int code = WEXITSTATUS(status);
      ASSERT_TRUE(code == 0 || code == 4) << "child ended with " << code;
      finished = code == 4;
      a.tx.reset();
      RecoveryRun r = recover(w);
      EXPECT_EQ(outcome(r), "settled");
      EXPECT_TRUE(transactions_empty(w));
      c.check(w, p, outside.path());
    }
    EXPECT_TRUE(finished) << c.name;
  }
}

}  // namespace
}  // namespace jeq::commit::testing
