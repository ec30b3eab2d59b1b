// The whole commit path over seeded cases: a generated old tree on the host
// and a generated program (see change_model.h), previewed, approved and
// committed through the runtime. A case either commits, leaving on the host
// exactly the new tree that the model and the preview's diff agree on, or is
// refused before its reservation with a typed plan error, leaving the host,
// the record and the data directory as they were. A second test kills the
// committing process at a seeded durable call and requires recovery to leave
// exactly the old or exactly the new tree, and nothing else.
//
// The cases are chosen by environment:
//   JEQ_PROPERTY_SEED   the first seed (default 1)
//   JEQ_PROPERTY_CASES  how many seeds from there (each test has its own default)
//   JEQ_PROPERTY_KIND_CHANGES=0  no path changes kind between the trees
//   JEQ_PROPERTY_PERMISSIONS=0   no file its owner may not read, no
//                                directory its owner may not write
// A failure names the command that runs its case again.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <set>

#include "change_model.h"
#include "host/durable_seam.h"
#include "support/runtime_fixture.h"

namespace jeq::runtime::testing {
namespace {

using changes::Case;
using changes::Reading;
using store::TransactionId;

struct Settings {
  uint64_t first = 1;
  uint64_t count = 0;
  changes::Options options;
};

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

Settings settings(uint64_t default_count) {
  Settings s;
  s.first = env_number("JEQ_PROPERTY_SEED", 1);
  s.count = env_number("JEQ_PROPERTY_CASES", default_count);
  s.options.kind_changes = env_number("JEQ_PROPERTY_KIND_CHANGES", 1) != 0;
  s.options.unreadable_files = s.options.locked_directories = env_number("JEQ_PROPERTY_PERMISSIONS", 1) != 0;
  return s;
}

// The command that runs one case again, as the user that ran it.
std::string rerun(const Settings& s, uint64_t seed, const char* test) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string program = n > 0 ? std::string(self, static_cast<size_t>(n)) : "runtime_property_tests";
  return (::geteuid() == 0 ? "" : "(as uid " + std::to_string(::geteuid()) + ") ") +
         "JEQ_PROPERTY_SEED=" + std::to_string(seed) + " JEQ_PROPERTY_CASES=1" +
         (s.options.kind_changes ? "" : " JEQ_PROPERTY_KIND_CHANGES=0") +
         (s.options.unreadable_files ? "" : " JEQ_PROPERTY_PERMISSIONS=0") + " " + program +
         " --gtest_filter=CommitProperty." + test;
}

vfs::Digest principal() { return vfs::domain_digest("principal-v1", std::string_view("property")); }

std::string state_text(TransactionState s) { return std::string(store::state_name(s)); }

// A workspace holding a case's old tree; every directory is unlocked
// before the workspace is removed.
struct Workspace {
  explicit Workspace(const Case& c) { changes::build_tree(f.ws.path(), c.old_tree, c.hard_links); }
  ~Workspace() {
    f.runtime.reset();
    changes::unlock_tree(f.ws.path());
  }
  changes::HostTree host(Reading how = Reading::Plain) const { return changes::read_host_tree(f.ws.path(), how); }
  changes::Tree tree(Reading how = Reading::Plain) const { return host(how).nodes; }
  RuntimeFixture f;
};

// Every durable call of the process passes here while a test runs. Flushes
// are answered without being made: nothing here loses power, and a killed
// process leaves the kernel what it wrote. Calls are counted from the last
// restart, and the process may be killed (SIGKILL) before or after one.
class DurableCalls final : public host::seam::DurableObserver {
 public:
  DurableCalls() { host::seam::set_durable_observer(this); }
  ~DurableCalls() override { host::seam::set_durable_observer(nullptr); }
  DurableCalls(const DurableCalls&) = delete;
  DurableCalls& operator=(const DurableCalls&) = delete;

  void restart(uint64_t kill_at = 0, bool after = false) {
    count_ = 0;
    kill_at_ = kill_at;
    after_ = after;
  }
  uint64_t count() const { return count_; }

  host::seam::Verdict before(const host::seam::DurableCall& call) override {
    if (++count_ == kill_at_ && !after_) ::kill(::getpid(), SIGKILL);
    return call.op == host::seam::DurableOp::Sync ? host::seam::Verdict::Done : host::seam::Verdict::Proceed;
  }
  void after(const host::seam::DurableCall&) override {
    if (count_ == kill_at_ && after_) ::kill(::getpid(), SIGKILL);
  }

