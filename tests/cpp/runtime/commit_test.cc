// Committing transactions: reservation, the exclusive phase around the
// engine, the settlement of failures, and the receipt.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "commit/plan.h"
#include "commit/seam.h"
#include "crash_fixture.h"
#include "host/durable_seam.h"
#include "runtime/commit_seam.h"

namespace jeq::runtime::testing {
namespace {

// The runtime's error texts name transactions and digests in this form, so tests build the
// expected text with it instead of matching part of a message.
std::string hex(const store::TransactionId& id) { return vfs::digest_hex(id); }

vfs::Digest principal() { return vfs::domain_digest("principal-v1", std::string_view("bob")); }

// Takes a program through preview and commit in one call. Tests that must act between the two, by
// approving, changing the host or setting a fault, call `f.preview` and `commit` themselves.
RunResult run_auto(const RuntimeFixture& f, std::string_view code, std::string_view intent) {
  return f.run(code, intent, RunMode::Auto);
}

// Stops every commit of the test at one checkpoint; cleared on exit.
struct FaultAt {
  // The hook keeps its own copy of the point, so a temporary may be passed. A point matches on its
  // whole value: `{OperationApplied, 1}` lets `{OperationApplied, 0}` pass. The hook is set
  // through a free function and not through a fixture, so only one `FaultAt` should live at a
  // time.
  explicit FaultAt(commit::CommitFaultPoint point) {
    commit_seam::set_fault_hook([point](const commit::CommitFaultPoint& reached) { return reached == point; });
  }
  // Runs also when a failed ASSERT leaves the test early, so the fault can't reach the next test.
  ~FaultAt() { commit_seam::clear_fault_hook(); }
};

TEST(RuntimeCommit, AnAutoRunCommitsOnce) {
  RuntimeFixture f;
  f.open();
  auto r = run_auto(f, "jeq_write('x', 'hi')", "auto");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->state, TransactionState::Committed);
  // The commit part of the receipt is optional, so it is checked before the dereferences below; an
  // ASSERT ends the test here instead of reading an empty optional.
  ASSERT_TRUE(r->commit.has_value());
  EXPECT_EQ(r->commit->commit_operations, 1u);
  EXPECT_EQ(r->commit->verified_paths, 1u);
  EXPECT_FALSE(r->commit->cleanup_pending);
  EXPECT_GT(r->times.commit_ns, 0u);
  // The total covers the commit too, so it can't be the smaller of the two.
  EXPECT_GE(r->times.total_ns, r->times.commit_ns);
  EXPECT_EQ(f.read("x"), "hi");
  EXPECT_TRUE(f.transaction_dirs().empty());
  EXPECT_EQ(f.state_of(r->transaction), TransactionState::Committed);
  EXPECT_EQ(f.previews(), 0u);

  // The id stays known after the commit, but its record now reads Committed, and a commit has to
  // reserve the transaction first. The second attempt therefore fails on the state and not as an
  // unknown id.
  auto again = f.runtime->commit(r->transaction, 0);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), 5);
  EXPECT_EQ(again.error().text(), "transaction " + hex(r->transaction) + " is not reservable from Committed");
}

// The host tree as one line per node: path, kind and bytes (a file's
// content, a link's target).
std::string listing(const RuntimeFixture& f) {
  std::string out;
  // The expected strings in the tables depend on the order `tree_of` yields: a directory before
  // its entries, and names sorted, as in `e`, `e/sub`, `e/sub/m`, `e/x`.
  for (const auto& [path, node] : tree_of(f)) {
    out += path;
    switch (node.kind) {
      case vfs::NodeKind::File: out += " file " + node.bytes; break;
      case vfs::NodeKind::Directory: out += " dir"; break;
      // Prints the text stored in the link and doesn't follow it, so dangling links and links that
      // lead to themselves can be listed.
      case vfs::NodeKind::Symlink: out += " link " + node.bytes; break;
    }
    out += "\n";
  }
  return out;
}

// Previews `program` under the strict profile, approves and commits it:
// the host then lists as `after`, the record is Committed and nothing is
// left to recover.
void commit_reviewed(RuntimeFixture& f, const char* program, const char* intent, const std::string& after) {
  // The policy has to be set before `open`, which starts the runtime from the config. The caller
  // must also have built the host tree by now, since the preview runs against it.
  f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
  f.open();
  const auto id = f.preview(program, intent);
  // The grant runs from 1 to 100 and the commit below is made at 2, well inside it. An ASSERT that
  // fails here returns from this helper only, so the caller carries on with its next statement.
  ASSERT_TRUE(f.runtime->approve(id, principal(), 1, 100).ok());
  auto r = f.runtime->commit(id, 2);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(listing(f), after);
  EXPECT_EQ(f.state_of(id), TransactionState::Committed);
  EXPECT_TRUE(f.transaction_dirs().empty());
}

