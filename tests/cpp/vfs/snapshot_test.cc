/*
 * Checks how a base snapshot is built, walked and read. A SnapshotBuilder starts with a root
 * directory and takes nodes in any order; finish() consumes it, checks that parents exist and are
 * directories, and yields the snapshot or an error. Duplicate paths are refused on insertion
 * instead. File and link content is lazy: the bytes come from a source when first needed and are
 * then kept in a blob store.
 */
#include "vfs/snapshot.h"

#include <gtest/gtest.h>

#include "support/expect_fatal.h"

#include "vfs_fixture.h"

namespace jeq::vfs {
namespace {

using namespace jeq::vfs::testing;
namespace se = snapshot_error;

// The default argument is evaluated on each call, so builders made without one do not share a blob
// store.
SnapshotBuilder fresh(std::shared_ptr<MemoryBlobs> blobs = std::make_shared<MemoryBlobs>()) {
  return SnapshotBuilder(std::move(blobs), dir_stamp(2));
}

TEST(SnapshotBuilder, FreshBuilderHoldsOnlyTheRoot) {
  auto snap = fresh().finish();
  ASSERT_TRUE(snap.ok());
  // A fixed digest for a snapshot with only the root. It changes with the encoding, the hash or
  // the stamp that fresh() gives the root, so a mismatch means digests computed earlier no longer
  // match.
  EXPECT_EQ(digest_hex((*snap)->digest()), "5370b985a5dcf1db734c0b52f556079ec8c28cf0794ee211aac3095261be54d3");
  ASSERT_EQ((*snap)->nodes().size(), 1u);
  NodePtr root = (*snap)->get(VPath::root());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->kind(), NodeKind::Directory);
  EXPECT_EQ(root->observation().mode, 0755u);
  EXPECT_TRUE(std::holds_alternative<NoContent>(root->content()));
}

TEST(SnapshotBuilder, DigestDependsOnListingNotInsertionOrder) {
  auto source = std::make_shared<FakeSource>("abc");
  // Only a/f takes the mtime, so any difference between two builds in the same order comes from
  // that one field.
  auto build = [&](bool reverse, __int128 mtime) {
    SnapshotBuilder b = fresh();
    std::vector<std::pair<VPath, NodePtr>> items = {
        {P("a"), SnapshotNode::new_directory(dir_stamp(3))},
        {P("a/f"), SnapshotNode::new_lazy(stamp(NodeKind::File, 3, 0644, mtime), source)},
        {P("a-b"), SnapshotNode::new_lazy(stamp(NodeKind::Symlink, 3, 0777), source)},
    };
    // Reversed, a/f goes in before its parent a. That is allowed, because parents are not checked
    // until finish().
    if (reverse) std::reverse(items.begin(), items.end());
    for (auto& [p, n] : items) EXPECT_TRUE(b.insert(p, n).ok());
    return std::move(b).finish().value()->digest();
  };
  EXPECT_EQ(build(false, 1000), build(true, 1000));
  // A change of a single unit in one file's mtime is enough to alter the digest.
  EXPECT_NE(build(false, 1000), build(false, 1001));
  EXPECT_NE(build(false, 1000), fresh().finish().value()->digest());
}

TEST(SnapshotBuilder, DuplicateKeepsTheFirstNode) {
  SnapshotBuilder b = fresh();
  ASSERT_TRUE(b.add_captured(P("a"), dir_stamp(3)).ok());
  auto second = b.insert(P("a"), SnapshotNode::new_lazy(stamp(NodeKind::File, 1), std::make_shared<FakeSource>("")));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(), "duplicate snapshot path: a");
  auto dup_dir = b.add_captured(P("a"), dir_stamp(4));
  ASSERT_FALSE(dup_dir.ok());
  EXPECT_TRUE(dup_dir.error().as<se::DuplicatePath>());
  auto snap = std::move(b).finish();
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ((*snap)->get(P("a"))->kind(), NodeKind::Directory);
  // The id 3 comes from the first stamp; the refused directory carried 4. Kind alone could not
  // tell these two directories apart.
  EXPECT_EQ(std::get<FileStamp>((*snap)->get(P("a"))->observation().content).file_id.low, 3u);
}

