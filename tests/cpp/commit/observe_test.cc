// Host observation and the commit-time dependency check on real workspaces.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commit/observe.h"
#include "commit/revalidate.h"
#include "commit/seam.h"
#include "commit_fixture.h"
#include "host/stamp.h"

namespace jeq::commit::testing {
namespace {

// Freezes the node's stamp as it is now, leaving content and listing unset. The node must exist,
// because the optional stamp is dereferenced without a check.
vfs::ReadDependency meta_of(const Workspace& w, const std::string& p) {
  auto st = host::stamp_at(w.root(), p).value();
  vfs::ReadDependency d;
  d.metadata = stamp_observation(*st);
  return d;
}

// Folds both outcomes into one string, so a single EXPECT_EQ covers success and failure: two
// conflicts give "ok(2)", a failure gives its error text.
std::string conflicts_text(const Result<std::vector<DependencyConflict>, CommitError>& r) {
  return r.ok() ? "ok(" + std::to_string(r->size()) + ")" : r.error().text();
}

TEST(Observation, ChangedMetadataIsANodeConflictWithoutReadingContent) {
  Workspace w;
  w.file("f", "one");
  vfs::ReadDependencies reads;
  reads[P("f")] = meta_of(w, "f");
  // The digest makes a content check possible, so the single node conflict below also shows that
  // the metadata mismatch settled the matter before any bytes were read.
  reads[P("f")].content = vfs::blake3_digest(B("one"));
  // A directory in its place would fail any attempt to read its bytes.
  ASSERT_EQ(::unlink(w.at("f").c_str()), 0);
  w.dir("f");
  // A stale dependency is a value in an ok result; an error result is kept for a check that could
  // not be carried out.
  auto r = find_dependency_conflicts(w.cap, reads, {});
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->size(), 1u);
  const auto* node = std::get_if<NodeConflict>(&(*r)[0]);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->path, P("f"));
  ASSERT_TRUE(node->observed.has_value());
  EXPECT_EQ(node->observed->kind, vfs::NodeKind::Directory);
}

TEST(Observation, ContentOnlyDependencyOnDeletedFileIsAnError) {
  Workspace w;
  vfs::ReadDependencies reads;
  // With no metadata recorded, the absent file cannot be reported as a node conflict. The check
  // goes straight to capturing content, finds nothing to open, and fails as a whole.
  reads[P("f")].content = vfs::blake3_digest(B("gone"));
  EXPECT_EQ(conflicts_text(find_dependency_conflicts(w.cap, reads, {})), "capture content at f: node disappeared");
}

TEST(Observation, ChangedContentIsAContentConflict) {
  Workspace w;
  w.file("f", "new");
  vfs::ReadDependencies reads;
  // "old" and "new" are both three bytes long, so the length cannot tell them apart and the digest
  // has to.
  reads[P("f")].content = vfs::blake3_digest(B("old"));
  auto r = find_dependency_conflicts(w.cap, reads, {});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  const auto* c = std::get_if<ContentConflict>(&(*r)[0]);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->observed, vfs::blake3_digest(B("new")));
}

// Shared between the test body and seam_hook through the ctx pointer. grow selects the
// disturbance: false appends a real byte to the file, true only inflates the reported count. The
// hook fills after, and the test reads it once the capture has returned.
struct SeamState {
  Workspace* w = nullptr;
  std::optional<vfs::FileStamp> after;
  bool grow = false;
};