// Every change of a node's kind, alone, nested and crossed by moves, lands
// whole: the host afterwards is what the program left in its sandbox.
TEST(RuntimeCommit, EveryKindChangeCommits) {
  struct Case {
    const char* name;
    std::function<void(RuntimeFixture&)> setup;
    const char* program;
    const char* after;
  };
  // The target is stored as written and need not exist: the row with `somewhere` starts from a
  // dangling link.
  const auto link = [](RuntimeFixture& f, const char* path, const char* target) {
    ASSERT_EQ(::symlink(target, f.ws.at(path).c_str()), 0);
  };
  // Each row gives the host before the run, the program, and the full listing expected afterwards.
  // Since the whole tree is compared, a leftover old child or a stray temporary name fails the row
  // just as a missing node does.
  const Case cases[] = {
      {"directory to file",
       [](RuntimeFixture& f) {
         // The directory is not empty and is nested, so its whole subtree has to go before a file
         // can take the name `d`.
         f.dir("d");
         f.file("d/x", "x");
         f.dir("d/sub");
         f.file("d/sub/y", "y");
       },
       "jeq_remove('d', recursive=True)\njeq_write('d', 'now a file')", "d file now a file\n"},
      {"file to directory with children", [](RuntimeFixture& f) { f.file("x", "was a file"); },
       "jeq_remove('x')\njeq_mkdir('x/y')\njeq_write('x/y/z', 'z')\njeq_write('x/w', 'w')",
       "x dir\nx/w file w\nx/y dir\nx/y/z file z\n"},
      {"link to directory", [&](RuntimeFixture& f) { link(f, "l", "somewhere"); },
       "jeq_remove('l')\njeq_mkdir('l')\njeq_write('l/f', 'f')", "l dir\nl/f file f\n"},
      {"directory to link",
       [&](RuntimeFixture& f) {
         f.dir("d");
         f.file("d/x", "x");
         // The link's text `d/x` must survive its own move to `d`, although the file it named is
         // deleted in the same commit. The result is a link `d` that leads through itself.
         link(f, "k", "d/x");
       },
       "jeq_remove('d', recursive=True)\njeq_move('k', 'd')", "d link d/x\n"},
      {"file to link and link to file",
       [&](RuntimeFixture& f) {
         f.file("f", "plain");
         // Two names swap kinds. Moving `l` onto `f` leaves a link `f` whose text is still `f`,
         // and the freed name `l` then becomes a file.
         link(f, "l", "f");
       },
       "jeq_remove('f')\njeq_move('l', 'f')\njeq_write('l', 'a file now')", "f link f\nl file a file now\n"},
      {"moves out of and into changed paths",
       [](RuntimeFixture& f) {
         // Traced: `d/x` leaves as `x`, `d` goes with `d/y` and returns as a file, `e` turns from
         // file to directory, `m` moves to `e/sub/m`, and `x` ends as `e/x`. The middle name `x`
         // must not appear on the host, and `d/y` is gone.
         f.dir("d");
         f.file("d/x", "x");
         f.file("d/y", "y");
         f.file("e", "e");
         f.file("m", "m");
       },
       "import os\nos.rename('d/x', 'x')\njeq_remove('d', recursive=True)\njeq_write('d', 'file d')\n"
       "jeq_remove('e')\njeq_mkdir('e/sub')\nos.rename('m', 'e/sub/m')\njeq_move('x', 'e/x')",
       "d file file d\ne dir\ne/sub dir\ne/sub/m file m\ne/x file x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host and store for each row, so that no row sees what another committed.
    RuntimeFixture f;
    c.setup(f);
    commit_reviewed(f, c.program, c.name, c.after);
  }
}

// Names of one host node (hard links) are separate files in the sandbox:
// moving one name aside changes the node's status-change time under its
// other names, which the commit meets again when it moves those too.
TEST(RuntimeCommit, NamesOfOneNodeCommitAsSeparateFiles) {
  struct Case {
    const char* name;
    const char* program;
    const char* after;
  };
  // Before each run `a`, `b` and `d/c` are one file node and `l` and `m` one link node. Writing
  // through one name must leave the others alone: with only `b` rewritten, `a` and `d/c` still
  // read `old`, and appending `+` to `b` gives `old+` while `d/c` keeps `old`.
  const Case cases[] = {
      {"both rewritten", "jeq_write('a', 'A')\njeq_write('b', 'B')",
       "a file A\nb file B\nd dir\nd/c file old\nl link a\nm link a\n"},
      {"both deleted", "jeq_remove('a')\njeq_remove('b')", "d dir\nd/c file old\nl link a\nm link a\n"},
      {"one deleted, one appended", "jeq_remove('a')\njeq_write('b', '+', append=True)",
       "b file old+\nd dir\nd/c file old\nl link a\nm link a\n"},
      {"one rewritten", "jeq_write('b', 'B')", "a file old\nb file B\nd dir\nd/c file old\nl link a\nm link a\n"},
      {"three names, one in a deleted directory",
       "jeq_remove('d', recursive=True)\njeq_write('a', 'A')\njeq_remove('b')", "a file A\nl link a\nm link a\n"},
      {"names of one link moved", "import os\nos.rename('l', 'n')\nos.rename('m', 'd/m')",
       "a file old\nb file old\nd dir\nd/c file old\nd/m link a\nn link a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFixture f;
    f.file("a", "old");
    f.dir("d");
    ASSERT_EQ(::link(f.ws.at("a").c_str(), f.ws.at("b").c_str()), 0);
    ASSERT_EQ(::link(f.ws.at("a").c_str(), f.ws.at("d/c").c_str()), 0);
    ASSERT_EQ(::symlink("a", f.ws.at("l").c_str()), 0);
    // With flags 0 `linkat` doesn't follow `l`, so `m` becomes a second name of the link itself
    // and not another name of `a`.
    ASSERT_EQ(::linkat(AT_FDCWD, f.ws.at("l").c_str(), AT_FDCWD, f.ws.at("m").c_str(), 0), 0);
    commit_reviewed(f, c.program, c.name, c.after);
    // The old runtime is dropped first, so the second `open` is a real restart on the same store.
    // Its startup report must be all zeros: the commit left nothing behind to finish, roll back or
    // clean.
    f.runtime.reset();
    f.open();
    expect_report(f.runtime->startup_report(), 0, 0, 0, 0);
  }
}

TEST(RuntimeCommit, TheReceiptAddsTheCommitToTheStoredTimes) {
  RuntimeFixture f;
  f.open();
  const auto id = f.preview("jeq_write('x', 'hi')", "times");
  // Has to be read before the commit, which forgets the preview. The stored receipt holds the
  // times of the run alone.
  const store::TransactionReceipt stored = f.runtime->load_pending_artifact(id).value().receipt;
  auto r = f.runtime->commit(id, 0);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The total is carried on, not measured again: with 700 ns stored and a commit of 300 ns it must
  // be exactly 1000. The execute time stays as stored, because committing doesn't run the program
  // again.
  EXPECT_EQ(r->times.total_ns, stored.times.total_ns + r->times.commit_ns);
  EXPECT_EQ(r->times.execute_ns, stored.times.execute_ns);
  // The preview was made durable first, then forgotten.
  EXPECT_EQ(f.previews(), 0u);
  EXPECT_EQ(f.state_of(id), TransactionState::Committed);
}

TEST(RuntimeCommit, AGrantExpiresAtItsEnd) {
  RuntimeFixture f;
  f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
  f.open();
  const auto late = f.preview("jeq_write('x', 'hi')", "late");
  const auto early = f.preview("jeq_write('y', 'hi')", "early");
  // Both grants are equal, 1000 to 2000, so the time passed to `commit` is what separates the two
  // outcomes below.
  for (const auto& id : {late, early}) ASSERT_TRUE(f.runtime->approve(id, principal(), 1000, 2000).ok());
  // The end of a grant is exclusive: 2000 is already too late, while 1999 below still commits. The
  // refusal also moves the record to Expired and leaves the host untouched.
  auto expired = f.runtime->commit(late, 2000);
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(expired.error().kind(), 5);
  EXPECT_EQ(expired.error().text(), "transaction " + hex(late) + " approval expired at 2000; observed 2000");
  EXPECT_EQ(f.state_of(late), TransactionState::Expired);
  EXPECT_EQ(f.read("x"), "<absent>");
  auto in_time = f.runtime->commit(early, 1999);
  ASSERT_TRUE(in_time.ok()) << in_time.error().text();
  EXPECT_EQ(f.read("y"), "hi");
}

TEST(RuntimeCommit, AChangedDependencyMakesTheCommitStale) {
  RuntimeFixture f;
  f.file("a.txt", "before");
  f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
  f.open();
  // The program writes only `b.txt`, but its content comes from `a.txt`, so that read has to hold
  // until the commit.
  const auto id = f.preview("jeq_write('b.txt', jeq_read('a.txt'))", "stale");
  ASSERT_TRUE(f.runtime->approve(id, principal(), 1, 100).ok());
  // Changes the host after the approval, which shows that a valid grant doesn't stand in for the
  // check of dependencies. The conflict settles the record as Stale, not Failed, and no
  // transaction directory is left.
  f.file("a.txt", "rewritten");
  auto r = f.runtime->commit(id, 2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), 2);
  EXPECT_EQ(r.error().text(), "commit dependencies are stale (1 conflict(s))");
  EXPECT_EQ(f.state_of(id), TransactionState::Stale);
  EXPECT_EQ(f.read("b.txt"), "<absent>");
  EXPECT_TRUE(f.transaction_dirs().empty());
}

// A call that failed because of what the host held is a dependency like a
// read: the program caught the error and wrote its decision elsewhere, so
// once the host makes that call succeed (or fail otherwise) the decision is
// stale; left alone, or changed only where the failure never looked (the
// stamp or the entries of a node refused for its kind, a sibling of a
// missing name, another entry of a directory not empty), the host sees it
// land. The probed nodes live in `box` and the decision in `out`, so that
// nothing else the run depended on changes with them.
TEST(RuntimeCommit, AFailedCallIsADependencyOfItsDecision) {
  using Host = std::function<void(RuntimeFixture&)>;
  const auto none = [](RuntimeFixture&) {};
  const auto file = [](const char* path) { return [path](RuntimeFixture& f) { f.file(path, "x"); }; };
  const auto dir = [](const char* path) { return [path](RuntimeFixture& f) { f.dir(path); }; };
  const auto dir_with = [](const char* path, const char* entry) {
    return [path, entry](RuntimeFixture& f) {
      f.dir(path);
      f.file(entry, "x");
    };
  };
  // The new text also differs in length from the `x` the file was made with, so the change shows
  // in the size as well as in the times.
  const auto rewrite = [](const char* path) { return [path](RuntimeFixture& f) { f.file(path, "longer text"); }; };
  const auto remove = [](const char* path) {
    return [path](RuntimeFixture& f) { ASSERT_EQ(::unlink(f.ws.at(path).c_str()), 0); };
  };
  // The name is freed and then made again as the other kind, so the commit meets a different node
  // under the same path.
  const auto file_to_dir = [](const char* path) {
    return [path](RuntimeFixture& f) {
      ASSERT_EQ(::unlink(f.ws.at(path).c_str()), 0);
      f.dir(path);
    };
  };
  // `rmdir` refuses a directory with entries, so this helper fits only rows whose directory is
  // empty.
  const auto dir_to_file = [](const char* path) {
    return [path](RuntimeFixture& f) {
      ASSERT_EQ(::rmdir(f.ws.at(path).c_str()), 0);
      f.file(path, "x");
    };
  };
  // `host_change` must upset exactly one dependency, since the check below expects a count of one
  // conflict. `elsewhere` must leave the outcome of the call as it was.
  struct Case {
    const char* name;
    Host setup;
    const char* call;
    const char* error;  // what the program caught
    Host host_change;   // makes the call go otherwise
    Host elsewhere;     // changes what the call never looked at
  };
  // In the row of the directory not empty, removing `box/d/x` would let `rmdir` succeed, while
  // adding `box/d/y` leaves it failing the same way. That row catches plain `OSError`, because
  // Python has no subclass of its own for this failure.
  const Case cases[] = {
      {"os.listdir of a missing directory", none, "os.listdir('box/a')", "FileNotFoundError", dir("box/a"),
       file("box/b")},
      {"os.listdir of a file", file("box/f"), "os.listdir('box/f')", "NotADirectoryError", file_to_dir("box/f"),
       rewrite("box/f")},
      {"Path.iterdir of a file", file("box/f"), "list(Path('box/f').iterdir())", "NotADirectoryError",
       file_to_dir("box/f"), rewrite("box/f")},
      {"jeq_list of a missing directory", none, "jeq_list('box/a')", "FileNotFoundError", dir("box/a"), file("box/b")},
      {"os.remove of a missing path", none, "os.remove('box/m')", "FileNotFoundError", file("box/m"), file("box/n")},
      {"os.remove of a directory", dir("box/d"), "os.remove('box/d')", "IsADirectoryError", dir_to_file("box/d"),
       file("box/d/x")},
      {"os.rmdir of a file", file("box/f"), "os.rmdir('box/f')", "NotADirectoryError", file_to_dir("box/f"),
       rewrite("box/f")},
      {"os.rmdir of a directory not empty", dir_with("box/d", "box/d/x"), "os.rmdir('box/d')", "OSError",
       remove("box/d/x"), file("box/d/y")},
      {"os.mkdir of an existing directory", dir("box/d"), "os.mkdir('box/d')", "FileExistsError", dir_to_file("box/d"),
       file("box/d/x")},
      {"os.rename of a missing source", none, "os.rename('box/m', 'out/n')", "FileNotFoundError", file("box/m"),
       file("out/o")},
      {"jeq_move of a missing source", none, "jeq_move('box/m', 'out/n')", "FileNotFoundError", file("box/m"),
       file("box/n")},
      {"os.mkdir below a missing parent", none, "os.mkdir('box/p/c')", "FileNotFoundError", dir("box/p"),
       file("box/q")},
      {"open of a directory for writing", dir("box/d"), "open('box/d', 'w')", "IsADirectoryError", dir_to_file("box/d"),
       file("box/d/x")},
  };
  // `Nothing` is the control: it shows that the program commits when left alone, so a stale result
  // under `ChangeTheCall` comes from the host change.
  enum class HostDoes { Nothing, ChangeTheCall, ChangeElsewhere };
  // One row, one host: a failed assertion ends the row only.
  const auto check = [](const Case& c, HostDoes host) {
    RuntimeFixture f;
    // Both directories exist before the row's setup and before the run, so setups can create nodes
    // below `box` and writing the decision needs no new directory.
    f.dir("box");
    f.dir("out");
    c.setup(f);
    f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
    f.open();
    // For the `os.rmdir` of a file this gives a try block around the call and ends by writing
    // `NotADirectoryError` to `out/decision`. If the call went through, the file would hold `went
    // through` and the comparison below would fail; an error that `except` doesn't match would end
    // the program before it writes.
    const std::string program = std::string("import os\nfrom pathlib import Path\ntry:\n    ") + c.call +
                                "\n    decision = 'went through'\nexcept " + c.error + ":\n    decision = '" + c.error +
                                "'\njeq_write('out/decision', decision)";
    const auto id = f.preview(program, c.name);
    auto approved = f.runtime->approve(id, principal(), 1, 100);
    ASSERT_TRUE(approved.ok()) << approved.error().text();
    // The host changes only now, after the preview and the approval, so the run itself saw the old
    // state and only the commit can notice the difference.
    if (host == HostDoes::ChangeTheCall) c.host_change(f);
    if (host == HostDoes::ChangeElsewhere) c.elsewhere(f);
    auto r = f.runtime->commit(id, 2);
    if (host == HostDoes::ChangeTheCall) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), 2);
      EXPECT_EQ(r.error().text(), "commit dependencies are stale (1 conflict(s))");
      EXPECT_EQ(f.state_of(id), TransactionState::Stale);
      EXPECT_EQ(f.read("out/decision"), "<absent>");
    } else {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(f.state_of(id), TransactionState::Committed);
      // Reading the error's name back proves two things: the commit landed, and the call failed in
      // the way the row claims.
      EXPECT_EQ(f.read("out/decision"), c.error);
    }
    EXPECT_TRUE(f.transaction_dirs().empty());
  };
  for (const Case& c : cases) {
    // Each of the 13 rows runs under the three host behaviours, each time on a new fixture: 39
    // runs in all.
    for (const HostDoes host : {HostDoes::Nothing, HostDoes::ChangeTheCall, HostDoes::ChangeElsewhere}) {
      SCOPED_TRACE(std::string(c.name) + (host == HostDoes::Nothing         ? ", host unchanged"
                                          : host == HostDoes::ChangeTheCall ? ", host changed"
                                                                            : ", host changed elsewhere"));
      check(c, host);
    }
  }
}

