/*
 * Runs file operations on an overlay over a fixed base tree and checks the canonical diff between
 * the base and the final state. Operations collect in the overlay, and canonical_diff then turns
 * them into path-ordered entries with before and after states, counters and a digest. Computing it
 * can load file content, so it can fail when a host file has changed. The last tests feed entries
 * straight to from_entries, which must refuse inconsistent lists and otherwise arrive at the same
 * digest.
 */
#include "vfs/diff.h"

#include <gtest/gtest.h>

#include <limits>

#include "vfs/overlay.h"
#include "vfs_fixture.h"

namespace jeq::vfs {
namespace {

using namespace jeq::vfs::testing;

struct Diffs : ::testing::Test {
  BaseTree tree;
  // Declaration order matters: the tree builds the base, and the overlay is then constructed from
  // that base. In the listing a trailing slash makes a directory, and the text after an equals
  // sign is file content.
  SnapshotPtr base = tree.build({"a/", "a/b=bee", "d/", "g=gee", "h=aitch"});
  Overlay o{base};

  // For tests that expect success. An error is recorded as a failure and an empty diff returned,
  // so the caller can go on without touching a missing value.
  CanonicalDiff diff() {
    auto d = o.canonical_diff();
    EXPECT_TRUE(d.ok()) << d.error().text();
    return d.ok() ? *d : CanonicalDiff{};
  }
  // Reduces entries to path and kind, in diff order, so a test can compare the list without
  // spelling out the states.
  std::vector<std::pair<VPath, DiffKind>> shape(const CanonicalDiff& d) {
    std::vector<std::pair<VPath, DiffKind>> out;
    for (const auto& e : d.entries) out.emplace_back(e.path, e.kind);
    return out;
  }
};

TEST_F(Diffs, ReadOnlyRunIsEmpty) {
  ASSERT_TRUE(o.read_file(P("g")).ok());
  ASSERT_TRUE(o.list_dir(P("a")).ok());
  CanonicalDiff d = diff();
  EXPECT_TRUE(d.entries.empty());
  // The digest of an empty diff is a fixed value, not zero; diff_digest gives the same one for an
  // empty entry list.
  EXPECT_EQ(digest_hex(d.digest), "ae3becf6fc07134f37dd4a4540a14cde2346d6c43bb6c6fe736186d97882b20f");
  EXPECT_EQ(d.touched_count, 0u);
  EXPECT_EQ(d.entry_count, 0u);
  EXPECT_EQ(d.after_bytes, 0u);
}

// The path is absent both before and after, so there is nothing to report, but it still counts as
// touched. It never existed in the base, so it does not count as a removed base path.
TEST_F(Diffs, CreateThenRemoveLeavesNoEntry) {
  ASSERT_TRUE(o.write_file(P("t"), B("tmp")).ok());
  ASSERT_TRUE(o.remove_file(P("t")).ok());
  CanonicalDiff d = diff();
  EXPECT_TRUE(d.entries.empty());
  EXPECT_EQ(d.touched_count, 1u);
  EXPECT_EQ(d.removed_base_count, 0u);
}

// One call removes the directory, yet the diff names each base path below it as well, and both
// counters count paths instead of calls.
TEST_F(Diffs, RemovedTreeListsEveryBasePath) {
  ASSERT_TRUE(o.remove_tree(P("a")).ok());
  CanonicalDiff d = diff();
  EXPECT_EQ(shape(d),
            (std::vector<std::pair<VPath, DiffKind>>{{P("a"), DiffKind::Delete}, {P("a/b"), DiffKind::Delete}}));
  EXPECT_EQ(d.removed_base_count, 2u);
  EXPECT_EQ(d.touched_count, 2u);
  // The before state is the base node's own observation, and a deleted path has no after state.
  EXPECT_EQ(d.entries[0].before, base->get(P("a"))->observation());
  EXPECT_EQ(d.entries[1].after, std::nullopt);
}

// Pins the whole chain for one new file: entry, encoding and digest. The file is two bytes long
// and gets mode 0644 without the caller asking for it.
TEST_F(Diffs, KnownCreateDigest) {
  BaseTree empty;
  Overlay fresh(empty.build({}));
  ASSERT_TRUE(fresh.write_file(P("a.txt"), B("hi")).ok());
  auto d = fresh.canonical_diff();
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d->entries.size(), 1u);
  EXPECT_EQ(d->entries[0], (DiffEntry{P("a.txt"), DiffKind::Create, std::nullopt,
                                      NodeObservation{blake3_digest(B("hi")), 2, 0644, NodeKind::File}}));
  EXPECT_EQ(digest_hex(d->digest), "37207a6bdc064bdb7192185684f73183f8206c92e0623e9abdae356e33685c7f");
  EXPECT_EQ(d->after_bytes, 2u);
}

// Writing identical bytes counts as no change only if the old content is known. File g was never
// read, so its before state is a host stamp that cannot equal a digest, and it shows as Modify.
// File h was read first, its digests match and it drops out.
TEST_F(Diffs, UnreadHostFileComparesByStamp) {
  ASSERT_TRUE(o.write_file(P("g"), B("gee")).ok());  // same bytes, never read
  ASSERT_TRUE(o.read_file(P("h")).ok());
  ASSERT_TRUE(o.write_file(P("h"), B("aitch")).ok());  // same bytes, read first
  CanonicalDiff d = diff();
  EXPECT_EQ(shape(d), (std::vector<std::pair<VPath, DiffKind>>{{P("g"), DiffKind::Modify}}));
  EXPECT_TRUE(std::holds_alternative<FileStamp>(d.entries[0].before->content));
  EXPECT_EQ(d.touched_count, 2u);
  // The sum covers h too, although it has no entry: 3 bytes for g and 5 for h.
  EXPECT_EQ(d.after_bytes, 8u);
}

TEST_F(Diffs, KindsOfChange) {
  ASSERT_TRUE(o.remove_file(P("g")).ok());
  ASSERT_TRUE(o.create_dir(P("g"), 0755).ok());  // a file replaced by a directory
  ASSERT_TRUE(o.remove_dir(P("d")).ok());
  ASSERT_TRUE(o.create_dir(P("d"), 0755).ok());  // a directory made again
  // Reading first makes the old digest known. Without it the before state would be a stamp, and
  // the result Modify instead of MetadataChange.
  ASSERT_TRUE(o.read_file(P("h")).ok());
  ASSERT_TRUE(o.remove_file(P("h")).ok());
  ASSERT_TRUE(o.write_file(P("h"), B("aitch")).ok());  // same bytes, new mode 0644
  CanonicalDiff d = diff();
  // Entries come out in path order, not in the order of the operations. Replacing a file by a
  // directory is a single Modify, not a Delete and a Create.
  EXPECT_EQ(shape(d), (std::vector<std::pair<VPath, DiffKind>>{{P("d"), DiffKind::Modify},
                                                               {P("g"), DiffKind::Modify},
                                                               {P("h"), DiffKind::MetadataChange}}));
  EXPECT_EQ(d.entries[1].before->kind, NodeKind::File);
  EXPECT_EQ(d.entries[1].after->kind, NodeKind::Directory);
  // Removing and writing again makes a new file, so the base mode 0600 is lost and the digest
  // alone stays equal.
  EXPECT_EQ(d.entries[2].before->mode, 0600u);
  EXPECT_EQ(d.entries[2].after->mode, 0644u);
}

TEST_F(Diffs, Renames) {
  // Moving a file away and back restores its state, so no entry remains for either name.
  ASSERT_TRUE(o.rename(P("g"), P("moved")).ok());
  ASSERT_TRUE(o.rename(P("moved"), P("g")).ok());
  EXPECT_TRUE(diff().entries.empty());

  // Continues on the same overlay. A renamed directory appears as deletes under the old path and
  // creates under the new one, for the directory and for its child; there is no rename kind.
  ASSERT_TRUE(o.rename(P("a"), P("z")).ok());
  CanonicalDiff d = diff();
  EXPECT_EQ(shape(d), (std::vector<std::pair<VPath, DiffKind>>{{P("a"), DiffKind::Delete},
                                                               {P("a/b"), DiffKind::Delete},
                                                               {P("z"), DiffKind::Create},
                                                               {P("z/b"), DiffKind::Create}}));
  // The moved file was captured for the after side, so its old path's
  // before state is by digest too.
  EXPECT_EQ(d.entries[1].before, d.entries[3].after);
  EXPECT_EQ(d.removed_base_count, 2u);
}

TEST_F(Diffs, LoadFailureEndsTheDiff) {
  ASSERT_TRUE(o.rename(P("g"), P("k")).ok());
  // Takes the stamp recorded in the base and shifts its time, so the source now reports a file
  // that differs from the snapshot.
  FileStamp changed = std::get<FileStamp>(base->get(P("g"))->observation().content);
  changed.mtime_ns += 5;
  tree.sources["g"]->set_before(changed);
  // The renamed file needs a content digest for its after state, so building the diff loads it
  // here. The stamp mismatch fails the whole diff, with no partial result, and the message names
  // the new path k and not g.
  auto d = o.canonical_diff();
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().text(), "snapshot failure: snapshot content changed while reading k");
}

