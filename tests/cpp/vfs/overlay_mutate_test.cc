#include <gtest/gtest.h>

#include <functional>

#include "vfs/overlay.h"
#include "vfs_fixture.h"

namespace jeq::vfs {
namespace {

using namespace jeq::vfs::testing;

std::vector<std::string> op_texts(const Overlay& o) {
  std::vector<std::string> out;
  for (const auto& e : o.effects()) out.emplace_back(effect_operation_text(e.operation));
  return out;
}

std::vector<VPath> keys(const WriteDependencies& w) {
  std::vector<VPath> out;
  for (const auto& [p, d] : w) out.push_back(p);
  return out;
}

struct Mutations : ::testing::Test {
  BaseTree tree;
  SnapshotPtr base =
      tree.build({"a/", "a/b/", "a/b/c=c", "d/", "d/f=df", "e/", "e/x=ex", "f=file", "g=gee", "l@f", "empty/"});
  Overlay o{base};
  NodeObservation stored(std::string_view p) { return base->get(P(p))->observation(); }
};

TEST_F(Mutations, RootIsImmutable) {
  const VPath root = VPath::root();
  std::vector<Result<void, VfsError>> results;
  results.push_back(o.create_dir(root, 0755));
  results.push_back(o.write_file(root, B("x")));
  results.push_back(o.append_file(root, B("x")));
  results.push_back(o.remove_file(root));
  results.push_back(o.remove_dir(root));
  results.push_back(o.remove_tree(root));
  results.push_back(o.rename(root, P("x")));
  results.push_back(o.rename(P("x"), root));
  results.push_back(o.rename(root, root));
  for (const auto& r : results) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "the virtual root cannot be mutated");
  }
  EXPECT_TRUE(o.effects().empty());
  EXPECT_TRUE(o.writes().empty());
  EXPECT_TRUE(o.entries().empty());
}

TEST_F(Mutations, CreateDir) {
  EXPECT_EQ(o.create_dir(P("m/b"), 0755).error().text(), "virtual path not found: m");
  EXPECT_EQ(o.create_dir(P("f/b"), 0755).error().text(), "virtual path f is not a directory (File)");
  EXPECT_EQ(o.create_dir(P("l/b"), 0755).error().text(), "virtual path l is not a directory (Symlink)");
  EXPECT_EQ(o.create_dir(P("a"), 0755).error().text(), "virtual path exists: a");
  EXPECT_EQ(o.create_dir(P("g"), 0755).error().text(), "virtual path exists: g");
  EXPECT_TRUE(o.effects().empty());
  ASSERT_TRUE(o.create_dir(P("n"), 0700).ok());
  ASSERT_TRUE(o.create_dir(P("n/m"), 0755).ok());
  NodeObservation made{NoContent{}, 0, 0700, NodeKind::Directory};
  EXPECT_EQ(o.effects()[0].operation, EffectOperation(effect::Create{P("n"), made}));
  EXPECT_EQ(o.writes().at(P("n")).state, std::nullopt);
  EXPECT_EQ(*o.stat(P("n")), made);
}

TEST_F(Mutations, WriteFileModes) {
  ASSERT_TRUE(o.write_file(P("new"), B("one")).ok());
  NodeObservation first{blake3_digest(B("one")), 3, 0644, NodeKind::File};
  EXPECT_EQ(o.effects()[0].operation, EffectOperation(effect::Create{P("new"), first}));
  EXPECT_EQ(first.mode, 420u);

  ASSERT_TRUE(o.write_file(P("new"), B("second")).ok());
  NodeObservation second{blake3_digest(B("second")), 6, 0644, NodeKind::File};
  EXPECT_EQ(o.effects()[1].operation, EffectOperation(effect::ModifyContent{P("new"), first, second}));

  // A host file keeps its own mode; its before state is its host stamp.
  ASSERT_TRUE(o.write_file(P("f"), B("file")).ok());
  const auto& m = std::get<effect::ModifyContent>(o.effects()[2].operation);
  EXPECT_EQ(m.before, stored("f"));
  EXPECT_EQ(m.after, (NodeObservation{blake3_digest(B("file")), 4, 0600, NodeKind::File}));
  EXPECT_EQ(o.writes().at(P("f")).state, stored("f"));
  EXPECT_EQ(o.writes().at(P("new")).state, std::nullopt);
  EXPECT_EQ(S(*o.read_file(P("new"))), "second");
}