// A new name depends on being absent and on its parent being a directory,
// not on the parent's other entries: a sibling the host adds leaves the
// commit to land, the name itself or a parent that is no directory any more
// makes it stale. The same holds where the run took its new name back and
// wrote elsewhere.
TEST(RuntimeCommit, ANewNameDependsOnItsParentBeingADirectoryOnly) {
  using Host = std::function<void(RuntimeFixture&)>;
  // `keep` has to go first, since `rmdir` fails on a directory with entries. It is the only one on
  // the host: what the preview wrote below `r` is not there yet.
  const auto parent_to_file = [](RuntimeFixture& f) {
    ASSERT_EQ(::unlink(f.ws.at("r/keep").c_str()), 0);
    ASSERT_EQ(::rmdir(f.ws.at("r").c_str()), 0);
    f.file("r", "x");
  };
  struct Case {
    const char* name;
    const char* program;
    Host host;
    bool stale;
  };
  // The rows that stay valid change an entry beside the new name or the mode of `r`. The stale
  // ones take away a premise: the name now exists, or `r` is no directory. In the rows with
  // `r/tmp` the run's only lasting change is `done`, yet `r` still counts because the program
  // created a name in it.
  const Case cases[] = {
      {"a sibling beside a new file", "jeq_write('r/new', 'n')", [](RuntimeFixture& f) { f.file("r/other", "o"); },
       false},
      {"a sibling removed beside a new directory", "import os\nos.mkdir('r/new')",
       [](RuntimeFixture& f) { ASSERT_EQ(::unlink(f.ws.at("r/keep").c_str()), 0); }, false},
      {"the parent's mode", "jeq_write('r/new', 'n')",
       [](RuntimeFixture& f) { ASSERT_EQ(::chmod(f.ws.at("r").c_str(), 0750), 0); }, false},
      {"a sibling beside a name taken back",
       "jeq_write('r/tmp', 't')\nimport os\nos.remove('r/tmp')\njeq_write('done', 'd')",
       [](RuntimeFixture& f) { f.file("r/other", "o"); }, false},
      {"the new name made by the host", "jeq_write('r/new', 'n')", [](RuntimeFixture& f) { f.file("r/new", "h"); },
       true},
      {"the parent made a file", "jeq_write('r/new', 'n')", parent_to_file, true},
      {"the parent made a file under a name taken back",
       "jeq_write('r/tmp', 't')\nimport os\nos.remove('r/tmp')\njeq_write('done', 'd')", parent_to_file, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFixture f;
    f.dir("r");
    f.file("r/keep", "k");
    f.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
    f.open();
    const auto id = f.preview(c.program, c.name);
    // A run that changed nothing in the end needs no approval.
    ASSERT_TRUE(f.runtime->approve(id, principal(), 1, 100).ok());
    c.host(f);
    auto r = f.runtime->commit(id, 2);
    if (c.stale) {
      ASSERT_FALSE(r.ok());
      // One conflict is expected even where the parent became a file and `r/keep` vanished with
      // it, because `keep` was never a dependency.
      EXPECT_EQ(r.error().text(), "commit dependencies are stale (1 conflict(s))");
      EXPECT_EQ(f.state_of(id), TransactionState::Stale);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(f.state_of(id), TransactionState::Committed);
    }
    EXPECT_TRUE(f.transaction_dirs().empty());
  }
}

TEST(RuntimeCommit, AHookDecidesWhatItsScopeCovers) {
  // The first fixture combines the hook with a profile that asks for review, so the pending
  // transaction falls within the hook's scope.
  RuntimeFixture review;
  review.config.hook = HookConfig::make("hook");
  review.config.policy = policy::Policy::for_profile(policy::PolicyProfile::Strict);
  review.open();
  const auto pending = review.preview("jeq_write('x', 'hi')", "pending");
  // The commit doesn't wait for a decision. It returns an error that carries the request, which
  // the caller is to have decided.
  auto refused = review.runtime->commit(pending, 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), 17);
  const auto* must = refused.error().get<runtime_error::HookMustDecide>();
  ASSERT_NE(must, nullptr);
  ASSERT_NE(must->request, nullptr);
  EXPECT_EQ(must->request->transaction, pending);
  EXPECT_EQ(refused.error().text(), "commit hook " + hex(review.config.hook->hook_digest) +
                                        " must decide request event " + hex(must->request->event_id) +
                                        " for transaction " + hex(pending));
  // Unlike the failures that settle a record as Failed or Stale, this refusal leaves the state as
  // it was, so the transaction can still be decided.
  EXPECT_EQ(review.state_of(pending), TransactionState::PendingApproval);
  EXPECT_TRUE(review.transaction_dirs().empty());

  RuntimeFixture scoped;
  scoped.config.hook = HookConfig::make("hook");
  scoped.open();
  const auto automatic = scoped.preview("jeq_write('x', 'hi')", "automatic");
  // By default the hook isn't asked about a transaction that the policy approves by itself, so
  // this commit goes through with a hook configured.
  ASSERT_TRUE(scoped.runtime->commit(automatic, 0).ok());
  EXPECT_EQ(scoped.read("x"), "hi");

  RuntimeFixture all;
  all.config.hook = HookConfig::make("hook");
  // Widens the scope to automatically approved transactions. The same kind of program is now
  // refused and its record stays AutoApproved.
  all.config.hook->all_requests = true;
  all.open();
  const auto shown = all.preview("jeq_write('x', 'hi')", "shown");
  auto decided = all.runtime->commit(shown, 0);
  ASSERT_FALSE(decided.ok());
  EXPECT_EQ(decided.error().kind(), 17);
  EXPECT_EQ(all.state_of(shown), TransactionState::AutoApproved);
  auto run = run_auto(all, "jeq_write('y', 'hi')", "auto run");
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().kind(), 17);
  // A refused run returns no receipt, so the error is where the caller finds the id of the
  // transaction it left behind.
  const auto* refused_run = run.error().get<runtime_error::HookMustDecide>();
  ASSERT_NE(refused_run, nullptr);
  EXPECT_EQ(all.state_of(refused_run->id), TransactionState::AutoApproved);
  EXPECT_EQ(all.read("y"), "<absent>");
}