TEST(SnapshotBuilder, ParentChecks) {
  {
    SnapshotBuilder b = fresh();
    // Adding a/b without a succeeds; the missing parent is reported by finish().
    ASSERT_TRUE(b.add_captured(P("a/b"), dir_stamp(3)).ok());
    auto r = std::move(b).finish();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "snapshot path a/b has missing parent a");
  }
  {
    SnapshotBuilder b = fresh();
    ASSERT_TRUE(
        b.insert(P("a"), SnapshotNode::new_lazy(stamp(NodeKind::File, 1), std::make_shared<FakeSource>(""))).ok());
    ASSERT_TRUE(b.add_captured(P("a/b"), dir_stamp(3)).ok());
    auto r = std::move(b).finish();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "snapshot path a/b has non-directory parent a");
  }
  {
    // A link is no directory either, and the first failing path in
    // ascending order is the one reported.
    SnapshotBuilder b = fresh();
    ASSERT_TRUE(
        b.insert(P("l"), SnapshotNode::new_lazy(stamp(NodeKind::Symlink, 1), std::make_shared<FakeSource>(""))).ok());
    ASSERT_TRUE(b.add_captured(P("l/x"), dir_stamp(3)).ok());
    ASSERT_TRUE(b.add_captured(P("b/x"), dir_stamp(4)).ok());
    auto r = std::move(b).finish();
    ASSERT_FALSE(r.ok());
    const auto* e = r.error().as<se::MissingParent>();
    ASSERT_TRUE(e);
    // Both l/x and b/x are invalid, and l/x was added first, yet b/x is reported because it sorts
    // lower.
    EXPECT_EQ(e->path, P("b/x"));
    EXPECT_EQ(e->parent, P("b"));
  }
}

TEST(SnapshotBuilder, AddCapturedHandsBackFilesAndLinks) {
  SnapshotBuilder b = fresh();
  for (NodeKind kind : {NodeKind::File, NodeKind::Symlink}) {
    FileStamp s = stamp(kind, 5, 0640, 77, 9);
    // The same path is used for both kinds without a duplicate error, since a file or link is only
    // handed back with its path and stamp. The caller must insert a node for it, or it stays out
    // of the snapshot, as the lookup of f at the end shows.
    auto r = b.add_captured(P("f"), s);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->outcome, Captured::Outcome::NeedsContent);
    EXPECT_EQ(r->path, P("f"));
    EXPECT_EQ(r->stamp, s);
  }
  auto d = b.add_captured(P("d"), dir_stamp(5));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->outcome, Captured::Outcome::Inserted);
  auto snap = std::move(b).finish().value();
  EXPECT_FALSE(snap->get(P("f")));
  EXPECT_TRUE(snap->get(P("d")));
}

TEST(Snapshot, ChildrenAndSubtreeFollowTheTreeNotTheOrder) {
  BaseTree t;
  // The names are chosen so that byte order and tree order disagree: "a-b" and "a.b/x" sort
  // between "a" and "a/b", and "a0" follows the whole of a/. Taking neighbours in sorted order, or
  // matching on the prefix "a" alone, would give wrong children or subtrees.
  auto snap = t.build({"a/", "a-b=1", "a.b/", "a/b/", "a/b/c=2", "a/b-c=3", "a0=4", "a.b/x=5"});
  EXPECT_EQ(snap->children(VPath::root()), (std::vector<VPath>{P("a"), P("a-b"), P("a.b"), P("a0")}));
  EXPECT_EQ(snap->children(P("a")), (std::vector<VPath>{P("a/b"), P("a/b-c")}));
  EXPECT_TRUE(snap->children(P("a/b/c")).empty());
  EXPECT_TRUE(snap->children(P("zz")).empty());
  // A subtree includes its own root and comes in byte order, so "a/b-c" precedes "a/b/c" and
  // separates a/b from its child.
  EXPECT_EQ(snap->subtree(P("a")), (std::vector<VPath>{P("a"), P("a/b"), P("a/b-c"), P("a/b/c")}));
  EXPECT_EQ(snap->subtree(P("a0")), (std::vector<VPath>{P("a0")}));
  EXPECT_TRUE(snap->subtree(P("missing")).empty());
  EXPECT_EQ(snap->subtree(VPath::root()).size(), snap->nodes().size());
  EXPECT_EQ(snap->get(P("a/b/c")), snap->get(P("a/b/c")));  // shared, never copied
}

