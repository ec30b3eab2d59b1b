/*
 * Checks how an overlay records a run's reads while it leaves the base snapshot beneath it alone.
 * Two records are compared throughout: effects(), a numbered log of what the run saw and did, and
 * reads(), one entry per path saying what the run relied on in the base. The two part ways once
 * the run renames, deletes or creates something, because effects follow the run's current view and
 * dependencies stay with the base. Later tests cover the merged view of base and entries, and the
 * last two fix the display texts of errors and effect operations.
 */
#include <gtest/gtest.h>

#include "vfs/overlay.h"
#include "vfs_fixture.h"

namespace jeq::vfs {
namespace {

using namespace jeq::vfs::testing;

// Reduces the effect log to its operation names, so a test can compare kind and order in one step
// without spelling out each payload.
std::vector<std::string> op_texts(const Overlay& o) {
  std::vector<std::string> out;
  for (const auto& e : o.effects()) out.emplace_back(effect_operation_text(e.operation));
  return out;
}

// An effect's sequence must equal its index, and the next number must equal the log's size. An
// operation that took a number without logging an effect would break the second check even when
// the logged numbers look right.
void expect_gap_free(const Overlay& o) {
  for (size_t i = 0; i < o.effects().size(); ++i) EXPECT_EQ(o.effects()[i].sequence, i);
  EXPECT_EQ(o.next_sequence(), o.effects().size());
}

// The base holds directory a with file a/f, file g and link l. Members initialise in declaration
// order, so tree must come before base, and base before o. GoogleTest builds a new fixture for
// each test, so no effects or dependencies carry over.
struct OverlayReads : ::testing::Test {
  BaseTree tree;
  SnapshotPtr base = tree.build({"a/", "a/f=hello", "g=gee", "l@a/f"});
  Overlay o{base};
};

TEST_F(OverlayReads, RecordsInCallOrderAcrossFailuresAndRenames) {
  // A stat that finds nothing still counts as an observation: it fails, yet logs a MetadataRead
  // with no observed node and leaves an Absent dependency. The failed read_file below logs
  // nothing.
  auto st = o.stat(P("x"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "virtual path not found: x");
  ASSERT_EQ(o.effects().size(), 1u);
  EXPECT_EQ(o.effects()[0], (OverlayEffect{0, EffectOrigin::VirtualFs, effect::MetadataRead{P("x"), std::nullopt}}));
  EXPECT_EQ(o.reads().at(P("x")).metadata, MetadataDependency(Absent{}));

  // A failed read records no effect; it depends on the kind it found.
  auto rd = o.read_file(P("a"));
  ASSERT_FALSE(rd.ok());
  EXPECT_EQ(rd.error().text(), "virtual path a is not a file (Directory)");
  EXPECT_EQ(o.effects().size(), 1u);
  EXPECT_EQ(o.reads().size(), 2u);
  EXPECT_EQ(o.reads().at(P("a")).metadata, MetadataDependency(PresentAs{NodeKind::Directory}));

  // The origin is a setting that stays until changed and marks effects logged after it. Effect 0
  // was logged under VirtualFs, the rename gets TeskToolCall and the later read gets TeskOsCall.
  o.set_origin(EffectOrigin::TeskToolCall);
  ASSERT_TRUE(o.rename(P("a"), P("b")).ok());
  o.set_origin(EffectOrigin::TeskOsCall);
  auto bytes = o.read_file(P("b/f"));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(S(*bytes), "hello");
  // Three effects in all: the stat, the rename and the read. Moving a also moves a/f, but the
  // whole subtree is a single Rename effect.
  ASSERT_EQ(o.effects().size(), 3u);
  EXPECT_EQ(o.effects()[1].sequence, 1u);
  EXPECT_EQ(o.effects()[1].origin, EffectOrigin::TeskToolCall);
  EXPECT_EQ(o.effects()[2],
            (OverlayEffect{2, EffectOrigin::TeskOsCall, effect::ContentRead{P("b/f"), blake3_digest(B("hello"))}}));
  // The dependency names the base path the bytes came from.
  EXPECT_EQ(o.reads().at(P("a/f")).content, blake3_digest(B("hello")));
  // The base has no b/f, so the run's new name for the file must not turn up as a dependency.
  EXPECT_EQ(o.reads().count(P("b/f")), 0u);
  expect_gap_free(o);
}

TEST_F(OverlayReads, OriginTexts) {
  EXPECT_EQ(effect_origin_text(EffectOrigin::VirtualFs), "virtual_fs");
  EXPECT_EQ(effect_origin_text(EffectOrigin::TeskOsCall), "tesk_os_call");
  EXPECT_EQ(effect_origin_text(EffectOrigin::TeskToolCall), "tesk_tool_call");
}

TEST_F(OverlayReads, FirstMetadataRecordStands) {
  // Taken before any read, this is the observation that the dependency must still hold after the
  // read, the removal and the last stat.
  NodeObservation host = base->get(P("g"))->observation();
  ASSERT_TRUE(o.stat(P("g")).ok());
  ASSERT_TRUE(o.stat(P("g")).ok());
  // Each stat logs its own effect, while both share the single reads() entry for g.
  EXPECT_EQ(o.effects().size(), 2u);
  EXPECT_EQ(o.reads().size(), 1u);
  // Reading captures the bytes: effects see the digest, the dependency keeps
  // the host stamp.
  ASSERT_TRUE(o.read_file(P("g")).ok());
  ASSERT_TRUE(o.remove_file(P("g")).ok());
  auto gone = o.stat(P("g"));
  ASSERT_FALSE(gone.ok());
  // The last effect reports g as missing, since the run deleted it. The dependency below still
  // describes the base's g, and the content digest from the earlier read also outlives the
  // deletion.
  EXPECT_EQ(std::get<effect::MetadataRead>(o.effects().back().operation).observed, std::nullopt);
  EXPECT_EQ(o.reads().at(P("g")).metadata, MetadataDependency(host));
  EXPECT_EQ(o.reads().at(P("g")).content, blake3_digest(B("gee")));
}

// A kind is the weakest form: a later look at the whole node replaces it,
// and no kind replaces a whole observation.
TEST_F(OverlayReads, AWholeObservationOutranksAKind) {
  NodeObservation dir = base->get(P("a"))->observation();
  ASSERT_FALSE(o.read_file(P("a")).ok());
  EXPECT_EQ(o.reads().at(P("a")).metadata, MetadataDependency(PresentAs{NodeKind::Directory}));
  ASSERT_TRUE(o.stat(P("a")).ok());
  EXPECT_EQ(o.reads().at(P("a")).metadata, MetadataDependency(dir));
  // With a whole observation on record, neither another failed read of a nor a write beneath it
  // may put the weaker PresentAs back.
  ASSERT_FALSE(o.read_file(P("a")).ok());
  ASSERT_TRUE(o.write_file(P("a/new"), B("n")).ok());
  EXPECT_EQ(o.reads().at(P("a")).metadata, MetadataDependency(dir));
}

// Nothing looks at g before the removal here, so the overlay cannot lean on an earlier stat. It
// must go to the base node for the dependency, even though the run itself sees no file.
TEST_F(OverlayReads, StatOfDeletedBasePathDependsOnTheBase) {
  ASSERT_TRUE(o.remove_file(P("g")).ok());
  EXPECT_FALSE(o.stat(P("g")).ok());
  EXPECT_EQ(o.reads().at(P("g")).metadata, MetadataDependency(base->get(P("g"))->observation()));
  EXPECT_EQ(std::get<effect::MetadataRead>(o.effects().back().operation).observed, std::nullopt);
}

// The content part of a stat changes form once the bytes are known: a FileStamp before the first
// read, the digest of "hello" after it. Code that compares two stats of an unchanged file must
// allow for this.
TEST_F(OverlayReads, StatShowsCurrentObservation) {
  auto before = o.stat(P("a/f"));
  ASSERT_TRUE(before.ok());
  EXPECT_TRUE(std::holds_alternative<FileStamp>(before->content));
  ASSERT_TRUE(o.read_file(P("a/f")).ok());
  auto after = o.stat(P("a/f"));
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->content, ObservedContent(blake3_digest(B("hello"))));
}

TEST_F(OverlayReads, ReadingWhatTheRunWroteHasNoContentDependency) {
  ASSERT_TRUE(o.write_file(P("n"), B("new")).ok());
  auto r = o.read_file(P("n"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(S(*r), "new");
  EXPECT_EQ(op_texts(o), (std::vector<std::string>{"create", "content_read"}));
  // Not even an absence is recorded for n. A created directory that is then listed does get an
  // Absent entry, as the test of ListingACreatedDirectory shows.
  EXPECT_EQ(o.reads().count(P("n")), 0u);
}

// A read that failed on what it found depends on it; one whose capture
// failed found nothing to depend on. No failure is an effect.
TEST_F(OverlayReads, ReadFailuresDependOnWhatTheyFound) {
  // The failure has to be set before the first read, because that read is what fetches the bytes
  // from the source.
  tree.sources["g"]->set_failure("gone");
  auto r = o.read_file(P("g"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "snapshot failure: failed to capture snapshot content for g: gone");
  EXPECT_TRUE(o.reads().empty());
  auto link = o.read_file(P("l"));
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().text(), "virtual path l is not a file (Symlink)");
  EXPECT_FALSE(o.read_file(P("nope")).ok());
  EXPECT_TRUE(o.effects().empty());
  // The two entries are l and nope. The link is refused by its own kind and not followed to a/f,
  // so a/f gains no entry.
  EXPECT_EQ(o.reads().size(), 2u);
  EXPECT_EQ(o.reads().at(P("l")), (ReadDependency{PresentAs{NodeKind::Symlink}, std::nullopt, std::nullopt}));
  EXPECT_EQ(o.reads().at(P("nope")), (ReadDependency{Absent{}, std::nullopt, std::nullopt}));
}

TEST_F(OverlayReads, ListingACreatedDirectory) {
  ASSERT_TRUE(o.create_dir(P("d"), 0755).ok());
  auto l = o.list_dir(P("d"));
  ASSERT_TRUE(l.ok());
  EXPECT_TRUE(l->empty());
  // The base has no d, so the run relied on its absence and not on a listing. The effect still
  // carries a digest, that of an empty listing, because the run did see an empty directory.
  const ReadDependency& dep = o.reads().at(P("d"));
  EXPECT_EQ(dep.metadata, MetadataDependency(Absent{}));
  EXPECT_EQ(dep.listing, std::nullopt);
  EXPECT_EQ(std::get<effect::DirectoryRead>(o.effects().back().operation).listing, directory_digest({}));
}

// A directory the run made where the base holds a file or a link: the base
// node has no listing, and the metadata dependency already pins its kind.
TEST_F(OverlayReads, ListingADirectoryMadeOverABaseFileOrLink) {
  for (const char* name : {"g", "l"}) {
    SCOPED_TRACE(name);
    // Each name gets its own overlay on the shared base, so the changes made for g cannot affect
    // the pass for l.
    Overlay run{base};
    // The removal comes first to free the name for create_dir.
    ASSERT_TRUE(run.remove_file(P(name)).ok());
    ASSERT_TRUE(run.create_dir(P(name), 0755).ok());
    ASSERT_TRUE(run.list_dir(P(name)).ok());
    const ReadDependency& dep = run.reads().at(P(name));
    EXPECT_EQ(dep.metadata, MetadataDependency(base->get(P(name))->observation()));
    EXPECT_EQ(dep.listing, std::nullopt);
  }
}

TEST_F(OverlayReads, ListingTheRoot) {
  ASSERT_TRUE(o.create_dir(P("x"), 0755).ok());
  ASSERT_TRUE(o.write_file(P("a/new"), B("1")).ok());
  ASSERT_TRUE(o.remove_file(P("g")).ok());
  auto l = o.list_dir(VPath::root());
  ASSERT_TRUE(l.ok());
  // From the base's a, g and l, the deletion drops g and the creation adds x. a/new is absent
  // because only direct children are listed; it appears in the listing of a below, next to the
  // base's a/f.
  EXPECT_EQ(*l, (std::vector<VPath>{P("a"), P("l"), P("x")}));
  EXPECT_EQ(*o.list_dir(P("a")), (std::vector<VPath>{P("a/f"), P("a/new")}));
}

TEST_F(OverlayReads, ListingDigests) {
  // The dependency hashes the base children by their stored observations;
  // the effect hashes what the run sees, by current observation.
  ASSERT_TRUE(o.read_file(P("a/f")).ok());
  ASSERT_TRUE(o.list_dir(P("a")).ok());
  // Both listings are built by hand in the form directory_digest expects here: the child's full
  // path with its length, "a/f" and not "f", followed by its encoded observation.
  Bytes base_listing, visible_listing;
  put_len_bytes(base_listing, "a/f");
  encode_node_observation(base->get(P("a/f"))->observation(), base_listing);
  put_len_bytes(visible_listing, "a/f");
  encode_node_observation(base->get(P("a/f"))->current_observation(), visible_listing);
  // Guards the test itself: if both encodings were equal, the checks below would pass even if the
  // overlay mixed up the two views.
  ASSERT_NE(base_listing, visible_listing);
  EXPECT_EQ(o.reads().at(P("a")).listing, directory_digest(base_listing));
  EXPECT_EQ(o.reads().at(P("a")).metadata, MetadataDependency(base->get(P("a"))->observation()));
  EXPECT_EQ(std::get<effect::DirectoryRead>(o.effects().back().operation).listing, directory_digest(visible_listing));
}

TEST_F(OverlayReads, ListingFailures) {
  auto missing = o.list_dir(P("m"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "virtual path not found: m");
  auto file = o.list_dir(P("g"));
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().text(), "virtual path g is not a directory (File)");
  // A failed listing logs no effect, even for a missing path, whereas a failed stat does.
  EXPECT_TRUE(o.effects().empty());
  // The absence and the kind only: there was no listing to depend on.
  EXPECT_EQ(o.reads().size(), 2u);
  EXPECT_EQ(o.reads().at(P("m")), (ReadDependency{Absent{}, std::nullopt, std::nullopt}));
  EXPECT_EQ(o.reads().at(P("g")), (ReadDependency{PresentAs{NodeKind::File}, std::nullopt, std::nullopt}));
}

TEST_F(OverlayReads, DeletedAncestorHidesDescendants) {
  ASSERT_TRUE(o.remove_tree(P("a")).ok());
  // Only a was removed by name. Lookup must notice the deleted ancestor at any depth, including
  // for a/f/deeper, which the base does not hold, and must not add an entry for it.
  EXPECT_FALSE(o.lookup(P("a/f")));
  EXPECT_FALSE(o.lookup(P("a/f/deeper")));
  EXPECT_TRUE(o.lookup(P("g")));
  EXPECT_EQ(o.entries().count(P("a/f/deeper")), 0u);
  auto w = o.write_file(P("a/f"), B("x"));
  ASSERT_FALSE(w.ok());
  // The error names the missing parent a, not the a/f that was asked for: a write does not
  // recreate parent directories.
  EXPECT_EQ(w.error().text(), "virtual path not found: a");
  // A file where a directory was hides the old children too.
  ASSERT_TRUE(o.write_file(P("a"), B("now a file")).ok());
  EXPECT_FALSE(o.lookup(P("a/f")));
  EXPECT_TRUE(o.visible_children(P("a")).empty());
  // The one item is a itself, now a file.
  EXPECT_EQ(o.visible_subtree(P("a")).size(), 1u);
}

TEST_F(OverlayReads, VisibleSubtreeMergesBaseAndEntries) {
  ASSERT_TRUE(o.create_dir(P("a/d"), 0700).ok());
  ASSERT_TRUE(o.write_file(P("a/d/x"), B("x")).ok());
  // "a-b" shares the prefix "a" and sorts between "a" and "a/d", because '-' comes before '/' in
  // byte order. The subtree walk has to skip it and still go on to the entries after it.
  ASSERT_TRUE(o.write_file(P("a-b"), B("not inside")).ok());
  auto items = o.visible_subtree(P("a"));
  std::vector<VPath> paths;
  for (const auto& i : items) paths.push_back(i.path);
  EXPECT_EQ(paths, (std::vector<VPath>{P("a"), P("a/d"), P("a/d/x"), P("a/f")}));
  // A node taken from the base reports its base path as origin; one written by the run, such as
  // a/d/x, has none.
  EXPECT_EQ(items[3].origin, P("a/f"));
  EXPECT_EQ(items[2].origin, std::nullopt);
  EXPECT_EQ(items[3].node, base->get(P("a/f")));
  EXPECT_TRUE(o.visible_subtree(P("zz")).empty());
}

TEST_F(OverlayReads, RequireDirectory) {
  EXPECT_TRUE(o.require_directory(VPath::root()).ok());
  EXPECT_EQ(o.require_directory(P("l")).error().text(), "virtual path l is not a directory (Symlink)");
  EXPECT_EQ(o.require_directory(P("q")).error().text(), "virtual path not found: q");
  // These checks log no effects, whether they succeed or fail.
  EXPECT_TRUE(o.effects().empty());
}

TEST(VfsError, Texts) {
  const std::vector<std::pair<VfsError, std::string>> cases = {
      {vfs_error::Snapshot{snapshot_error::Poisoned{P("f")}},
       "snapshot failure: lazy snapshot state was poisoned for f"},
      {vfs_error::Blob{BlobError{"disk full"}}, "blob store failure: disk full"},
      {vfs_error::Path{VPathError::EscapesRoot}, "virtual path failure: virtual path escapes the workspace root"},
      {vfs_error::NotFound{P("x")}, "virtual path not found: x"},
      {vfs_error::Exists{P("x")}, "virtual path exists: x"},
      {vfs_error::NotDirectory{P("x"), NodeKind::File}, "virtual path x is not a directory (File)"},
      {vfs_error::NotFile{P("x"), NodeKind::Directory}, "virtual path x is not a file (Directory)"},
      {vfs_error::NotSymlink{P("x"), NodeKind::File}, "virtual path x is not a symlink (File)"},
      {vfs_error::IsDirectory{P("x")}, "virtual path is a directory: x"},
      {vfs_error::DirectoryNotEmpty{P("x")}, "virtual directory is not empty: x"},
      {vfs_error::RootImmutable{}, "the virtual root cannot be mutated"},
      {vfs_error::RenameOverlap{P("a"), P("a/b")}, "rename subtrees overlap: a -> a/b"},
      {vfs_error::RenameTypeMismatch{P("d"), P("f")}, "rename type mismatch: d -> f"},
      {vfs_error::InvalidDiff{"bad", std::nullopt}, "invalid canonical diff: bad"},
      {vfs_error::NameTooLong{P("a/b")}, "virtual path too long for the host file system: a/b"},
  };
  // The table must list the alternatives in the variant's own order, since each row's position is
  // compared with index(). A new alternative needs its row at the matching place, or the rows
  // after it fail.
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first.index(), i);
    EXPECT_EQ(cases[i].first.text(), cases[i].second);
  }
  // InvalidDiff has two forms: with a path the text gains "at a", and without one, as in the
  // table, that part is left out.
  EXPECT_EQ(VfsError(vfs_error::InvalidDiff{"bad", P("a")}).text(), "invalid canonical diff at a: bad");
}

TEST(EffectOperation, Texts) {
  // One observation fills every before and after field, because the text depends only on which
  // alternative is held.
  NodeObservation o{NoContent{}, 0, 0755, NodeKind::Directory};
  const std::vector<std::pair<EffectOperation, std::string>> cases = {
      {effect::MetadataRead{P("p"), std::nullopt}, "metadata_read"},
      {effect::ContentRead{P("p"), Digest{}}, "content_read"},
      {effect::DirectoryRead{P("p"), Digest{}}, "directory_read"},
      {effect::Create{P("p"), o}, "create"},
      {effect::ModifyContent{P("p"), o, o}, "modify_content"},
      {effect::Delete{P("p"), o}, "delete"},
      {effect::Rename{P("p"), P("q"), o, o}, "rename"},
  };
  for (const auto& [op, text] : cases) EXPECT_EQ(effect_operation_text(op), text);
}

}  // namespace
}  // namespace jeq::vfs