TEST(RuntimeCommit, ALeftoverDirectoryBelongsToRecovery) {
  RuntimeFixture f;
  f.open();
  const auto id = f.preview("jeq_write('x', 'hi')", "leftover");
  ASSERT_TRUE(f.runtime->prepare_commit(id).ok());
  // Plays the part of a directory left by an earlier attempt. That `mkdir` succeeds also shows
  // that `prepare_commit` makes no such directory itself.
  ASSERT_EQ(::mkdir(f.tx_dir(id).c_str(), 0700), 0);
  auto r = f.runtime->commit(id, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), 2);
  EXPECT_EQ(r.error().text(), "transaction workspace already exists for " + hex(id) + "; recovery is required");
  EXPECT_EQ(f.state_of(id), TransactionState::Failed);
  // The failed commit must not delete a directory it didn't create, since it may hold what
  // recovery needs. The record settles as Failed all the same.
  EXPECT_TRUE(exists(f.tx_dir(id)));
  EXPECT_EQ(f.read("x"), "<absent>");
}

TEST(RuntimeCommit, AnEmptyDiffCommitsNothing) {
  RuntimeFixture f;
  f.open();
  // The program is a bare expression that changes nothing. The transaction still goes through to
  // Committed, with a commit part in its receipt that counts zero operations and zero paths.
  auto r = run_auto(f, "1", "empty");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->state, TransactionState::Committed);
  EXPECT_EQ(r->commit->commit_operations, 0u);
  EXPECT_EQ(r->commit->verified_paths, 0u);
}