TEST(Snapshot, NodeState) {
  BaseTree t;
  auto snap = t.build({"d/", "d/f=hey"});
  // A directory has no bytes to capture, so its state is just its stored observation. For a file
  // the stamp is replaced by the digest of its content, with size 3 for "hey".
  auto dir = Snapshot::node_state(*snap->get(P("d")), P("d"), *t.blobs);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, snap->get(P("d"))->observation());
  auto file = Snapshot::node_state(*snap->get(P("d/f")), P("d/f"), *t.blobs);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file, (NodeObservation{blake3_digest(B("hey")), 3, 0600, NodeKind::File}));
  // The file was captured by the call above, so breaking its source has no effect now. The bytes
  // are read back from the blob store, and the error is therefore the store's refusal and not
  // "gone".
  t.sources["d/f"]->set_failure("gone");
  t.blobs->fail_reads(true);
  auto failed = Snapshot::node_state(*snap->get(P("d/f")), P("d/f"), *t.blobs);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "blob store failure: blob read refused");
}

// A null source or blob store is a caller's mistake, so it ends in a fatal failure and not in a
// SnapshotError that could be handled.
TEST(SnapshotFatalTest, MissingCollaboratorsAreBrokenInvariants) {
  EXPECT_FATAL_MATCHES((void)SnapshotNode::new_lazy(stamp(NodeKind::File, 1), nullptr),
                       "lazy snapshot content needs a content source");
  EXPECT_FATAL_MATCHES(SnapshotBuilder(nullptr, dir_stamp()), "snapshot builder needs a blob store");
}

TEST(SnapshotError, Texts) {
  // A link's stamp, so that the ExpectedDirectoryStamp row has a kind other than Directory to name
  // in its text.
  FileStamp s = stamp(NodeKind::Symlink, 1);
  const std::vector<std::pair<SnapshotError, std::string>> cases = {
      {se::Blob{BlobError{"no space"}}, "blob store failure: no space"},
      {se::DuplicatePath{P("a")}, "duplicate snapshot path: a"},
      {se::MissingParent{P("a/b"), P("a")}, "snapshot path a/b has missing parent a"},
      {se::NonDirectoryParent{P("a/b"), P("a")}, "snapshot path a/b has non-directory parent a"},
      {se::LazyDirectory{P("d")}, "directory d cannot have lazy byte content"},
      {se::ExpectedDirectoryStamp{P("d"), s}, "expected a directory stamp for d, got Symlink"},
      {se::NoReadableContent{P("d"), NodeKind::Directory}, "d has no readable byte content (Directory)"},
      {se::CaptureFailed{P("f"), "boom"}, "failed to capture snapshot content for f: boom"},
      {se::ContentChanged{P("f"), s, s, s}, "snapshot content changed while reading f"},
      {se::SizeChanged{P("f"), 3, 4}, "snapshot content size changed for f: expected 3, got 4"},
      {se::Poisoned{P("f")}, "lazy snapshot state was poisoned for f"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Rows must follow the order of the variant's alternatives, as their position is checked
    // against index().
    EXPECT_EQ(cases[i].first.index(), i);
    EXPECT_EQ(cases[i].first.text(), cases[i].second);
  }
}

}  // namespace
}  // namespace jeq::vfs
