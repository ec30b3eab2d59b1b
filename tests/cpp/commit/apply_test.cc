// Staging, applying single operations, the quarantine witness, ownership
// markers and the final verification.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commit/apply.h"
#include "commit/parents.h"
#include "commit/seam.h"
#include "commit_fixture.h"
#include "host/pin.h"

namespace jeq::commit::testing {
namespace {

using K = PlanOperationKind;

// A workspace with a transaction directory holding "stage" and "quarantine".
struct Bench {
  Workspace w;
  TestDir tx;
  host::Fd stage, quarantine;
  // Staging writes this id into the ownership markers, so checks of a marker must be given the
  // same one.
  vfs::Digest id{};
  QuarantinedNodes moved;  // one commit's, across the operations a test applies

  Bench() {
    stage = host::ensure_internal_directory(tx.fd(), "stage").value();
    quarantine = host::ensure_internal_directory(tx.fd(), "quarantine").value();
    id.fill(0x42);
  }

  // Stores the bytes as a blob and describes a node with that content; nothing is made in the
  // workspace. For a symlink the mode argument is ignored and 0777 used, the mode Linux reports
  // for links.
  vfs::NodeObservation blob(std::string_view bytes, vfs::NodeKind kind = vfs::NodeKind::File, uint32_t mode = 0644) {
    vfs::NodeObservation n;
    n.kind = kind;
    n.size = bytes.size();
    n.mode = kind == vfs::NodeKind::Symlink ? 0777 : mode;
    n.content = w.blobs->write(B(bytes)).value();
    return n;
  }

  // Gives "ok" or the error's text, so that one comparison covers success and the exact failure.
  std::string stage_text(const std::vector<PlanOperation>& ops) {
    auto r = stage_commit_contents(*w.blobs, id, ops, stage.get());
    return r.ok() ? "ok" : r.error().text();
  }

  // The index names the operation's slot, so index 1 quarantines into "00000001". The parent is
  // the open directory that holds the path's last component; -1 means the workspace root, which
  // suits only paths of one component.
  Result<AppliedOperation, CommitError> apply(uint32_t index, const PlanOperation& op, int parent = -1) {
    const int at = parent < 0 ? w.root() : parent;
    return apply_plan_operation(index, op, at, stage.get(), quarantine.get(), moved);
  }