TEST(RuntimeCommit, ThePlanMayBeExactlyItsMaximum) {
  RuntimeFixture f;
  f.open();
  // The two programs differ only in a name of equal length, so their encoded plans come out
  // equally long.
  const auto fits = f.preview("jeq_write('x', 'hi')", "fits");
  const auto over = f.preview("jeq_write('y', 'hi')", "over");
  uint64_t sizes[2];
  for (int i = 0; i < 2; ++i) {
    // The runtime is dropped below, so both previews have to be made durable now or the later
    // runtimes couldn't commit them.
    ASSERT_TRUE(f.runtime->prepare_commit(i == 0 ? fits : over).ok());
    auto a = f.runtime->load_pending_artifact(i == 0 ? fits : over).value();
    // Builds and encodes the plan from the stored artifact to measure its size, so the test holds
    // no fixed byte count that a change of the encoding would break.
    auto plan = commit::CommitPlan::build(a.diff.entries, a.write_dependencies, a.binding, 100000, 16384).value();
    sizes[i] = commit::CommitPlan::encode(plan).value().size();
  }
  ASSERT_EQ(sizes[0], sizes[1]);
  f.runtime.reset();
  // Limits are taken up when the runtime opens, hence the reset, change and open. The maximum is
  // inclusive: a plan of 900 bytes passes at 900 and is refused at 899, which is the second case
  // below.
  f.config.limits.commit_max_plan_bytes = sizes[0];
  f.open();
  auto exact = f.runtime->commit(fits, 0);
  ASSERT_TRUE(exact.ok()) << exact.error().text();
  f.runtime.reset();
  f.config.limits.commit_max_plan_bytes = sizes[1] - 1;
  f.open();
  auto large = f.runtime->commit(over, 0);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().kind(), 2);
  EXPECT_EQ(large.error().text(),
            "commit plan is " + std::to_string(sizes[1]) + " bytes; maximum is " + std::to_string(sizes[1] - 1));
  // The plan is refused with no directory left and the host unchanged, so the record can settle as
  // Failed without any recovery.
  EXPECT_EQ(f.state_of(over), TransactionState::Failed);
  EXPECT_TRUE(f.transaction_dirs().empty());
  EXPECT_EQ(f.read("y"), "<absent>");
}