 private:
  uint64_t count_ = 0;
  uint64_t kill_at_ = 0;
  bool after_ = false;
};

// --- what a case may end in ---------------------------------------------------

// An observation agrees with the model's node: kind, mode, size, and the
// content digest where the observation holds one.
std::string disagreement(const vfs::NodeObservation& o, const changes::Node& n) {
  if (o.kind != n.kind) return "kind " + std::string(vfs::node_kind_name(o.kind));
  if (o.mode != n.mode) return "mode " + std::to_string(o.mode);
  if (n.kind == vfs::NodeKind::Directory) return "";
  if (o.size != n.bytes.size()) return "size " + std::to_string(o.size);
  const auto* digest = std::get_if<vfs::ContentDigest>(&o.content);
  if (digest != nullptr && *digest != vfs::blake3_digest(as_bytes(n.bytes))) return "content digest";
  return "";
}

// The preview's diff holds an entry for every path the model changes, and
// every entry's sides are the model's old and new nodes.
std::string check_diff(const Case& c, const std::vector<vfs::DiffEntry>& entries) {
  std::set<std::string> listed;
  for (const vfs::DiffEntry& e : entries) {
    const std::string& path = e.path.text();
    listed.insert(path);
    const auto was = c.old_tree.find(path);
    const auto now = c.new_tree.find(path);
    const std::string where = "diff entry " + path + " (" + std::string(vfs::diff_kind_text(e.kind)) + "): ";
    if (e.before.has_value() != (was != c.old_tree.end())) return where + "its before side disagrees";
    if (e.after.has_value() != (now != c.new_tree.end())) return where + "its after side disagrees";
    if (e.before) {
      if (auto d = disagreement(*e.before, was->second); !d.empty()) return where + "before has " + d;
    }
    if (e.after) {
      if (auto d = disagreement(*e.after, now->second); !d.empty()) return where + "after has " + d;
    }
  }
  std::set<std::string> paths;
  for (const auto& [p, n] : c.old_tree) paths.insert(p);
  for (const auto& [p, n] : c.new_tree) paths.insert(p);
  for (const std::string& p : paths) {
    const auto was = c.old_tree.find(p);
    const auto now = c.new_tree.find(p);
    const bool same = was != c.old_tree.end() && now != c.new_tree.end() && was->second == now->second;
    if (!same && !listed.count(p)) return "the diff has no entry for changed path " + p;
  }
  return "";
}

// The record's state, or a text saying why there is none.
std::string state_of(const RuntimeFixture& f, const TransactionId& id, TransactionState& state) {
  auto record = f.runtime->store().get(id);
  if (!record.ok()) return "no record: " + record.error().text();
  state = record->state;
  return "";
}

// Opens the workspace afresh: startup recovery must find nothing to do.
std::string reopen_clean(RuntimeFixture& f) {
  f.runtime.reset();
  auto opened = TransactionRuntime::open(f.config);
  if (!opened.ok()) return "the workspace no longer opens: " + opened.error().text();
  f.runtime = std::move(*opened);
  const RecoveryReport& r = f.runtime->startup_report();
  if (r.finalized_commits + r.rolled_back + r.cleaned + r.orphaned != 0 || !r.conflicts.empty())
    return "a later open still recovered something";
  if (!f.transaction_dirs().empty()) return "a transaction directory is left";
  return "";
}

enum class Outcome { Committed, Refused, PreviewRefused };

struct Previewed {
  TransactionId id{};
  TransactionState state = TransactionState::Created;
  std::vector<vfs::DiffEntry> changes;
  bool refused = false;  // the preview itself was refused
};

// A run that must read host content the process may not read (a file of
// the old tree moved or copied, whose bytes the diff needs) is refused with
// a typed snapshot failure naming that file.
bool unreadable_content_refused(const Case& c, const TransactionRuntimeError& e) {
  const std::string& text = e.text();
  const std::string at = ": open file content at ";
  const std::string denied = ": Permission denied (os error 13)";
  const size_t from = text.find(at);
  if (::geteuid() == 0 || e.kind() != 4 || text.rfind("snapshot failure: ", 0) != 0 || from == std::string::npos ||
      !text.ends_with(denied))
    return false;
  const size_t start = from + at.size();
  auto node = c.old_tree.find(text.substr(start, text.size() - denied.size() - start));
  return node != c.old_tree.end() && node->second.kind == vfs::NodeKind::File && (node->second.mode & 0400) == 0;
}

// Previews the program, checks its diff against the model and approves a
// preview that waits for review.
std::string preview(RuntimeFixture& f, const Case& c, Previewed& out) {
  auto r = f.run(c.program, std::nullopt, RunMode::Preview, ReceiptDetail::Full);
  if (!r.ok()) {
    out.refused = unreadable_content_refused(c, r.error());
    if (out.refused) return "";
    return "preview failed: kind " + std::to_string(r.error().kind()) + ": " + r.error().text();
  }
  out.id = r->transaction;
  out.changes = r->changes;
  if (auto d = check_diff(c, r->changes); !d.empty()) return d;
  out.state = r->state;
  if (r->state == TransactionState::PendingApproval) {
    auto approved = f.runtime->approve(r->transaction, principal(), 0, std::numeric_limits<uint64_t>::max());
    if (!approved.ok()) return "approval failed: " + approved.error().text();
    out.state = TransactionState::Approved;
  } else if (r->state != TransactionState::AutoApproved) {
    return "the preview ended " + state_text(r->state);
  }
  return "";
}

// The tree `tree` is, by a plain reading: "old", "new" or "neither".
std::string which_tree(const Case& c, const changes::Tree& tree) {
  if (tree == changes::as_read(c.old_tree)) return "old";
  if (tree == changes::as_read(c.new_tree)) return "new";
  return "neither";
}

// What a fresh open makes of a workspace whose commit failed.
std::string after_failure(Workspace& w, const Case& c) {
  RuntimeFixture& f = w.f;
  f.runtime.reset();
  auto opened = TransactionRuntime::open(f.config);
  if (!opened.ok()) return "; the workspace no longer opens: " + opened.error().text();
  f.runtime = std::move(*opened);
  std::string out = "; a fresh open recovers";
  for (const auto& conflict : f.runtime->startup_report().conflicts) out += " with the conflict " + conflict.reason;
  return out + " " + which_tree(c, w.tree()) + " tree";
}

// Commits the previewed transaction and checks what it left; `made`
// receives the number of the commit's durable calls.
std::string commit_and_check(Workspace& w, const Case& c, const Previewed& p, DurableCalls& calls, Outcome& outcome,
                             uint64_t* made = nullptr) {
  RuntimeFixture& f = w.f;
  const changes::HostTree before = w.host();
  calls.restart();
  auto done = f.runtime->commit(p.id, 1);
  if (made != nullptr) *made = calls.count();
  TransactionState state{};
  if (auto e = state_of(f, p.id, state); !e.empty()) return "after the commit, " + e;
  if (done.ok()) {
    outcome = Outcome::Committed;
    if (state != TransactionState::Committed) return "committed, but the record is " + state_text(state);
    const changes::HostTree after = w.host(Reading::Unseal);
    if (auto d = changes::difference(c.new_tree, after.nodes); !d.empty())
      return "the committed tree is not the new tree:\n" + d;
    std::set<std::string> listed;
    for (const auto& e : p.changes) listed.insert(e.path.text());
    for (const auto& [path, inode] : before.inodes) {
      auto now = after.inodes.find(path);
      if (!listed.count(path) && now != after.inodes.end() && now->second != inode)
        return "the commit replaced " + path + ", which did not change";
    }
    if (!f.transaction_dirs().empty()) return "the commit left its transaction directory";
  } else {
    outcome = Outcome::Refused;
    std::string why = "kind " + std::to_string(done.error().kind()) + ": " + done.error().text();
    if (const auto* stale = done.error().commit_error() ? done.error().commit_error()->get<commit::Stale>() : nullptr) {
      for (const auto& conflict : stale->conflicts) why += "; conflict at " + commit::conflict_path(conflict).text();
    }
    if (done.error().kind() != 7 || done.error().text().rfind("cannot commit ", 0) != 0)
      return "the commit failed (" + why + "), the record is " + state_text(state) + after_failure(w, c);
    if (state != p.state) return "refused (" + why + "), but the record went to " + state_text(state);
    const changes::HostTree now = w.host();
    if (now.nodes != before.nodes || now.inodes != before.inodes) return "refused (" + why + "), but the host changed";
    if (!f.transaction_dirs().empty()) return "refused (" + why + "), but a transaction directory is left";
  }
  return reopen_clean(f);
}

// Builds, previews and commits one case; the outcome, or what went wrong.
std::string run_case(const Case& c, DurableCalls& calls, Outcome& outcome) {
  Workspace w(c);
  w.f.open();
  if (w.tree() != changes::as_read(c.old_tree))
    return "the old tree was not built:\n" + changes::difference(changes::as_read(c.old_tree), w.tree());
  Previewed p;
  if (auto problem = preview(w.f, c, p); !problem.empty()) return problem;
  if (p.refused) {
    outcome = Outcome::PreviewRefused;
    return "";
  }
  return commit_and_check(w, c, p, calls, outcome);
}

// --- coverage -----------------------------------------------------------------

// What the cases covered, printed when a test ends.
struct Coverage {
  std::map<std::string, uint64_t> operations;
  std::map<std::string, uint64_t> shapes;
  std::map<std::string, uint64_t> outcomes;

