/*
 * Checks when a snapshot file's bytes are read from the host and what happens if that fails. A
 * lazy node starts with a host stamp alone; its first load compares stamps around the read, checks
 * the size, stores the bytes as a blob and records the digest. Later loads go to the blob store
 * and leave the source alone. Failures returned as errors leave the node uncaptured so that a load
 * can be tried again, while an exception blocks it for good.
 */
#include <gtest/gtest.h>

#include "vfs/node.h"
#include "vfs/snapshot.h"
#include "vfs_fixture.h"

namespace jeq::vfs {
namespace {

using namespace jeq::vfs::testing;
namespace se = snapshot_error;

TEST(LazyContent, BuildingReadsNoBytes) {
  auto blobs = std::make_shared<MemoryBlobs>();
  auto source = std::make_shared<FakeSource>("x");
  SnapshotBuilder b(blobs, dir_stamp(1));
  // One hundred directories with 999 files each, plus the root, make the 100001 nodes counted
  // below. They share one source, so its call count would reveal a read for any of the files.
  for (int d = 0; d < 100; ++d) {
    VPath dir = P("d" + std::to_string(d));
    ASSERT_TRUE(b.add_captured(dir, dir_stamp(10 + d)).ok());
    for (int f = 0; f < 999; ++f) {
      // Since f stays below 1000, the last argument differs for each file.
      auto node = SnapshotNode::new_lazy(stamp(NodeKind::File, 1, 0644, 1000, 1000 * d + f), source);
      ASSERT_TRUE(b.insert(VPath::join(dir, "f" + std::to_string(f)).value(), node).ok());
    }
  }
  // Finishing consumes the builder, hence the move.
  auto snap = std::move(b).finish();
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ((*snap)->nodes().size(), 100001u);
  EXPECT_EQ(source->calls(), 0);
  EXPECT_EQ(blobs->writes(), 0);
}

TEST(LazyContent, CapturedOnceThenServedFromTheBlobStore) {
  LazyFile f;
  // Before a capture the current observation is simply the stored one.
  EXPECT_EQ(f.node->current_observation(), f.node->observation());
  auto first = f.load();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(S(first->bytes), "abc");
  EXPECT_EQ(first->digest, blake3_digest(B("abc")));
  EXPECT_EQ(f.source->calls(), 1);

  f.source->set_content("zzz");  // a second capture would be visible
  auto second = f.load();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(S(second->bytes), "abc");
  EXPECT_EQ(f.source->calls(), 1);
  // The second load asks the blob store for the content without a size limit.
  EXPECT_EQ(f.blobs.last_max(), kNoBlobLimit);

  // After the capture the current observation switches to the digest, with size and mode carried
  // over from the stamp.
  EXPECT_EQ(f.node->current_observation(), (NodeObservation{first->digest, 3, 0600, NodeKind::File}));
  // The stored observation, used by dependencies, stays the host stamp.
  EXPECT_EQ(f.node->observation().content, ObservedContent(f.expected));
}

TEST(LazyContent, StampChangeLeavesTheNodeUncaptured) {
  // The stamp is compared both before and after the bytes are read. The second comparison catches
  // a file that changes during the read, when the first has already passed.
  for (bool after_side : {false, true}) {
    LazyFile f;
    FileStamp changed = f.expected;
    changed.mtime_ns += 1;
    if (after_side) f.source->set_after(changed);
    else f.source->set_before(changed);
    auto r = f.load();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "snapshot content changed while reading f");
    const auto* e = r.error().as<se::ContentChanged>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->expected, f.expected);
    EXPECT_EQ(after_side ? e->after : e->before, changed);
    EXPECT_FALSE(f.captured());
    // Bytes read under a changed stamp must not reach the blob store.
    EXPECT_EQ(f.blobs.count(), 0u);

    // Clearing both overrides makes the source report the expected stamp again, and the same node
    // then loads normally.
    f.source->set_before(std::nullopt);
    f.source->set_after(std::nullopt);
    auto retry = f.load();
    ASSERT_TRUE(retry.ok());
    EXPECT_EQ(S(retry->bytes), "abc");
    EXPECT_TRUE(f.captured());
  }
}