TEST(RuntimeCommit, AFaultAfterCommittingLeavesRecoveryToFinish) {
  RuntimeFixture f;
  f.file("b", "old b");
  f.open();
  const auto id = f.preview("jeq_write('a', 'A')\njeq_write('b', 'B')\njeq_write('c', 'C')", "three");
  {
    // The fault strikes once the commit has begun on its operations, so the host may hold part of
    // the change and the commit can't simply fail. It reports that recovery is required and keeps
    // the directory. The block ends the fault before `recover` runs.
    FaultAt fault({commit::CommitFaultPoint::Kind::OperationApplied, 1});
    auto r = f.runtime->commit(id, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), 2);
    EXPECT_EQ(r.error().text(), "transaction " + hex(id) + " requires recovery: injected fault at OperationApplied(1)");
  }
  EXPECT_EQ(f.state_of(id), TransactionState::RecoveryRequired);
  EXPECT_TRUE(exists(f.tx_dir(id)));
  // Recovery undoes the change instead of completing it: one transaction rolled back, none
  // finalized. `b` gets its old bytes again, the new names vanish, and only then does the record
  // read Failed.
  auto report = f.runtime->recover();
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(report->finalized_commits, 0u);
  EXPECT_EQ(report->rolled_back, 1u);
  EXPECT_EQ(report->cleaned, 1u);
  EXPECT_EQ(report->orphaned, 0u);
  EXPECT_TRUE(report->conflicts.empty());
  EXPECT_EQ(f.state_of(id), TransactionState::Failed);
  EXPECT_EQ(f.read("a"), "<absent>");
  EXPECT_EQ(f.read("b"), "old b");
  EXPECT_EQ(f.read("c"), "<absent>");
  EXPECT_TRUE(f.transaction_dirs().empty());
}