  void add(const Case& c) {
    for (const auto& op : c.operations) ++operations[op];
    bool link = false, locked = false, unreadable = false;
    for (const auto& [path, n] : c.old_tree) {
      link = link || n.kind == vfs::NodeKind::Symlink;
      locked = locked || (n.kind == vfs::NodeKind::Directory && (n.mode & 0200) == 0);
      unreadable = unreadable || (n.kind == vfs::NodeKind::File && (n.mode & 0400) == 0);
    }
    if (c.old_tree.empty()) ++shapes["empty old tree"];
    if (!c.hard_links.empty()) ++shapes["old hard links"];
    if (link) ++shapes["old links"];
    if (locked) ++shapes["old locked directories"];
    if (unreadable) ++shapes["old unreadable files"];
    for (const auto& [path, n] : c.old_tree) {
      auto now = c.new_tree.find(path);
      if (now == c.new_tree.end()) continue;
      if (now->second.kind != n.kind) {
        bool nested = false;
        for (const auto& tree : {&c.old_tree, &c.new_tree}) {
          auto next = tree->upper_bound(path);
          nested = nested || (next != tree->end() && next->first.rfind(path + "/", 0) == 0);
        }
        ++shapes[std::string(vfs::node_kind_name(n.kind)) + " -> " +
                 std::string(vfs::node_kind_name(now->second.kind)) + (nested ? " (with children)" : "")];
      } else if (now->second.mode != n.mode) {
        ++shapes["mode change"];
      }
    }
  }
  void print(const char* test, const Settings& s) const {
    std::cout << "CommitProperty." << test << ", seeds " << s.first << " to " << s.first + s.count - 1
              << "\n  outcomes:";
    for (const auto& [k, v] : outcomes) std::cout << " " << k << " " << v << ";";
    std::cout << "\n  operations:";
    for (const auto& [k, v] : operations) std::cout << " " << k << " " << v << ";";
    std::cout << "\n  shapes:";
    for (const auto& [k, v] : shapes) std::cout << " " << k << " " << v << ";";
    std::cout << "\n";
  }
};

const char* outcome_text(Outcome o) {
  switch (o) {
    case Outcome::Committed: return "committed";
    case Outcome::Refused: return "refused";
    case Outcome::PreviewRefused: return "preview refused";
  }
  return "";
}

// How one case ended: the name of its outcome, or what went wrong.
struct Ending {
  std::string outcome;
  std::string problem;
};

// Runs `one` over the seeds the environment chooses (`default_count` of them
// unless it says otherwise), reports every failing case with the command
// that runs it again, and prints what the cases covered.
void for_each_seed(uint64_t default_count, const char* test, Ending (*one)(const Case&, DurableCalls&)) {
  const Settings s = settings(default_count);
  Coverage coverage;
  DurableCalls calls;
  for (uint64_t seed = s.first; seed < s.first + s.count; ++seed) {
    const Case c = changes::generate_case(seed, s.options);
    coverage.add(c);
    const Ending ending = one(c, calls);
    if (!ending.problem.empty()) {
      ++coverage.outcomes["failed"];
      ADD_FAILURE() << "seed " << seed << ": " << ending.problem << "\n"
                    << changes::describe(c) << "run again: " << rerun(s, seed, test);
      continue;
    }
    ++coverage.outcomes[ending.outcome];
  }
  coverage.print(test, s);
}

TEST(CommitProperty, ACommitLeavesThePreviewsTreeOrIsRefusedBeforeItStarts) {
  for_each_seed(250, "ACommit*", [](const Case& c, DurableCalls& calls) {
    Outcome outcome = Outcome::Refused;
    std::string problem = run_case(c, calls, outcome);
    return Ending{outcome_text(outcome), std::move(problem)};
  });
}

changes::Node dir(uint32_t mode = 0755) { return {vfs::NodeKind::Directory, mode, ""}; }
changes::Node file(std::string bytes, uint32_t mode = 0644) { return {vfs::NodeKind::File, mode, std::move(bytes)}; }
changes::Node link(std::string target) { return {vfs::NodeKind::Symlink, 0777, std::move(target)}; }

// Shapes that generated cases found failing, kept as plain cases.
TEST(CommitShapes, EachCommitsAsPreviewed) {
  struct Shape {
    const char* name;
    changes::Tree old_tree;
    const char* program;
    changes::Tree new_tree;
  };
  const Shape shapes[] = {
      {"a directory made and listed where a file was, then removed",
       {{"e", file("x")}, {"k", file("k")}},
       "import os\nos.remove('e')\nos.mkdir('e')\nassert os.listdir('e') == []\nos.rmdir('e')\n",
       {{"k", file("k")}}},
      {"the same where a link was",
       {{"e", link("k")}, {"k", file("k")}},
       "import os\nos.remove('e')\nos.mkdir('e')\nassert os.listdir('e') == []\nos.rmdir('e')\n",
       {{"k", file("k")}}},
      // The directory keeps its node and takes the new mode, after the plan
      // created or removed entries in it.
      {"a directory moved onto an empty one of another mode",
       {{"a", dir()}, {"a/c", dir(0700)}},
       "import os\nos.makedirs('d/e')\nos.rename('d', 'a/c')\n",
       {{"a", dir()}, {"a/c", dir()}, {"a/c/e", dir()}}},
      {"a directory replaced by a new one of another mode",
       {{"e", dir(0700)}, {"e/d", file("x")}},
       "import os\njeq_remove('e', recursive=True)\nos.mkdir('e')\n",
       {{"e", dir()}}},
  };
  DurableCalls calls;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    Case c;
    c.old_tree = shape.old_tree;
    c.program = shape.program;
    c.new_tree = shape.new_tree;
    Outcome outcome = Outcome::Refused;
    EXPECT_EQ(run_case(c, calls, outcome), "");
    EXPECT_EQ(outcome, Outcome::Committed);
  }
}