TEST(LazyContent, EveryStampFieldCounts) {
  // Each edit changes a single field, so a comparison that skips one fails on that entry. The
  // modification time is covered by the test above.
  std::vector<void (*)(FileStamp&)> edits = {
      [](FileStamp& s) { s.kind = NodeKind::Symlink; },
      [](FileStamp& s) { s.size = 4; },
      [](FileStamp& s) { s.mode = 0644; },
      [](FileStamp& s) { s.ctime_ns.reset(); },
      [](FileStamp& s) { s.file_id.high = 9; },
      [](FileStamp& s) { s.file_id.low = 9; },
  };
  for (auto edit : edits) {
    // A new file per edit keeps the cases independent of each other.
    LazyFile f;
    FileStamp changed = f.expected;
    edit(changed);
    f.source->set_before(changed);
    auto r = f.load();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().as<se::ContentChanged>());
  }
}

TEST(LazyContent, SizeMismatch) {
  LazyFile f;
  // The stamps still agree here; just the byte count is off. The size therefore needs a check of
  // its own after the read.
  f.source->set_content("abcd");
  auto r = f.load();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "snapshot content size changed for f: expected 3, got 4");
  EXPECT_FALSE(f.captured());
}

TEST(LazyContent, SourceAndBlobFailuresAreRetried) {
  LazyFile f;
  f.source->set_failure("boom");
  auto r = f.load();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "failed to capture snapshot content for f: boom");
  EXPECT_FALSE(f.captured());

  f.source->set_failure("");
  // The source now works, so this attempt reads the bytes and fails on storing them. The node must
  // stay uncaptured, or later loads would look for a blob that was never written.
  f.blobs.fail_writes(true);
  r = f.load();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "blob store failure: disk full");
  EXPECT_FALSE(f.captured());

  f.blobs.fail_writes(false);
  EXPECT_TRUE(f.load().ok());
  // The source was called once for each attempt: its own failure, the failed store and the
  // success.
  EXPECT_EQ(f.source->calls(), 3);

  // Once captured, a failing or corrupt store is reported, never bypassed.
  f.blobs.corrupt(true);
  r = f.load();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "blob store failure: blob digest mismatch: " + digest_hex(blake3_digest(B("abc"))));
  // The count stays at 3, so the damaged blob was not replaced by a new read of the host file.
  EXPECT_EQ(f.source->calls(), 3);
}

// An exception leaves the shared cell in an unknown state, so it is marked poisoned. The next load
// returns an error without calling the source, although the source would now succeed, and the call
// count stays at 1.
TEST(LazyContent, ExceptionPoisonsTheLock) {
  LazyFile f;
  f.source->set_throw(true);
  EXPECT_THROW((void)f.load(), std::runtime_error);
  f.source->set_throw(false);
  auto r = f.load();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "lazy snapshot state was poisoned for f");
  EXPECT_EQ(f.source->calls(), 1);
  const auto* lazy = std::get_if<LazyRef>(&f.node->content());
  ASSERT_TRUE(lazy);
  EXPECT_TRUE(lazy->cell->poisoned());
}

// Directories from the host and directories created in a run fail in the same way, with an error
// instead of empty bytes.
TEST(LazyContent, DirectoryHasNoBytes) {
  MemoryBlobs blobs;
  auto dir = SnapshotNode::new_directory(dir_stamp());
  auto r = dir->load_content(P("d"), blobs);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "d has no readable byte content (Directory)");
  auto made = SnapshotNode::new_created_directory(0755)->load_content(P("e"), blobs);
  ASSERT_FALSE(made.ok());
  EXPECT_TRUE(made.error().as<se::NoReadableContent>());
}

TEST(LazyContent, StoredContentReadsTheBlob) {
  MemoryBlobs blobs;
  Digest d = blobs.write(B("written")).value();
  // The node holds just a digest, a size and a mode, so the blob has to be in the store before it
  // can be loaded. The size 7 is the length of the text written above.
  auto node = SnapshotNode::new_stored_file(d, 7, 0644);
  auto r = node->load_content(P("w"), blobs);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(S(r->bytes), "written");
  EXPECT_EQ(blobs.last_max(), kNoBlobLimit);
  EXPECT_EQ(node->current_observation(), node->observation());
  // This digest was never written to the store. The node can still be made, and the missing blob
  // shows up as an error on load.
  auto missing = SnapshotNode::new_stored_file(blake3_digest(B("other")), 5, 0644)->load_content(P("w"), blobs);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().as<se::Blob>());
}

}  // namespace
}  // namespace jeq::vfs
