// Driving whole commits in tests: the shapes of the crash matrix, a commit
// stopped at a checkpoint (in a forked child that dies there, or by the
// fault hook), and recovery of what it left.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "commit/apply.h"
#include "commit/cleanup.h"
#include "commit/driver.h"
#include "commit/journal.h"
#include "commit/parents.h"
#include "commit/rollback.h"
#include "commit_fixture.h"
#include "host/pin.h"
#include "runtime/recovery.h"

namespace jeq::commit::testing {

struct Shape {
  std::string name;
  std::function<void(Workspace&)> setup;
  std::function<Prepared(Workspace&)> prepare;
};

inline Shape overlay_shape(std::string name, std::function<void(Workspace&)> setup,
                           std::function<void(vfs::Overlay&)> edits) {
  return Shape{std::move(name), std::move(setup), [edits](Workspace& w) { return w.prepare(edits); }};
}

// A directory's mode changes; the overlay has no operation for it, so the
// diff is written out as a run would produce it.
inline Prepared mode_change(Workspace& w, const std::string& dir, uint32_t mode) {
  Prepared p;
  p.snapshot = w.capture();
  vfs::Overlay ov(p.snapshot);
  (void)ov.stat(P("."));
  VPath path = P(dir);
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

inline std::vector<Shape> crash_shapes() {
  std::vector<Shape> s;
  s.push_back(overlay_shape(
      "create_file", [](Workspace&) {}, [](vfs::Overlay& ov) { ASSERT_TRUE(ov.write_file(P("f"), B("new")).ok()); }));
  s.push_back(overlay_shape(
      "modify_file", [](Workspace& w) { w.file("m", "old bytes", 0640); },
      [](vfs::Overlay& ov) { ASSERT_TRUE(ov.write_file(P("m"), B("new bytes!")).ok()); }));
  s.push_back(overlay_shape(
      "delete_tree",
      [](Workspace& w) {
        w.dir("a");
        w.dir("a/b", 0700);
        w.file("a/b/c", "c");
      },
      [](vfs::Overlay& ov) { ASSERT_TRUE(ov.remove_tree(P("a")).ok()); }));
  s.push_back(overlay_shape(
      "nested_create", [](Workspace&) {},
      [](vfs::Overlay& ov) {
        ASSERT_TRUE(ov.create_dir(P("a"), 0755).ok());
        ASSERT_TRUE(ov.create_dir(P("a/b"), 0750).ok());
        ASSERT_TRUE(ov.write_file(P("a/b/f"), B("deep")).ok());
      }));
  s.push_back(Shape{"mode_change",
                    [](Workspace& w) {
                      w.dir("d", 0755);
                      w.file("d/inner", "i");
                    },
                    [](Workspace& w) { return mode_change(w, "d", 0710); }});
  s.push_back(overlay_shape(
      "rename_link", [](Workspace& w) { w.link("l", "some/target"); },
      [](vfs::Overlay& ov) { ASSERT_TRUE(ov.rename(P("l"), P("l2")).ok()); }));
  s.push_back(overlay_shape(
      "file_to_directory", [](Workspace& w) { w.file("x", "was a file"); },
      [](vfs::Overlay& ov) {
        ASSERT_TRUE(ov.remove_file(P("x")).ok());
        ASSERT_TRUE(ov.create_dir(P("x"), 0755).ok());
      }));
  // Kind changes with what lies below them: a directory whose children go
  // becomes a file, a file becomes a directory that receives children.
  s.push_back(overlay_shape(
      "directory_to_file",
      [](Workspace& w) {
        w.dir("d");
        w.file("d/x", "x");
        w.dir("d/sub", 0700);
        w.file("d/sub/y", "y");
      },
      [](vfs::Overlay& ov) {
        ASSERT_TRUE(ov.remove_tree(P("d")).ok());
        ASSERT_TRUE(ov.write_file(P("d"), B("now a file")).ok());
      }));
  s.push_back(overlay_shape(
      "file_to_directory_tree", [](Workspace& w) { w.file("x", "was a file", 0600); },
      [](vfs::Overlay& ov) {
        ASSERT_TRUE(ov.remove_file(P("x")).ok());
        ASSERT_TRUE(ov.create_dir(P("x"), 0755).ok());
        ASSERT_TRUE(ov.create_dir(P("x/y"), 0700).ok());
        ASSERT_TRUE(ov.write_file(P("x/y/z"), B("deep")).ok());
      }));
  // A directory and a link trade kinds, and moves cross the changed paths:
  // d/x leaves d before d becomes a link, m enters k once k is a directory.
  s.push_back(overlay_shape(
      "links_and_directories",
      [](Workspace& w) {
        w.dir("d");
        w.file("d/x", "x");
        w.file("d/y", "y");
        w.link("k", "elsewhere");
        w.link("l", "d/x");
        w.file("m", "moved in");
      },
      [](vfs::Overlay& ov) {
        ASSERT_TRUE(ov.rename(P("d/x"), P("x")).ok());
        ASSERT_TRUE(ov.remove_tree(P("d")).ok());
        ASSERT_TRUE(ov.rename(P("l"), P("d")).ok());
        ASSERT_TRUE(ov.remove_file(P("k")).ok());
        ASSERT_TRUE(ov.create_dir(P("k"), 0755).ok());
        ASSERT_TRUE(ov.rename(P("m"), P("k/m")).ok());
      }));
  // A file becomes a link and the link's old name a file.
  s.push_back(overlay_shape(
      "file_and_link_swap",
      [](Workspace& w) {
        w.file("f", "plain", 0640);
        w.link("l", "f");
      },
      [](vfs::Overlay& ov) {
        ASSERT_TRUE(ov.remove_file(P("f")).ok());
        ASSERT_TRUE(ov.rename(P("l"), P("f")).ok());
        ASSERT_TRUE(ov.write_file(P("l"), B("a file now")).ok());
      }));
  s.push_back(overlay_shape(
      "mixed",
      [](Workspace& w) {
        w.file("m", "old");
        w.dir("a");
        w.dir("a/b");
        w.file("a/b/c", "c");
        w.dir("k");
        w.file("k/keep", "k");
        w.link("l", "m");
      },
      [](vfs::Overlay& ov) {
        ASSERT_TRUE(ov.write_file(P("m"), B("newer")).ok());
        ASSERT_TRUE(ov.remove_tree(P("a")).ok());
        ASSERT_TRUE(ov.create_dir(P("n"), 0700).ok());
        ASSERT_TRUE(ov.write_file(P("n/f"), B("nf")).ok());
        ASSERT_TRUE(ov.write_file(P("k/new"), B("kn")).ok());
        ASSERT_TRUE(ov.rename(P("l"), P("k/l")).ok());
      }));
  return s;
}

inline Shape shape_named(const std::string& name) {
  for (auto& s : crash_shapes()) {
    if (s.name == name) return s;
  }
  ADD_FAILURE() << name;
  return {};
}

inline std::vector<CommitFaultPoint> checkpoints(size_t operations) {
  using FK = CommitFaultPoint::Kind;
  std::vector<CommitFaultPoint> out{{FK::PlanSynced, 0},
                                    {FK::StageSynced, 0},
                                    {FK::Revalidated, 0},
                                    {FK::CommitStatePersisted, 0}};
  for (uint32_t i = 0; i < operations; ++i) {
    out.push_back({FK::IntentSynced, i});
    out.push_back({FK::OperationApplied, i});
    out.push_back({FK::DoneSynced, i});
  }
  for (FK k : {FK::OwnershipMarkersCleared, FK::Verified, FK::CommitMarkerSynced, FK::CommittedStatePersisted}) {
    out.push_back({k, 0});
  }
  return out;
}

// One commit of a prepared transaction in its own transaction directory.
struct Attempt {
  Workspace& w;
  const Prepared& p;
  std::string name;
  host::Fd tx;

  // Without `must_create`, a transaction directory that cannot be made (the
  // run died first) leaves `tx` invalid.
  Attempt(Workspace& ws, const Prepared& prepared, bool must_create = true)
      : w(ws), p(prepared), name(vfs::digest_hex(prepared.id)) {
    w.reserve(p);
    auto dir = create_transaction_workspace(w.runtime.transactions->get(), name);
    if (must_create) {
      EXPECT_TRUE(dir.ok());
    }
    if (dir.ok()) tx = std::move(*dir);
  }

  Result<CommitSummary, CommitError> run(FaultHook hook = {}) {
    CommitRequest r;
    r.capability = &w.cap;
    r.transaction_dir = tx.get();
    r.store = w.txstore.get();
    r.transaction = p.id;
    r.plan = &p.plan;
    r.plan_bytes = p.plan_bytes;
    r.reads = &p.reads;
    r.writes = &p.writes;
    r.blobs = w.blobs.get();
    r.fault_hook = std::move(hook);
    return run_commit_protocol(r);
  }

  // Runs the commit in a child that dies right after `point`. Returns
  // whether the child died there.
  bool crash_at(const CommitFaultPoint& point) {
    pid_t pid = ::fork();
    if (pid == 0) {
      auto r = run([&](const CommitFaultPoint& reached) {
        if (reached == point) ::_exit(0);
        return false;
      });
      ::_exit(r.ok() ? 3 : 4);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

// The runtime's own recovery of the workspace: retired directories deleted
// first, then each transaction directory in name order settled by what the
// store says and what the commit wrote, or left with a conflict; `error`
// holds the text of the error that stopped it.
struct RecoveryRun {
  uint64_t finalized = 0;
  uint64_t rolled_back = 0;
  uint64_t cleaned = 0;
  uint64_t orphaned = 0;
  std::vector<RecoveryConflict> conflicts;
  std::vector<KeptNode> kept;
  std::string error;
};

inline RecoveryRun recover(Workspace& w) {
  RecoveryRun run;
  auto report = runtime::recover_transactions(w.runtime, w.cap, *w.txstore, w.reservations.get());
  if (!report.ok()) {
    run.error = report.error().text();
    return run;
  }
  run.finalized = report->finalized_commits;
  run.rolled_back = report->rolled_back;
  run.cleaned = report->cleaned;
  run.orphaned = report->orphaned;
  run.conflicts = std::move(report->conflicts);
  run.kept = std::move(report->kept_aside);
  return run;
}

// The first bytes of a file, or "<missing>".
inline std::string read_text(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  char buf[256];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Writes `text` to the file, made where missing; `flags` O_APPEND appends.
inline void write_text(const std::string& path, const std::string& text, int flags = O_TRUNC) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// An editor's save: a new file renamed over the path.
inline void save_over(const std::string& path, const std::string& text) {
  write_text(path + ".save", text);
  ASSERT_EQ(::rename((path + ".save").c_str(), path.c_str()), 0);
}

// Where recovery keeps an original of the transaction that cannot go back.
inline std::string kept_place(const Workspace& w, const Prepared& p, const std::string& path) {
  return w.at(".jeq-runtime/kept/" + vfs::digest_hex(p.id) + "/" + path);
}

// A recovery's end in one line: its error, "settled", or its first conflict.
inline std::string outcome(const RecoveryRun& r) {
  if (!r.error.empty()) return "error: " + r.error;
  if (r.conflicts.empty()) return "settled";
  const RecoveryConflict& c = r.conflicts[0];
  return c.reason + " @ " + (c.path ? c.path->text() : "-");
}

inline bool transactions_empty(const Workspace& w) {
  Tree t;
  walk_tree(w.runtime.transactions->get(), "", t);
  return t.empty();
}

}  // namespace jeq::commit::testing