// The case commits, or, where `refused_link` is given, is refused before
// the reservation with that link's text: the host tree and the record as
// they were, no transaction directory, and the workspace opens clean.
void expect_link_outcome(const Case& c, DurableCalls& calls, const std::optional<std::string>& refused_link) {
  if (!refused_link) {
    Outcome outcome = Outcome::Refused;
    EXPECT_EQ(run_case(c, calls, outcome), "");
    EXPECT_EQ(outcome, Outcome::Committed);
    return;
  }
  Workspace w(c);
  w.f.open();
  Previewed p;
  ASSERT_EQ(preview(w.f, c, p), "");
  auto done = w.f.runtime->commit(p.id, 1);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind(), 7);
  EXPECT_EQ(done.error().text(),
            "cannot commit symbolic link " + *refused_link + ": its target leads out of the workspace");
  EXPECT_EQ(w.tree(), changes::as_read(c.old_tree));
  TransactionState state{};
  EXPECT_EQ(state_of(w.f, p.id, state), "");
  EXPECT_EQ(state, p.state);
  EXPECT_TRUE(w.f.transaction_dirs().empty());
  EXPECT_EQ(reopen_clean(w.f), "");
}

// Links a program moves, alone or with their directory, are followed
// through the tree as the commit leaves it: one whose target is absolute,
// or leads above the root at any step (through a link it lands beside, or
// a chain of them), is refused before the reservation and stays where it
// was; one that stays inside commits, a loop the kernel would give up on
// included.
TEST(CommitShapes, ALinkIsCommittedOnlyWhereItLeadsInsideTheWorkspace) {
  struct Shape {
    const char* name;
    changes::Tree nodes;  // beside the directories a, a/b, d and e
    const char* from;
    const char* to;
    bool refused;
  };
  const Shape shapes[] = {
      {"absolute, at the root", {{"l", link("/etc/hostname")}}, "l", "m", true},
      {"absolute, into a directory", {{"abs", link("/etc")}}, "abs", "d/config", true},
      {"absolute with two slashes", {{"abs", link("//etc")}}, "abs", "d/config", true},
      {"one level up from the root", {{"l", link("../outside")}}, "l", "m", true},
      {"two levels up, one level down", {{"a/b/l", link("../../outside")}}, "a/b/l", "a/m", true},
      {"three levels up", {{"a/b/l", link("../../../outside")}}, "a/b/l", "a/b/m", true},
      {"beside a link to the parent",
       {{"e/esc", link("top/../secret")}, {"d/top", link("..")}},
       "e/esc",
       "d/esc",
       true},
      {"through a chain of links",
       {{"e/esc", link("p/../x")}, {"d/p", link("q")}, {"d/q", link("..")}},
       "e/esc",
       "d/esc",
       true},
      {"through an absolute link left in place", {{"e/l", link("sys/x")}, {"d/sys", link("/sys")}}, "e/l", "d/l", true},
      {"down through a link to the parent",
       {{"e/ok", link("top/x")}, {"d/top", link("..")}, {"x", file("x")}},
       "e/ok",
       "d/ok",
       false},
      {"into a directory beside it",
       {{"e/l", link("sib/f")}, {"d/sib", dir()}, {"d/sib/f", file("f")}},
       "e/l",
       "d/l",
       false},
      {"into a loop", {{"e/l", link("p/x")}, {"d/p", link("q")}, {"d/q", link("p")}}, "e/l", "d/l", false},
  };
  DurableCalls calls;
  for (const Shape& shape : shapes) {
    const std::string from = shape.from, to = shape.to;
    SCOPED_TRACE(std::string(shape.name) + ": " + from + " to " + to);
    Case c;
    c.old_tree = {{"a", dir()}, {"a/b", dir()}, {"d", dir()}, {"e", dir()}};
    c.old_tree.insert(shape.nodes.begin(), shape.nodes.end());
    c.program = "import os\nos.rename('" + from + "', '" + to + "')\n";
    c.new_tree = c.old_tree;
    c.new_tree.erase(from);
    c.new_tree.emplace(to, c.old_tree.at(from));
    expect_link_outcome(c, calls, shape.refused ? std::optional<std::string>(to) : std::nullopt);
  }
}