TEST(DiffKind, Texts) {
  EXPECT_EQ(diff_kind_text(DiffKind::Create), "create");
  EXPECT_EQ(diff_kind_text(DiffKind::Delete), "delete");
  EXPECT_EQ(diff_kind_text(DiffKind::Modify), "modify");
  EXPECT_EQ(diff_kind_text(DiffKind::MetadataChange), "metadata_change");
}

TEST(DiffEncoding, EntryLayout) {
  NodeObservation dir{NoContent{}, 0, 0755, NodeKind::Directory};
  Bytes out;
  encode_diff_entry(DiffEntry{P("ab"), DiffKind::Create, std::nullopt, dir}, out);
  // The layout is an eight-byte little-endian path length, the path bytes, the kind, then a
  // presence flag for each side. Here 1 is Create, 0 means no before state and 1 announces the
  // after state that follows.
  Bytes expected = {2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 1, 0, 1};
  encode_node_observation(dir, expected);
  EXPECT_EQ(out, expected);
}

TEST(FromEntries, RefusesWhatNoRunProduces) {
  NodeObservation f1{blake3_digest(B("1")), 1, 0644, NodeKind::File};
  NodeObservation f2{blake3_digest(B("2")), 1, 0644, NodeKind::File};
  NodeObservation f1_mode = f1;
  f1_mode.mode = 0600;
  struct Case {
    std::vector<DiffEntry> entries;
    std::string text;
  };
  // The checks cover a repeated path, wrong order, a Create with a before state, a Modify where
  // only the mode differs, entries without change and the root. A Delete with neither state is
  // reported as no change and not as a wrong kind. Order errors name the later entry, so b
  // followed by a is reported at a.
  const std::vector<Case> cases = {
      {{{P("a"), DiffKind::Create, std::nullopt, f1}, {P("a"), DiffKind::Delete, f1, std::nullopt}},
       "invalid canonical diff at a: diff paths are not strictly ordered"},
      {{{P("b"), DiffKind::Create, std::nullopt, f1}, {P("a"), DiffKind::Create, std::nullopt, f1}},
       "invalid canonical diff at a: diff paths are not strictly ordered"},
      {{{P("a"), DiffKind::Create, f1, f2}},
       "invalid canonical diff at a: diff kind does not match before and after states"},
      {{{P("a"), DiffKind::Modify, f1, f1_mode}},
       "invalid canonical diff at a: diff kind does not match before and after states"},
      {{{P("a"), DiffKind::Modify, f1, f1}}, "invalid canonical diff at a: diff entry does not change state"},
      {{{P("a"), DiffKind::Delete, std::nullopt, std::nullopt}},
       "invalid canonical diff at a: diff entry does not change state"},
      {{{VPath::root(), DiffKind::Modify, f1, f2}},
       "invalid canonical diff at .: the workspace root cannot appear in a diff"},
  };
  for (const auto& c : cases) {
    auto r = CanonicalDiff::from_entries(c.entries);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(FromEntries, ReproducesABuiltDiff) {
  BaseTree tree;
  Overlay o(tree.build({"a/", "a/b=bee", "g=gee", "h=aitch"}));
  ASSERT_TRUE(o.remove_tree(P("a")).ok());
  ASSERT_TRUE(o.write_file(P("g"), B("new")).ok());
  ASSERT_TRUE(o.create_dir(P("n"), 0755).ok());
  ASSERT_TRUE(o.rename(P("h"), P("n/h")).ok());
  auto built = o.canonical_diff();
  ASSERT_TRUE(built.ok());
  // Six entries come from four operations: a and a/b deleted, g modified, h deleted, n and n/h
  // created.
  ASSERT_EQ(built->entry_count, 6u);
  auto rebuilt = CanonicalDiff::from_entries(built->entries);
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_EQ(rebuilt->digest, built->digest);
  EXPECT_EQ(rebuilt->entry_count, built->entry_count);
  // Entries alone can't tell which paths were touched without a net change, so the rebuilt diff
  // takes its entry count as the touched count and leaves the removed base count at 0.
  EXPECT_EQ(rebuilt->touched_count, built->entry_count);
  EXPECT_EQ(rebuilt->removed_base_count, 0u);
  EXPECT_EQ(rebuilt->after_bytes, built->after_bytes);
  EXPECT_EQ(rebuilt->entries, built->entries);
}

TEST(FromEntries, AfterBytesSaturate) {
  // Two sizes of max - 1 overflow 64 bits. A wrapping sum would give max - 3, so the test tells
  // saturation apart from wrapping.
  const uint64_t huge = std::numeric_limits<uint64_t>::max() - 1;
  NodeObservation big{blake3_digest(B("x")), huge, 0644, NodeKind::File};
  auto r = CanonicalDiff::from_entries(
      {{P("a"), DiffKind::Create, std::nullopt, big}, {P("b"), DiffKind::Create, std::nullopt, big}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->after_bytes, std::numeric_limits<uint64_t>::max());
}

}  // namespace
}  // namespace jeq::vfs