void seam_hook(void* ctx, std::string_view point, uint64_t* count) {
  auto* s = static_cast<SeamState*>(ctx);
  // The append lands between the opening of the file and the end of the capture, so the stamp seen
  // at the start no longer describes the file.
  if (point == "capture-opened" && !s->grow) {
    int fd = ::open(s->w->at("f").c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(::write(fd, "!", 1), 1);
    ::close(fd);
    // Taken after the write and the close, so it is the stamp that the capture's error message has
    // to show on its right-hand side.
    s->after = *host::stamp_at(s->w->root(), "f").value();
  }
  // The file itself stays untouched here, so the stamps still agree and only the length comparison
  // can fail. A point may pass no count, hence the null test.
  if (point == "capture-read" && s->grow && count != nullptr) *count += 1;
}

TEST(Observation, CaptureSeams) {
  Workspace w;
  w.file("f", "abc");
  // Taken before the hook is installed, since the expected message names both the old and the new
  // stamp.
  auto before = *host::stamp_at(w.root(), "f").value();
  SeamState s{&w, std::nullopt, false};
  seam::set(seam_hook, &s);
  auto changed = capture_stable_content(w.root(), "f");
  // Cleared before the assertions, because a failing ASSERT returns at once and would leave the
  // hook installed with a pointer to the dead local s.
  seam::clear();
  ASSERT_FALSE(changed.ok());
  ASSERT_TRUE(s.after.has_value());
  EXPECT_EQ(changed.error().text(), "host node changed during capture at f: " + host::stamp_debug(before) + " -> " +
                                        host::stamp_debug(*s.after));

  // From here on the file holds the four bytes "abc!" left by the first round, and the hook no
  // longer writes to it.
  s.grow = true;
  seam::set(seam_hook, &s);
  auto longer = capture_stable_content(w.root(), "f");
  // The digest route must notice the same length mismatch as the content route, although it hands
  // back no bytes; the last expectation compares the two messages.
  auto hashed = capture_stable_digest(w.root(), "f");
  seam::clear();
  ASSERT_FALSE(longer.ok());
  EXPECT_EQ(longer.error().text(), "capture stable content at f: captured byte length does not match metadata");
  ASSERT_FALSE(hashed.ok());
  EXPECT_EQ(hashed.error().text(), longer.error().text());
}

TEST(Observation, StableCaptureOfFileAndLink) {
  Workspace w;
  w.file("f", "bytes");
  // The target does not exist. A link's content is its target text, so the digest below is taken
  // over "some/target" and nothing is followed.
  w.link("l", "some/target");
  auto f = capture_stable_content(w.root(), "f");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->bytes, B("bytes"));
  auto l = capture_stable_digest(w.root(), "l");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->digest, vfs::blake3_digest(B("some/target")));
  w.dir("d");
  auto d = capture_stable_content(w.root(), "d");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().text(), "capture directory content at d: directories have no byte content");
}

TEST(Observation, ListingsSkipTheRuntimeDirectoryOnlyAtTheRoot) {
  Workspace w;
  w.file("a", "1");
  w.dir("sub");
  w.file("sub/.jeq-runtime", "not ours");
  // Listing through the overlay is what records the listing dependencies for both directories; no
  // edit is made, so the host still matches them.
  auto p = w.prepare([](vfs::Overlay& ov) {
    ASSERT_TRUE(ov.list_dir(P(".")).ok());
    ASSERT_TRUE(ov.list_dir(P("sub")).ok());
  });
  ASSERT_TRUE(p.reads.at(P(".")).listing.has_value());
  auto r = find_dependency_conflicts(w.cap, p.reads, p.writes);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r->empty());
  // The same name that is left out at the root counts as an ordinary entry below it, so removing
  // it must change the listing of sub.
  ASSERT_EQ(::unlink(w.at("sub/.jeq-runtime").c_str()), 0);
  vfs::ReadDependencies only_sub;
  only_sub[P("sub")] = p.reads.at(P("sub"));
  // The unlink also changes sub's own stamp. Dropping the metadata leaves the listing as the only
  // thing that can differ, so the conflict has to be a ListingConflict.
  only_sub[P("sub")].metadata = vfs::Unobserved{};
  r = find_dependency_conflicts(w.cap, only_sub, {});
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ListingConflict>((*r)[0]));
}

// The kind forms ask only what they say: a node present as a kind holds
// whatever its stamp, and a directory not empty whichever entries it holds
// (the runtime directory is none of the root's).
TEST(Observation, KindFormsHoldWhateverTheStamp) {
  Workspace w;
  w.file("f", "1");
  w.dir("d");
  w.file("d/x", "x");
  w.dir("e");
  // Builds a dependency that carries only the kind, without a content digest or a listing.
  const auto kind = [](vfs::NodeKind k) { return vfs::ReadDependency{vfs::PresentAs{k}, std::nullopt, std::nullopt}; };
  vfs::ReadDependencies reads;
  reads[P("f")] = kind(vfs::NodeKind::File);
  reads[P("e")] = kind(vfs::NodeKind::Directory);
  reads[P("d")] = vfs::ReadDependency{vfs::NonEmptyDirectory{}, std::nullopt, std::nullopt};
  // These edits change size, mode and entries but no answer: f is still a file, e still a
  // directory, and d trades x for y without ending up empty.
  w.file("f", "rewritten, longer");
  ASSERT_EQ(::chmod(w.at("e").c_str(), 0700), 0);
  w.file("e/new", "n");
  w.file("d/y", "y");
  ASSERT_EQ(::unlink(w.at("d/x").c_str()), 0);
  auto r = find_dependency_conflicts(w.cap, reads, {});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r->empty());

  // Now each answer is broken in its own way: d becomes empty, f turns into a directory, and e
  // disappears.
  ASSERT_EQ(::unlink(w.at("d/y").c_str()), 0);
  ASSERT_EQ(::unlink(w.at("f").c_str()), 0);
  w.dir("f");
  ASSERT_EQ(::unlink(w.at("e/new").c_str()), 0);
  ASSERT_EQ(::rmdir(w.at("e").c_str()), 0);
  r = find_dependency_conflicts(w.cap, reads, {});
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->size(), 3u);
  for (const auto& c : *r) EXPECT_TRUE(std::holds_alternative<KindConflict>(c)) << conflict_path(c).text();
  // Conflicts arrive in path order d, e, f, although the dependencies were recorded as f, e, d;
  // the indexes below rely on that.
  EXPECT_EQ(std::get<KindConflict>((*r)[0]).expected, vfs::MetadataDependency(vfs::NonEmptyDirectory{}));
  EXPECT_FALSE(std::get<KindConflict>((*r)[1]).observed.has_value());
  EXPECT_EQ(std::get<KindConflict>((*r)[2]).observed->kind, vfs::NodeKind::Directory);

  vfs::ReadDependencies root;
  root[P(".")] = vfs::ReadDependency{vfs::NonEmptyDirectory{}, std::nullopt, std::nullopt};
  r = find_dependency_conflicts(w.cap, root, {});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r->empty());
  // e is already gone, so removing d and f leaves the root without entries of its own. The runtime
  // directory is still there and must not make it count as non-empty.
  for (const char* gone : {"d", "f"}) ASSERT_EQ(::rmdir(w.at(gone).c_str()), 0);
  r = find_dependency_conflicts(w.cap, root, {});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->size(), 1u);
}