// A link moved with its directory is followed from where the directory
// lands: beside a link to the parent, a target that stayed inside before
// leads out; elsewhere it commits.
TEST(CommitShapes, ALinkMovedWithItsDirectoryIsFollowedFromItsNewPlace) {
  const changes::Tree old_tree = {
      {"d", dir()}, {"d/top", link("..")}, {"k", dir()}, {"e", dir()}, {"e/esc", link("../top/../x")}};
  struct Move {
    const char* to;
    bool refused;
  };
  DurableCalls calls;
  for (const Move& m : {Move{"d/e", true}, Move{"k/e", false}}) {
    SCOPED_TRACE(m.to);
    Case c;
    c.old_tree = old_tree;
    c.program = "import os\nos.rename('e', '" + std::string(m.to) + "')\n";
    c.new_tree = old_tree;
    c.new_tree.erase("e");
    c.new_tree.erase("e/esc");
    c.new_tree.emplace(m.to, dir());
    c.new_tree.emplace(std::string(m.to) + "/esc", link("../top/../x"));
    expect_link_outcome(c, calls, m.refused ? std::optional<std::string>(std::string(m.to) + "/esc") : std::nullopt);
  }
}

// --- killed commits -------------------------------------------------------------

// Previews and approves the case's program, makes the transaction durable
// and closes the runtime, as a host that commits from another process does.
std::string prepare_durably(Workspace& w, const Case& c, Previewed& p) {
  w.f.open();
  if (auto e = preview(w.f, c, p); !e.empty() || p.refused) return e;
  auto prepared = w.f.runtime->prepare_commit(p.id);
  if (!prepared.ok()) return "preparing the commit failed: " + prepared.error().text();
  w.f.runtime.reset();
  return "";
}