TEST(RuntimeCommit, AFaultBeforeCommittingFailsCleanly) {
  RuntimeFixture f;
  f.open();
  const auto id = f.preview("jeq_write('a', 'A')", "revalidated");
  // This point comes before the host is changed, so there is nothing to undo: the record goes
  // straight to Failed and the error is the bare fault, without the text that asks for recovery.
  FaultAt fault({commit::CommitFaultPoint::Kind::Revalidated, 0});
  auto r = f.runtime->commit(id, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), 2);
  EXPECT_EQ(r.error().text(), "injected fault at Revalidated");
  EXPECT_EQ(f.state_of(id), TransactionState::Failed);
  EXPECT_TRUE(f.transaction_dirs().empty());
  EXPECT_EQ(f.read("a"), "<absent>");
}

// Kept as specified: a failure met once the store reads Committed is the
// commit's success.
TEST(RuntimeCommit, AFailureAfterTheStoreSaysCommittedIsASuccess) {
  RuntimeFixture f;
  f.open();
  const auto id = f.preview("jeq_write('a', 'A')", "committed");
  // The fault does fire, but the record already reads Committed when the failure is settled, so
  // the receipt is returned. The clean-up still takes place, as the missing directory and the
  // unset flag show.
  FaultAt fault({commit::CommitFaultPoint::Kind::CommittedStatePersisted, 0});
  auto r = f.runtime->commit(id, 0);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->state, TransactionState::Committed);
  EXPECT_FALSE(r->commit->cleanup_pending);
  EXPECT_EQ(f.read("a"), "A");
  EXPECT_TRUE(f.transaction_dirs().empty());
}