// A name holding a backslash that appears in a listed directory after the
// run is no entry a workspace path can name ("c\d" would read as "c/d",
// "x\.." as the directory itself): the check refuses it by its own name,
// as a capture does, and stamps no node it would alias. The directory's
// own stamp is left out: an entry made within the tick of the host's clock
// that stamped it leaves it as it was.
TEST(Observation, AListedNameHoldingABackslashIsAnUnsupportedNode) {
  // Each doubled backslash is one character, so every name is a single directory entry. Read with
  // slashes, the last one would leave the workspace: from the root, x/.. is the root itself and
  // the next two steps climb two levels above it.
  const char* const names[] = {"x\\.", "x\\..", "x\\..\\y", "c\\d", "x\\..\\..\\..\\up"};
  for (const char* dir : {".", "sub"}) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(dir) + " holds " + name);
      Workspace w;
      w.dir("sub");
      for (const char* d : {"c", "sub/c"}) w.dir(d);
      // Real files stand where "c\d" and "x\..\y" would lead if backslashes became slashes, so a
      // check that aliased them would find a node instead of failing by chance.
      for (const char* f : {"c/d", "sub/c/d", "y", "sub/y"}) w.file(f, "x");
      auto p = w.prepare([&](vfs::Overlay& ov) { ASSERT_TRUE(ov.list_dir(P(dir)).ok()); });
      vfs::ReadDependencies listed;
      listed[P(dir)].listing = p.reads.at(P(dir)).listing;
      ASSERT_TRUE(listed[P(dir)].listing.has_value());
      // Shows that the recorded listing holds beforehand, so the refusal further down can only
      // come from the entry added next.
      ASSERT_EQ(conflicts_text(find_dependency_conflicts(w.cap, listed, {})), "ok(0)");
      const std::string entry = std::string(dir) == "." ? name : std::string(dir) + "/" + name;
      w.file(entry, "appeared");
      EXPECT_EQ(conflicts_text(find_dependency_conflicts(w.cap, listed, {})), "unsupported host node at " + entry);
    }
  }
}

TEST(Observation, DependencyLimitBoundsTheCountAndOneListing) {
  Workspace w;
  // One limit is used for two separate bounds: the entries of a single listed directory, and the
  // reads and writes of a commit taken together.
  w.cap.limits.max_dependencies = 3;
  w.dir("d");
  for (const char* n : {"d/1", "d/2", "d/3"}) w.file(n, "x");
  vfs::ReadDependencies reads;
  reads[P("d")].listing = vfs::Digest{};
  auto r = find_dependency_conflicts(w.cap, reads, {});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->size(), 1u);  // a listing conflict: the recorded digest is zeros
  // Three entries were within the limit and gave a conflict; the fourth turns the outcome into an
  // error, since the listing can no longer be taken.
  w.file("d/4", "x");
  EXPECT_EQ(conflicts_text(find_dependency_conflicts(w.cap, reads, {})),
            "snapshot directory-entries limit exceeded: observed 4, maximum 3");
  vfs::ReadDependencies three;
  for (const char* n : {"a", "b", "c"}) three[P(n)].metadata = vfs::Absent{};
  vfs::WriteDependencies one;
  one[P("z")] = vfs::WriteDependency{};
  // Three reads and one write add up to 4. Each of the four would hold on its own, as none of the
  // paths exists, so the count alone causes the refusal.
  EXPECT_EQ(conflicts_text(find_dependency_conflicts(w.cap, three, one)), "commit has 4 dependencies; maximum is 3");
}