struct Kill {
  uint64_t call = 0;
  bool after = false;
};

// Commits in a forked child that dies at `kill`; returns the child's wait
// status text when it did not die there.
std::string commit_killed(Workspace& w, const Previewed& p, DurableCalls& calls, const Kill& kill) {
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    auto opened = TransactionRuntime::open(w.f.config);
    if (!opened.ok()) ::_exit(2);
    calls.restart(kill.call, kill.after);
    auto done = (*opened)->commit(p.id, 1);
    ::_exit(done.ok() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return "waitpid failed";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "";
  if (WIFEXITED(status)) return "the child was not killed; it exited " + std::to_string(WEXITSTATUS(status));
  return "the child ended with status " + std::to_string(status);
}

// After a killed commit: a fresh open recovers to the old or the new tree,
// the record agrees, nothing is left behind, and a commit that never took
// its reservation still commits.
std::string check_recovered(Workspace& w, const Case& c, const Previewed& p, DurableCalls& calls, std::string& ended) {
  RuntimeFixture& f = w.f;
  auto opened = TransactionRuntime::open(f.config);
  if (!opened.ok()) return "the workspace does not open after the crash: " + opened.error().text();
  f.runtime = std::move(*opened);
  for (const auto& conflict : f.runtime->startup_report().conflicts)
    return "recovery conflict: " + conflict.reason + (conflict.path ? " at " + conflict.path->text() : "");
  if (!f.transaction_dirs().empty()) return "recovery left a transaction directory";
  TransactionState state{};
  if (auto e = state_of(f, p.id, state); !e.empty()) return "after recovery, " + e;
  const std::string tree = which_tree(c, w.tree());
  if (tree == "neither")
    return "recovered to neither tree (" + state_text(state) + "); against the new tree:\n" +
           changes::difference(changes::as_read(c.new_tree), w.tree());
  const bool is_new = tree == "new" || c.old_tree == c.new_tree;
  if (state == p.state) {
    if (tree != "old") return "the record is " + state_text(state) + " over the new tree";
    ended = "killed before its reservation, then committed";
    Outcome outcome{};
    return commit_and_check(w, c, p, calls, outcome);
  }
  if (state == TransactionState::Committed) {
    if (!is_new) return "the record is Committed over the old tree";
    ended = "recovered new";
  } else if (state == TransactionState::Failed) {
    if (tree != "old") return "the record is Failed over the new tree";
    ended = "recovered old";
  } else if (state == TransactionState::Reserved) {
    // Killed before it recorded Revalidating: the spent reservation keeps
    // its state (a commit still waiting for the workspace lock looks the
    // same).
    if (tree != "old") return "the record is " + state_text(state) + " over the new tree";
    ended = "left " + state_text(state);
  } else {
    return "after recovery the record is " + state_text(state);
  }
  const changes::Tree& want = state == TransactionState::Committed ? c.new_tree : c.old_tree;
  if (auto d = changes::difference(want, w.tree(Reading::Unseal)); !d.empty()) return "the contents differ:\n" + d;
  return reopen_clean(f);
}

// Commits the case once to count its durable calls, then again in a child
// killed at a seeded one of them, and recovers.
Ending killed_case(const Case& c, DurableCalls& calls) {
  uint64_t made = 0;
  {
    Workspace w(c);
    Previewed p;
    std::string problem = prepare_durably(w, c, p);
    Outcome outcome = Outcome::PreviewRefused;
    if (problem.empty() && !p.refused) {
      // From a runtime opened anew, as the child commits.
      w.f.open();
      problem = commit_and_check(w, c, p, calls, outcome, &made);
    }
    if (!problem.empty() || outcome != Outcome::Committed) return {outcome_text(outcome), problem};
  }
  changes::Rng rng(c.seed * 0x2545f4914f6cdd1dULL);
  const Kill kill{1 + rng.below(made), rng.percent(50)};
  Workspace w(c);
  Previewed p;
  std::string problem = prepare_durably(w, c, p);
  if (problem.empty()) problem = commit_killed(w, p, calls, kill);
  std::string ended;
  if (problem.empty()) problem = check_recovered(w, c, p, calls, ended);
  if (problem.empty()) return {ended, ""};
  return {"", "killed " + std::string(kill.after ? "after" : "before") + " durable call " + std::to_string(kill.call) +
                  " of " + std::to_string(made) + ": " + problem};
}

TEST(CommitProperty, AKilledCommitRecoversToTheOldOrTheNewTree) { for_each_seed(120, "AKilled*", killed_case); }

}  // namespace
}  // namespace jeq::runtime::testing