  // Looks at the entry itself: a staged link whose target does not exist would otherwise count as
  // missing.
  bool staged(const std::string& name) const {
    return ::faccessat(stage.get(), name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
  }
};

std::string text(const Result<AppliedOperation, CommitError>& r) { return r.ok() ? "ok" : r.error().text(); }

// A CreateDirectory of `path` with the planned mode.
PlanOperation create_directory(std::string_view path, uint32_t mode) {
  // The mode travels in the node, and the operation's second field stays 0. The staged directory
  // is named after the operation's place in the list instead: second in the list gives
  // "00000001.dir".
  vfs::NodeObservation made;
  made.kind = vfs::NodeKind::Directory;
  made.mode = mode;
  made.content = vfs::NoContent{};
  return PlanOperation{K::CreateDirectory, 0, P(path), made};
}

// Nothing at the path gives nullopt, which lets a test assert that a node has gone; a stamp that
// fails for another reason does not pass as absence.
std::optional<vfs::NodeObservation> observed(const Bench& b, const std::string& p) {
  auto st = host::stamp_at(b.w.root(), p).value();
  if (!st) return std::nullopt;
  return stamp_observation(*st);
}

TEST(Stage, SlotNamesAndLinks) {
  Bench b;
  // For installs the second field is the slot number, written as eight hex digits, so 10 becomes
  // "0000000a". A symlink leaves two entries, the plain slot and the link itself under ".link".
  std::vector<PlanOperation> ops{{K::InstallFile, 0, P("f"), b.blob("file", vfs::NodeKind::File, 0600)},
                                 {K::InstallSymlink, 10, P("l"), b.blob("t", vfs::NodeKind::Symlink)}};
  ASSERT_EQ(b.stage_text(ops), "ok");
  EXPECT_TRUE(b.staged("00000000"));
  EXPECT_TRUE(b.staged("0000000a"));
  EXPECT_TRUE(b.staged("0000000a.link"));
  struct stat st;
  ASSERT_EQ(::fstatat(b.stage.get(), "00000000", &st, 0), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(slot_name(0xffffffffu), "ffffffff");
}

TEST(Stage, SymlinkTargets) {
  Bench b;
  // A backslash counts as a separator. From "l" in the root the target climbs out of the workspace
  // and is refused; from "a/b/l" it leads to "a/up", which is inside, and the staged link reads
  // "../up".
  auto root_link = b.stage_text({{K::InstallSymlink, 0, P("l"), b.blob("..\\up", vfs::NodeKind::Symlink)}});
  EXPECT_EQ(root_link, "validate symlink target at l: virtual path escapes the workspace root");
  ASSERT_EQ(b.stage_text({{K::InstallSymlink, 1, P("a/b/l"), b.blob("..\\up", vfs::NodeKind::Symlink)}}), "ok");
  char buf[64];
  // readlinkat() writes no terminating null, so the string is built from the returned length.
  ssize_t n = ::readlinkat(b.stage.get(), "00000001.link", buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "../up");
  EXPECT_EQ(b.stage_text({{K::InstallSymlink, 2, P("l"), b.blob("", vfs::NodeKind::Symlink)}}),
            "validate symlink target at l: symlink target is empty");
  EXPECT_EQ(b.stage_text({{K::InstallSymlink, 3, P("l"), b.blob("\xff", vfs::NodeKind::Symlink)}}),
            "symlink target at l is not portable UTF-8");
}

TEST(Stage, BlobOfTheWrongLengthFailsBeforeItsSlot) {
  Bench b;
  vfs::NodeObservation n = b.blob("abc");
  // The node claims 5 bytes while its blob has 3. Staging must notice before it makes the slot, or
  // a file of the wrong length could be installed later.
  n.size = 5;
  std::string t = b.stage_text({{K::InstallFile, 0, P("f"), n}});
  // rfind() with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(t.rfind("blob corruption at " + b.w.blobs->root_path(), 0), 0u) << t;
  EXPECT_FALSE(b.staged("00000000"));
  vfs::NodeObservation unbacked = b.blob("abc");
  unbacked.content = vfs::NoContent{};
  EXPECT_EQ(b.stage_text({{K::InstallFile, 0, P("f"), unbacked}}), "commit after-state at f is not blob-backed");
}

TEST(Apply, InstallFileRefusesAnExistingLeaf) {
  Bench b;
  PlanOperation op{K::InstallFile, 0, P("x"), b.blob("new")};
  ASSERT_EQ(b.stage_text({op}), "ok");
  b.w.file("x", "old");
  // The refusal leaves the staged file in place, so once the old leaf is unlinked the same
  // operation succeeds without staging again.
  EXPECT_EQ(text(b.apply(0, op)), "install committed file at x: File exists (os error 17)");
  ::unlink(b.w.at("x").c_str());
  auto r = b.apply(0, op);
  ASSERT_TRUE(r.ok()) << text(r);
  auto st = host::stamp_at(b.w.root(), "x").value();
  EXPECT_EQ(r->witness, witness_of(*st));
}

TEST(Apply, QuarantineWitness) {
  Bench b;
  b.w.file("x", "data");
  auto st = *host::stamp_at(b.w.root(), "x").value();
  PlanOperation op{K::Quarantine, 0, P("x"), stamp_observation(st)};
  auto r = b.apply(0, op);
  ASSERT_TRUE(r.ok()) << text(r);
  EXPECT_FALSE(observed(b, "x").has_value());
  EXPECT_EQ(r->witness.file_id, st.file_id);
  ASSERT_EQ(::fchmodat(b.quarantine.get(), "00000000", st.mode, 0), 0);  // only the ctime moves
  EXPECT_TRUE(check_quarantine_witness(b.quarantine.get(), "00000000", op.node).value());
  // The replacement has the same name and bytes and asks for the same mode, yet the check must
  // tell it from the node that was moved.
  ASSERT_EQ(::unlinkat(b.quarantine.get(), "00000000", 0), 0);
  int fd = ::openat(b.quarantine.get(), "00000000", O_WRONLY | O_CREAT, st.mode);
  ASSERT_EQ(::write(fd, "data", 4), 4);
  ::close(fd);
  EXPECT_FALSE(check_quarantine_witness(b.quarantine.get(), "00000000", op.node).value());
}

TEST(Apply, QuarantineRefusesAChangedNode) {
  Bench b;
  b.w.file("x", "data");
  auto st = *host::stamp_at(b.w.root(), "x").value();
  // The stamp was taken before this write, so the operation describes a node that is no longer
  // there as recorded. The refusal must leave the path occupied.
  b.w.file("x", "other");
  EXPECT_EQ(text(b.apply(0, {K::Quarantine, 0, P("x"), stamp_observation(st)})),
            "post-commit verification failed at x");
  EXPECT_TRUE(observed(b, "x").has_value());
}

TEST(Apply, DirectoryModes) {
  Bench b;
  b.w.dir("d", 0755);
  auto st = *host::stamp_at(b.w.root(), "d").value();
  // For SetDirectoryMode the second field is the new mode and the node is the directory as it was
  // before. The leading 2 is the setgid bit, which must arrive along with the permissions.
  auto r = b.apply(0, {K::SetDirectoryMode, 02755, P("d"), stamp_observation(st)});
  ASSERT_TRUE(r.ok()) << text(r);
  EXPECT_EQ(host::stamp_at(b.w.root(), "d").value()->mode, 02755u);
  PlanOperation create = create_directory("n", 0750 | 0170000);  // higher bits are masked away
  // Built in the stage under its operation index, with its marker.
  ASSERT_EQ(b.stage_text({{K::SetDirectoryMode, 0755, P("d"), stamp_observation(st)}, create}), "ok");
  EXPECT_TRUE(b.staged("00000001.dir"));
  auto staged = check_staged_directory(1, create, b.stage.get()).value();
  ASSERT_TRUE(staged.has_value());
  EXPECT_EQ(host::stamp_at(b.stage.get(), "00000001.dir").value()->mode, 0750u);
  create.node.mode = 0750;
  auto c = b.apply(1, create);
  ASSERT_TRUE(c.ok()) << text(c);
  EXPECT_TRUE(c->created.valid());
  EXPECT_FALSE(b.staged("00000001.dir"));
  EXPECT_EQ(c->witness, *staged);  // moved, not made again
  EXPECT_EQ(host::stamp_at(b.w.root(), "n").value()->mode, 0750u);
  // The marker ties the directory to the commit's id and the operation's index, here 1 because the
  // creation was second in the list.
  EXPECT_TRUE(verify_ownership_marker(c->created.get(), b.id, 1).value());
  // Nothing was staged under index 2, and a missing directory is an error here.
  EXPECT_FALSE(check_staged_directory(2, create, b.stage.get()).ok());
}

// A mode change finds the directory after earlier operations of its plan may
// have changed its entries (and so its times): the node and its old mode are
// what must still hold.
TEST(Apply, AModeChangeChecksTheDirectorysIdentityAndOldMode) {
  struct Case {
    const char* name;
    void (*between)(Bench&);
    bool applies;
  };
  const Case cases[] = {
      {"an entry made inside", [](Bench& b) { b.w.file("d/x", "x"); }, true},
      {"another directory in its place",
       [](Bench& b) {
         // The new directory has the same path and mode as the old one, so only its identity can
         // give it away.
         ASSERT_EQ(::renameat(b.w.root(), "d", b.w.root(), "d2"), 0);
         b.w.dir("d", 0755);
       },
       false},
      {"its mode changed", [](Bench& b) { ASSERT_EQ(::fchmodat(b.w.root(), "d", 0700, 0), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.w.dir("d", 0755);
    auto st = *host::stamp_at(b.w.root(), "d").value();
    c.between(b);
    auto r = b.apply(0, {K::SetDirectoryMode, 0750, P("d"), stamp_observation(st)});
    if (c.applies) {
      ASSERT_TRUE(r.ok()) << text(r);
      EXPECT_EQ(host::stamp_at(b.w.root(), "d").value()->mode, 0750u);
    } else {
      // The refusal has the same text for a replaced directory and for a changed mode, and it must
      // come before the new mode is set.
      EXPECT_EQ(text(r), "post-commit verification failed at d");
      EXPECT_NE(host::stamp_at(b.w.root(), "d").value()->mode, 0750u);
    }
  }
}

// The node's status-change time, read under `name`.
__int128 ctime_at(const Bench& b, const std::string& name) {
  return host::stamp_at(b.w.root(), name).value()->ctime_ns.value();
}

// Changes `name`'s mode and back until its status-change time moves past
// `than`: the host's clock may tick coarser than the calls come.
void touch_status_past(const Bench& b, const std::string& name, __int128 than) {
  // Does nothing when the time is already past the mark; otherwise it leaves the mode at 0644. A
  // failing ASSERT returns from this function, so a chmod that fails cannot keep the loop going.
  while (ctime_at(b, name) <= than) {
    ASSERT_EQ(::chmod(b.w.at(name).c_str(), 0600), 0);
    ASSERT_EQ(::chmod(b.w.at(name).c_str(), 0644), 0);
  }
}

// A node with two names (hard links) recorded under both: moving the first
// aside moves the node's status-change time under the second, which its
// own Quarantine then allows; a change besides that move still fails it.
TEST(Apply, TheSecondNameOfAMovedNodeMovesAsRecorded) {
  struct Case {
    const char* name;
    void (*between)(Bench&);
    bool applies;
  };
  const Case cases[] = {
      {"nothing else", [](Bench&) {}, true},
      {"its mode changed and restored", [](Bench& b) { touch_status_past(b, "b", ctime_at(b, "b")); }, false},
      {"its bytes rewritten, its times put back",
       [](Bench& b) {
         // Pushing another file's time past b's first shows that the clock has ticked, so the
         // changes below give b a later status-change time.
         touch_status_past(b, "clock", ctime_at(b, "b"));
         struct stat st;
         ASSERT_EQ(::stat(b.w.at("b").c_str(), &st), 0);
         const int fd = ::open(b.w.at("b").c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_EQ(::pwrite(fd, "Y", 1, 0), 1);
         // With one byte overwritten in place and both times restored, size, mode and modification
         // time are as before. The status-change time cannot be set back, as futimens() itself
         // moves it.
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::futimens(fd, times), 0);
         ::close(fd);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.w.file("a", "x");
    ASSERT_EQ(::link(b.w.at("a").c_str(), b.w.at("b").c_str()), 0);
    // Both names lead to one node, so this one observation serves as the recorded state for a and
    // for b.
    const vfs::NodeObservation recorded = *observed(b, "b");
    // The move below must give the node a later status-change time.
    b.w.file("clock", "");
    touch_status_past(b, "clock", ctime_at(b, "a"));
    ASSERT_EQ(text(b.apply(0, {K::Quarantine, 0, P("a"), recorded})), "ok");
    // Guards the test itself: if the first move had not changed what b shows, the first case would
    // pass without needing the allowance.
    ASSERT_NE(*observed(b, "b"), recorded);
    c.between(b);
    // The Bench hands the same record of moved nodes to both calls, which is how this one can know
    // of the first move.
    auto r = b.apply(1, {K::Quarantine, 1, P("b"), recorded});
    if (c.applies) {
      ASSERT_EQ(text(r), "ok");
      EXPECT_FALSE(observed(b, "b").has_value());
    } else {
      EXPECT_EQ(text(r), "post-commit verification failed at b");
      EXPECT_TRUE(observed(b, "b").has_value());
    }
  }
}

TEST(Apply, OwnershipMarkers) {
  Bench b;
  PlanOperation op = create_directory("n", 0755);
  ASSERT_EQ(b.stage_text({op}), "ok");
  auto c = b.apply(0, op);
  ASSERT_TRUE(c.ok()) << text(c);
  Bytes marker = ownership_marker_bytes(b.id, 0);
  ASSERT_EQ(marker.size(), 44u);
  // The marker ends in four bytes that are zero for operation index 0.
  EXPECT_EQ(Bytes(marker.end() - 4, marker.end()), Bytes(4, 0));
  // The number stays usable after the move below, since the parents map then owns the open
  // descriptor; c->created must not be used from there on.
  int dir = c->created.get();
  EXPECT_TRUE(verify_ownership_marker(dir, b.id, 0).value());
  EXPECT_FALSE(verify_ownership_marker(dir, b.id, 1).value());

  PinnedParents parents;
  parents.emplace(P("n"), std::move(c->created));
  // The directory's marker was written for index 0, so clearing it as operation 1 is refused and
  // the marker stays.
  auto wrong = clear_ownership_markers(b.id, 1, op, parents, c->witness);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().text(), "directory ownership marker mismatch: ownership marker mismatch");
  NodeWitness other = c->witness;
  // A file id that is off by one stands for another directory. Here id and index are right, so the
  // refusal comes from the witness alone, and again the marker stays.
  other.file_id.low += 1;
  auto moved = clear_ownership_markers(b.id, 0, op, parents, other);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().text(), "created directory ownership witness mismatch: ownership witness mismatch");

  // One byte too many spoils the marker although its first 44 bytes still match. Cutting it back
  // to 44 makes it valid again, and the clearing below succeeds.
  int fd = ::openat(dir, ".jeq-runtime-owner", O_WRONLY | O_APPEND);
  ASSERT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
  EXPECT_FALSE(verify_ownership_marker(dir, b.id, 0).value());
  host::Fd cut(::openat(dir, ".jeq-runtime-owner", O_WRONLY | O_CLOEXEC));
  ASSERT_EQ(::ftruncate(cut.get(), 44), 0);
  ASSERT_TRUE(clear_ownership_markers(b.id, 0, op, parents, c->witness).ok());
  // Once the marker is cleared, verification answers false instead of failing.
  EXPECT_FALSE(verify_ownership_marker(dir, b.id, 0).value());
  // The directory is reached through its pinned descriptor, so an empty map is an error even
  // though the path exists.
  auto missing = clear_ownership_markers(b.id, 0, op, PinnedParents{}, c->witness);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "locate pinned created directory: created directory n was not pinned");
}

// What intrude() needs: the directory, borrowed and not closed, the name to make in it, and the
// seam point at which to act.
struct Intruder {
  int dir;
  std::string name;
  std::string point;
};

// Runs at the seam points an operation passes and acts at the one named, after the operation's
// check and before its rename. O_EXCL makes the test fail if the name is already taken, so the
// intruder is known to be a new node.
void intrude(void* ctx, std::string_view point, uint64_t*) {
  auto* i = static_cast<Intruder*>(ctx);
  if (point != i->point) return;
  int fd = ::openat(i->dir, i->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "intruder", 8), 8);
  ::close(fd);
}

// O_NOFOLLOW makes a symlink read as "<missing>", so a link that had replaced the intruder could
// not pass for it. Reads at most 64 bytes, enough for the short texts used here.
std::string content_of(int dir, const char* name) {
  char buf[64];
  int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

TEST(Apply, RenamesNeverReplaceANodeThatAppearedAfterTheCheck) {
  Bench b;
  PlanOperation link{K::InstallSymlink, 0, P("l"), b.blob("target", vfs::NodeKind::Symlink)};
  ASSERT_EQ(b.stage_text({link}), "ok");
  Intruder at_leaf{b.w.root(), "l", "before-install-symlink"};
  // The hook keeps a pointer to a local, so it is cleared straight after the operation under test,
  // before anything else can reach a seam point.
  seam::set(intrude, &at_leaf);
  auto r = b.apply(0, link);
  seam::clear();
  EXPECT_EQ(text(r), "install committed symbolic link at l: File exists (os error 17)");
  EXPECT_EQ(content_of(b.w.root(), "l"), "intruder");
  EXPECT_TRUE(b.staged("00000000.link"));

  b.w.file("x", "old");
  auto st = *host::stamp_at(b.w.root(), "x").value();
  // Here the name is taken at the destination, the quarantine slot of index 1. The old node must
  // then stay at its path with its content.
  Intruder at_slot{b.quarantine.get(), "00000001", "before-quarantine-rename"};
  seam::set(intrude, &at_slot);
  r = b.apply(1, {K::Quarantine, 1, P("x"), stamp_observation(st)});
  seam::clear();
  EXPECT_EQ(text(r), "move old node to quarantine at x: File exists (os error 17)");
  EXPECT_EQ(content_of(b.quarantine.get(), "00000001"), "intruder");
  EXPECT_EQ(content_of(b.w.root(), "x"), "old");

  PlanOperation create = create_directory("n", 0755);
  ASSERT_EQ(b.stage_text({create}), "ok");
  Intruder at_path{b.w.root(), "n", "before-create-directory"};
  seam::set(intrude, &at_path);
  r = b.apply(0, create);
  seam::clear();
  EXPECT_EQ(text(r), "create committed directory at n: File exists (os error 17)");
  EXPECT_EQ(content_of(b.w.root(), "n"), "intruder");
  // The staged directory is still there: the refused rename did not consume it.
  EXPECT_TRUE(b.staged("00000000.dir"));
}

TEST(Apply, LinkWithABackslashFailsItsCheck) {
  Bench b;
  b.w.dir("a");
  auto parent = host::open_beneath(b.w.root(), "a", O_RDONLY | O_DIRECTORY).value();
  // Staging writes the target with a forward slash, as "x/y", while the node still refers to a
  // blob with the backslash. The installed link therefore does not match its planned state.
  PlanOperation link{K::InstallSymlink, 0, P("a/l"), b.blob("x\\y", vfs::NodeKind::Symlink)};
  ASSERT_EQ(b.stage_text({link}), "ok");
  EXPECT_EQ(text(b.apply(0, link, parent.get())), "post-commit verification failed at a/l");
}

TEST(Verify, FirstMismatchFails) {
  Bench b;
  b.w.file("f", "abc");
  vfs::NodeObservation f = b.blob("abc");
  // An expected state of nullopt means that the path must be absent. "f" matches by kind, size,
  // mode and content, although its observation was made from a blob and not from the file.
  std::vector<ExpectedState> states{{P("f"), f}, {P("gone"), std::nullopt}};
  EXPECT_TRUE(verify_committed_state(b.w.root(), states).ok());
  // Even an empty file breaks an expected absence.
  b.w.file("gone", "");
  auto r = verify_committed_state(b.w.root(), states);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "post-commit verification failed at gone");
  const auto* v = r.error().get<VerificationFailed>();
  ASSERT_NE(v, nullptr);
  // The conflict carries both sides: nothing was expected, and a node was observed.
  EXPECT_FALSE(v->conflict.expected.has_value());
  EXPECT_TRUE(v->conflict.observed.has_value());
}

}  // namespace
}  // namespace jeq::commit::testing