TEST(Observation, ConflictsStopAtTheLimitInPathOrder) {
  Workspace w;
  vfs::WriteDependencies writes;
  for (int i = 0; i < 200; ++i) {
    char name[16];
    // Zero padding makes byte order equal to numeric order, so f010 sorts after f009.
    std::snprintf(name, sizeof name, "f%03d", i);
    w.file(name, "x");
    writes[P(name)] = vfs::WriteDependency{};  // must be absent, but exists
  }
  auto r = find_dependency_conflicts(w.cap, {}, writes);
  ASSERT_TRUE(r.ok());
  // Of 200 broken preconditions 128 are reported, and reaching that cap is no error.
  ASSERT_EQ(r->size(), 128u);
  // Walking the map from its start beside the conflicts proves that the reported ones are the
  // first in path order, f000 to f127, rather than an arbitrary selection.
  auto it = writes.begin();
  for (const auto& c : *r) {
    ASSERT_TRUE(std::holds_alternative<NodeConflict>(c));
    EXPECT_EQ(conflict_path(c), it->first);
    ++it;
  }
}

TEST(Observation, ReplacedWorkspaceDirectoryFailsEveryCheck) {
  Workspace w;
  std::string moved = w.ws.path() + ".moved";
  ASSERT_EQ(::rename(w.ws.path().c_str(), moved.c_str()), 0);
  ASSERT_EQ(::mkdir(w.ws.path().c_str(), 0755), 0);
  // No dependencies are passed, so the identity check on the workspace directory must run even
  // when there is nothing to compare.
  auto r = find_dependency_conflicts(w.cap, {}, {});
  ::rmdir(w.ws.path().c_str());
  // The original directory goes back to its path before w is destroyed and before the expectation
  // is evaluated.
  ASSERT_EQ(::rename(moved.c_str(), w.ws.path().c_str()), 0);
  EXPECT_EQ(conflicts_text(r), "verify pinned workspace directory: workspace directory identity changed");
}

TEST(Observation, ReplacedRuntimeDirectoryIsRefused) {
  Workspace w;
  ASSERT_EQ(::rename(w.at(".jeq-runtime").c_str(), w.at("old-runtime").c_str()), 0);
  // The name exists again but leads to a different directory, so a test for mere presence would
  // pass; the identity has to be compared.
  ASSERT_EQ(::mkdir(w.at(".jeq-runtime").c_str(), 0755), 0);
  EXPECT_EQ(conflicts_text(find_dependency_conflicts(w.cap, {}, {})),
            "verify pinned JEQ runtime directory: protected runtime directory identity changed");
}

TEST(Observation, ChangedLazyNodeIsRefusedByTheSnapshot) {
  Workspace w;
  w.file("f", "first");
  auto snap = w.capture();
  ASSERT_NE(snap, nullptr);
  // The snapshot was taken without reading the bytes of f. Growing from five to six bytes makes
  // the recorded stamp wrong, so loading must fail rather than return the newer text.
  w.file("f", "second");
  auto node = snap->get(P("f"));
  ASSERT_NE(node, nullptr);
  auto loaded = node->load_content(P("f"), *w.blobs->access());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().text(),
            "failed to capture snapshot content for f: snapshot node changed before lazy capture");
}

TEST(Observation, UnchangedLazyNodeLoads) {
  Workspace w;
  w.file("f", "first");
  auto snap = w.capture();
  auto loaded = snap->get(P("f"))->load_content(P("f"), *w.blobs->access());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->bytes, B("first"));
}

TEST(Observation, ExpectationWithoutEvidenceMatchesOnlyDirectories) {
  Workspace w;
  w.dir("d", 0750);
  w.file("f", "");
  vfs::NodeObservation dir;
  dir.kind = vfs::NodeKind::Directory;
  dir.mode = 0750;
  // Only kind and mode are given, with neither stamp nor content. That is enough for a directory,
  // which has no bytes to vouch for.
  EXPECT_TRUE(observe_host_node(w.root(), "d", dir).value().matches);
  vfs::NodeObservation file;
  file.mode = 0644;
  EXPECT_FALSE(observe_host_node(w.root(), "f", file).value().matches);
  // The mode is still compared for directories: 0755 is expected while the host has 0750.
  dir.mode = 0755;
  EXPECT_FALSE(observe_host_node(w.root(), "d", dir).value().matches);
}

}  // namespace
}  // namespace jeq::commit::testing