TEST_F(Mutations, WriteFileRefusals) {
  EXPECT_EQ(o.write_file(P("l"), B("x")).error().text(), "virtual path l is not a file (Symlink)");
  EXPECT_EQ(o.write_file(P("a"), B("x")).error().text(), "virtual path a is not a file (Directory)");
  EXPECT_EQ(o.write_file(P("g/x"), B("x")).error().text(), "virtual path g is not a directory (File)");
  tree.blobs->fail_writes(true);
  auto r = o.write_file(P("g"), B("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "blob store failure: disk full");
  EXPECT_TRUE(o.effects().empty());
  EXPECT_TRUE(o.writes().empty());
  EXPECT_TRUE(o.entries().empty());
}

TEST_F(Mutations, AppendIsAReadThenAWrite) {
  EXPECT_EQ(o.append_file(P("x"), B("!")).error().text(), "virtual path not found: x");
  ASSERT_TRUE(o.append_file(P("g"), B("!")).ok());
  EXPECT_EQ(op_texts(o), (std::vector<std::string>{"content_read", "modify_content"}));
  EXPECT_EQ(S(*o.read_file(P("g"))), "gee!");
  EXPECT_EQ(o.reads().at(P("g")).content, blake3_digest(B("gee")));
  // The read's before state was captured: the modification is by digest.
  EXPECT_EQ(std::get<effect::ModifyContent>(o.effects()[1].operation).before.content,
            ObservedContent(blake3_digest(B("gee"))));

  // A failed write keeps what the read recorded.
  tree.blobs->fail_writes(true);
  size_t before = o.effects().size();
  EXPECT_FALSE(o.append_file(P("g"), B("?")).ok());
  EXPECT_EQ(o.effects().size(), before + 1);
  EXPECT_EQ(op_texts(o).back(), "content_read");
}

TEST_F(Mutations, RemoveFile) {
  EXPECT_EQ(o.remove_file(P("x")).error().text(), "virtual path not found: x");
  EXPECT_EQ(o.remove_file(P("a")).error().text(), "virtual path is a directory: a");
  ASSERT_TRUE(o.remove_file(P("l")).ok());
  ASSERT_TRUE(o.remove_file(P("g")).ok());
  EXPECT_EQ(o.effects()[1].operation, EffectOperation(effect::Delete{P("g"), stored("g")}));
  EXPECT_EQ(keys(o.writes()), (std::vector<VPath>{P("g"), P("l")}));
  EXPECT_FALSE(o.lookup(P("g")));
}

TEST_F(Mutations, RemoveDir) {
  auto r = o.remove_dir(P("a"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "virtual directory is not empty: a");
  EXPECT_EQ(op_texts(o), (std::vector<std::string>{"directory_read"}));
  // Not empty is all the refusal found out: no listing, no stamp.
  EXPECT_EQ(o.reads().at(P("a")), (ReadDependency{NonEmptyDirectory{}, std::nullopt, std::nullopt}));
  EXPECT_TRUE(o.writes().empty());
  EXPECT_EQ(o.remove_dir(P("f")).error().text(), "virtual path f is not a directory (File)");
  EXPECT_EQ(o.remove_dir(P("q")).error().text(), "virtual path not found: q");

  ASSERT_TRUE(o.remove_dir(P("empty")).ok());
  EXPECT_TRUE(o.reads().at(P("empty")).listing.has_value());
  EXPECT_EQ(op_texts(o), (std::vector<std::string>{"directory_read", "directory_read", "delete"}));
  // Emptied by the run, then removable.
  ASSERT_TRUE(o.remove_file(P("e/x")).ok());
  ASSERT_TRUE(o.remove_dir(P("e")).ok());
  EXPECT_FALSE(o.lookup(P("e")));
}

TEST_F(Mutations, RemoveTreeDeletesChildrenFirst) {
  ASSERT_TRUE(o.remove_tree(P("a")).ok());
  std::vector<VPath> deleted;
  for (const auto& e : o.effects()) deleted.push_back(std::get<effect::Delete>(e.operation).path);
  EXPECT_EQ(deleted, (std::vector<VPath>{P("a/b/c"), P("a/b"), P("a")}));
  EXPECT_EQ(keys(o.writes()), (std::vector<VPath>{P("a"), P("a/b"), P("a/b/c")}));
  EXPECT_EQ(o.remove_tree(P("a")).error().text(), "virtual path not found: a");
  ASSERT_TRUE(o.remove_tree(P("g")).ok());
  EXPECT_EQ(o.effects().size(), 4u);
}

TEST_F(Mutations, RenameRefusals) {
  EXPECT_EQ(o.rename(P("a"), P("a/b")).error().text(), "rename subtrees overlap: a -> a/b");
  EXPECT_EQ(o.rename(P("a/b"), P("a")).error().text(), "rename subtrees overlap: a/b -> a");
  EXPECT_EQ(o.rename(P("d"), P("f")).error().text(), "rename type mismatch: d -> f");
  EXPECT_EQ(o.rename(P("f"), P("d")).error().text(), "rename type mismatch: f -> d");
  EXPECT_EQ(o.rename(P("d"), P("e")).error().text(), "virtual directory is not empty: e");
  EXPECT_EQ(o.rename(P("q"), P("r")).error().text(), "virtual path not found: q");
  EXPECT_EQ(o.rename(P("f"), P("q/r")).error().text(), "virtual path not found: q");
  EXPECT_TRUE(o.effects().empty());
  EXPECT_TRUE(o.writes().empty());
  EXPECT_TRUE(o.entries().empty());
  EXPECT_TRUE(o.rename(P("x"), P("x")).ok());
  EXPECT_TRUE(o.effects().empty());
}

TEST_F(Mutations, RenameMovesTheSubtree) {
  ASSERT_TRUE(o.remove_file(P("e/x")).ok());
  ASSERT_TRUE(o.rename(P("d"), P("e")).ok());
  NodeObservation moved = stored("d");
  EXPECT_EQ(o.effects().back().operation, EffectOperation(effect::Rename{P("d"), P("e"), moved, moved}));
  EXPECT_EQ(o.effects().size(), 2u);
  EXPECT_EQ(keys(o.writes()), (std::vector<VPath>{P("d"), P("d/f"), P("e"), P("e/f"), P("e/x")}));
  EXPECT_EQ(o.writes().at(P("e")).state, stored("e"));
  EXPECT_EQ(o.writes().at(P("e/f")).state, std::nullopt);
  EXPECT_FALSE(o.lookup(P("d")));
  EXPECT_FALSE(o.lookup(P("d/f")));
  EXPECT_FALSE(o.lookup(P("e/x")));
  auto moved_file = o.lookup(P("e/f"));
  ASSERT_TRUE(moved_file);
  EXPECT_EQ(moved_file->origin, P("d/f"));
  EXPECT_EQ(moved_file->node, base->get(P("d/f")));  // the same node object
  EXPECT_EQ(o.visible_children(P("e")), (std::vector<VPath>{P("e/f")}));
}

TEST_F(Mutations, RenameReplacesAFile) {
  ASSERT_TRUE(o.read_file(P("f")).ok());
  ASSERT_TRUE(o.rename(P("f"), P("g")).ok());
  EXPECT_EQ(S(*o.read_file(P("g"))), "file");
  EXPECT_EQ(keys(o.writes()), (std::vector<VPath>{P("f"), P("g")}));
  EXPECT_EQ(o.writes().at(P("g")).state, stored("g"));
  // The captured content moved with the node.
  const auto& r = std::get<effect::Rename>(o.effects()[1].operation);
  EXPECT_EQ(r.before.content, ObservedContent(blake3_digest(B("file"))));
  EXPECT_EQ(o.effects().size(), 3u);
}

// A failed mutation depends on every node it looked at (the parent of a
// new name included) as far as the failure tells: its absence or its kind
// in the base, or, for a directory found not empty, that it holds entries;
// never a stamp or a listing. It records no effect and no write
// precondition. A refusal that looked at no node depends on nothing.
TEST_F(Mutations, FailuresDependOnWhatTheyLookedAt) {
  struct Case {
    const char* name;
    std::function<Result<void, VfsError>(Overlay&)> op;
    const char* error;
    std::vector<const char*> reads;
    const char* not_empty = nullptr;  // the one read found not empty
  };
  const Case cases[] = {
      {"mkdir below a missing parent",
       [](Overlay& o) { return o.create_dir(P("m/b"), 0755); },
       "virtual path not found: m",
       {"m"}},
      {"mkdir below a file",
       [](Overlay& o) { return o.create_dir(P("f/b"), 0755); },
       "virtual path f is not a directory (File)",
       {"f"}},
      {"mkdir of a present path",
       [](Overlay& o) { return o.create_dir(P("a"), 0755); },
       "virtual path exists: a",
       {".", "a"}},
      {"write of a directory",
       [](Overlay& o) { return o.write_file(P("a"), B("x")); },
       "virtual path a is not a file (Directory)",
       {".", "a"}},
      {"write below a link",
       [](Overlay& o) { return o.write_file(P("l/x"), B("x")); },
       "virtual path l is not a directory (Symlink)",
       {"l"}},
      {"remove of a missing file",
       [](Overlay& o) { return o.remove_file(P("x")); },
       "virtual path not found: x",
       {"x"}},
      {"remove of a directory",
       [](Overlay& o) { return o.remove_file(P("a")); },
       "virtual path is a directory: a",
       {"a"}},
      {"rmdir of a file",
       [](Overlay& o) { return o.remove_dir(P("f")); },
       "virtual path f is not a directory (File)",
       {"f"}},
      {"rmdir of a missing path",
       [](Overlay& o) { return o.remove_dir(P("a/q")); },
       "virtual path not found: a/q",
       {"a/q"}},
      {"remove_tree of a missing path",
       [](Overlay& o) { return o.remove_tree(P("q")); },
       "virtual path not found: q",
       {"q"}},
      {"rename of a missing source",
       [](Overlay& o) { return o.rename(P("q"), P("d/r")); },
       "virtual path not found: q",
       {"d", "q"}},
      {"rename into a missing directory",
       [](Overlay& o) { return o.rename(P("f"), P("q/r")); },
       "virtual path not found: q",
       {"q"}},
      {"rename of a directory onto a file",
       [](Overlay& o) { return o.rename(P("d"), P("f")); },
       "rename type mismatch: d -> f",
       {".", "d", "f"}},
      {"rename onto a directory not empty",
       [](Overlay& o) { return o.rename(P("d"), P("e")); },
       "virtual directory is not empty: e",
       {".", "e"},
       "e"},
      {"rename into itself",
       [](Overlay& o) { return o.rename(P("a"), P("a/b")); },
       "rename subtrees overlap: a -> a/b",
       {}},
      {"mkdir of the root",
       [](Overlay& o) { return o.create_dir(VPath::root(), 0755); },
       "the virtual root cannot be mutated",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Overlay run{base};
    auto r = c.op(run);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_TRUE(run.effects().empty());
    EXPECT_TRUE(run.writes().empty());
    std::vector<VPath> paths;
    for (const auto& [path, dep] : run.reads()) {
      paths.push_back(path);
      NodePtr node = base->get(path);
      const MetadataDependency want = c.not_empty != nullptr && path == P(c.not_empty) ? NonEmptyDirectory{}
                                      : node                                           ? PresentAs{node->kind()}
                                                                                       : MetadataDependency(Absent{});
      EXPECT_EQ(dep.metadata, want) << path;
      EXPECT_EQ(dep.content, std::nullopt) << path;
      EXPECT_EQ(dep.listing, std::nullopt) << path;
    }
    std::vector<VPath> expected;
    for (const char* p : c.reads) expected.push_back(*p == '.' ? VPath::root() : P(p));
    EXPECT_EQ(paths, expected);
  }
}

// What a failure depends on is the base, not what the run made of it: a
// directory the run created stands as absent, a file it removed as the
// host's kind, so that an unchanged host still matches.
TEST_F(Mutations, FailuresOnNodesTheRunChangedDependOnTheBase) {
  ASSERT_TRUE(o.create_dir(P("n"), 0755).ok());
  EXPECT_EQ(o.write_file(P("n"), B("x")).error().text(), "virtual path n is not a file (Directory)");
  ASSERT_TRUE(o.remove_file(P("g")).ok());
  EXPECT_EQ(o.remove_file(P("g")).error().text(), "virtual path not found: g");
  ASSERT_TRUE(o.remove_tree(P("d")).ok());
  EXPECT_EQ(o.write_file(P("d/f"), B("x")).error().text(), "virtual path not found: d");
  EXPECT_EQ(o.reads().at(P("n")).metadata, MetadataDependency(Absent{}));
  EXPECT_EQ(o.reads().at(P("g")).metadata, MetadataDependency(PresentAs{NodeKind::File}));
  EXPECT_EQ(o.reads().at(P("d")).metadata, MetadataDependency(PresentAs{NodeKind::Directory}));
}

// A directory found not empty depends on its host entries only as far as
// they held it full: an entry the run put there holds it full whatever the
// host does, and once the run removed some, the rest decided, so the
// listing and the stamp are the dependency.
TEST_F(Mutations, ANotEmptyDirectoryDependsOnWhatHeldItFull) {
  Overlay added{base};
  ASSERT_TRUE(added.write_file(P("empty/n"), B("n")).ok());
  EXPECT_EQ(added.remove_dir(P("empty")).error().text(), "virtual directory is not empty: empty");
  EXPECT_EQ(added.reads().at(P("empty")), (ReadDependency{PresentAs{NodeKind::Directory}, std::nullopt, std::nullopt}));

  Overlay rewritten{base};
  ASSERT_TRUE(rewritten.write_file(P("e/x"), B("new")).ok());
  ASSERT_FALSE(rewritten.remove_dir(P("e")).ok());
  EXPECT_EQ(rewritten.reads().at(P("e")).metadata, MetadataDependency(PresentAs{NodeKind::Directory}));

  Overlay moved{base};
  ASSERT_TRUE(moved.rename(P("a/b"), P("empty/b")).ok());
  ASSERT_FALSE(moved.remove_dir(P("empty")).ok());
  EXPECT_EQ(moved.reads().at(P("empty")).metadata, MetadataDependency(PresentAs{NodeKind::Directory}));

  // A base entry gone and another one left: the one left decided.
  SnapshotPtr two = tree.build({"t/", "t/p=p", "t/q=q"});
  Overlay gone{two};
  ASSERT_TRUE(gone.remove_file(P("t/p")).ok());
  EXPECT_EQ(gone.remove_dir(P("t")).error().text(), "virtual directory is not empty: t");
  const ReadDependency& dep = gone.reads().at(P("t"));
  EXPECT_EQ(dep.metadata, MetadataDependency(two->get(P("t"))->observation()));
  EXPECT_TRUE(dep.listing.has_value());
}

// A new name depends on its parent being a directory, not on the parent's
// stamp, even when the run takes the change back and the diff holds nothing
// below that parent.
TEST_F(Mutations, AnUndoneChangeStillDependsOnItsParent) {
  ASSERT_TRUE(o.write_file(P("d/tmp"), B("x")).ok());
  ASSERT_TRUE(o.remove_file(P("d/tmp")).ok());
  ASSERT_TRUE(o.create_dir(P("a/b/t"), 0755).ok());
  ASSERT_TRUE(o.rename(P("a/b/t"), P("e/t")).ok());
  ASSERT_TRUE(o.remove_dir(P("e/t")).ok());
  EXPECT_TRUE(o.canonical_diff()->entries.empty());
  for (const char* parent : {"d", "a/b", "e"}) {
    EXPECT_EQ(o.reads().at(P(parent)), (ReadDependency{PresentAs{NodeKind::Directory}, std::nullopt, std::nullopt}))
        << parent;
  }
}

// With names of at most 5 bytes and paths of at most 10, as a host file
// system reports them; the base tree's own names all fit.
TEST_F(Mutations, NamesAndPathsTheHostCannotHoldAreRefused) {
  struct Case {
    const char* op;  // "write", "mkdir" or "rename"
    const char* path;
    const char* to;     // rename only
    const char* error;  // empty when the operation succeeds
  };
  const Case cases[] = {
      {"write", "abcde", "", ""},
      {"write", "abcdef", "", "virtual path too long for the host file system: abcdef"},
      {"mkdir", "abcdef", "", "virtual path too long for the host file system: abcdef"},
      {"write", "a/b/abcde", "", ""},
      {"write", "a/b/abcdef", "", "virtual path too long for the host file system: a/b/abcdef"},
      {"write", "empty/abcd", "", ""},
      // The whole path is refused before any name is looked at.
      {"write", "a/b/c/d/e/f", "", "virtual path too long for the host file system: a/b/c/d/e/f"},
      // A name is refused once the directory to hold it is found; a missing
      // or non-directory holder is reported as such, as the host does.
      {"mkdir", "abcdef/x", "", "virtual path too long for the host file system: abcdef/x"},
      {"write", "m/abcdef", "", "virtual path not found: m"},
      {"write", "f/abcdef", "", "virtual path f is not a directory (File)"},
      {"rename", "f", "abcdef", "virtual path too long for the host file system: abcdef"},
      {"rename", "f", "m/abcdef", "virtual path not found: m"},
      {"rename", "a", "e/a", ""},
      // The moved subtree's paths grow with the destination's.
      {"rename", "a", "empty/a", "virtual path too long for the host file system: empty/a/b/c"},
      {"rename", "a", "g/a", "virtual path g is not a directory (File)"},
  };
  for (const Case& c : cases) {
    Overlay limited(base, NameLimits{5, 10});
    const std::string_view op = c.op;
    Result<void, VfsError> r = op == "write"   ? limited.write_file(P(c.path), B("x"))
                               : op == "mkdir" ? limited.create_dir(P(c.path), 0755)
                                               : limited.rename(P(c.path), P(c.to));
    if (*c.error == '\0') {
      EXPECT_TRUE(r.ok()) << c.op << " " << c.path << ": " << r.error().text();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.op << " " << c.path;
    EXPECT_EQ(r.error().text(), c.error) << c.op << " " << c.path;
    EXPECT_TRUE(limited.effects().empty()) << c.op << " " << c.path;
    EXPECT_TRUE(limited.writes().empty()) << c.op << " " << c.path;
    EXPECT_TRUE(limited.entries().empty()) << c.op << " " << c.path;
  }
}

}  // namespace
}  // namespace jeq::vfs