TEST(RuntimeCommit, AFailingCleanUpStillCommits) {
  // Fails the retiring rename of the transaction directory.
  struct RefuseRetire : host::seam::DurableObserver {
    // Only a rename to a name ending in `.retired` is refused. The other durable calls proceed, so
    // the commit itself is not disturbed.
    host::seam::Verdict before(const host::seam::DurableCall& c) override {
      const bool retire = c.op == host::seam::DurableOp::Rename && c.to_name.ends_with(".retired");
      return retire ? host::seam::Verdict::Fail : host::seam::Verdict::Proceed;
    }
    void after(const host::seam::DurableCall&) override {}
  } refuse;
  RuntimeFixture f;
  f.open();
  const auto id = f.preview("jeq_write('a', 'A')", "cleanup");
  host::seam::set_durable_observer(&refuse);
  auto r = f.runtime->commit(id, 0);
  // Taken off before the first ASSERT: `refuse` is a local, and a test that returned early would
  // leave a dangling observer. Recovery below also needs the rename to work.
  host::seam::set_durable_observer(nullptr);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r->commit->cleanup_pending);
  EXPECT_EQ(f.read("a"), "A");
  EXPECT_EQ(f.state_of(id), TransactionState::Committed);
  EXPECT_TRUE(exists(f.tx_dir(id)));
  // Recovery finds the commit finished and removes what was left.
  auto report = f.runtime->recover().value();
  EXPECT_EQ(report.finalized_commits, 1u);
  EXPECT_EQ(report.cleaned, 1u);
  EXPECT_TRUE(f.transaction_dirs().empty());
}

// Kept as specified: a commit whose workspace change is done still reports
// the preview map poisoned when it cannot forget its preview.
TEST(RuntimeCommit, APoisonedMapAtTheEndHidesADoneCommit) {
  RuntimeFixture f;
  f.open();
  const auto id = f.preview("jeq_write('a', 'A')", "poisoned");
  // The hook returns false at each point, so it injects no fault; it only serves as a way to run
  // code in the middle of the commit, just after the record was stored as Committed.
  commit_seam::set_fault_hook([&](const commit::CommitFaultPoint& p) {
    if (p.kind != commit::CommitFaultPoint::Kind::CommittedStatePersisted) return false;
    commit::seam::set(
        [](void*, std::string_view point, uint64_t*) {
          // Throwing at this seam, while the map is locked, is what marks the map as poisoned.
          // Other points pass through.
          if (point == kPreviewLockedSeam) throw std::runtime_error("thrown inside the map");
        },
        nullptr);
    // `len` is called only to take the lock and meet the throw. The seam is cleared right after,
    // so the rest of the commit runs without it and fails on the poisoned map alone.
    EXPECT_THROW((void)f.runtime->previews().len(), std::runtime_error);
    commit::seam::clear();
    return false;
  });
  auto r = f.runtime->commit(id, 0);
  // Cleared by hand before any ASSERT can return, because the hook holds references to this test's
  // locals.
  commit_seam::clear_fault_hook();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), 16);
  EXPECT_EQ(r.error().text(), "pending artifact lock was poisoned");
  // The error doesn't mean the commit was undone: the record and the host both show it as done. A
  // caller that gets this error has to look at the state before trying again.
  EXPECT_EQ(f.state_of(id), TransactionState::Committed);
  EXPECT_EQ(f.read("a"), "A");
  EXPECT_TRUE(f.transaction_dirs().empty());
}

}  // namespace
}  // namespace jeq::runtime::testing
