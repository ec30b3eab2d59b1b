// The tools that walk trees or rewrite files: glob, search, copy, patch.
#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "engine/bridge/walks.h"
#include "support/small_stack.h"

namespace jeq::engine::testing {
namespace {

using interp::TeskObject;

// Holds Python files at three depths plus a protected .env at the root, so a pattern shows both
// how deep it reaches and that the protected entry stays out of the results.
class GlobTest : public BridgeTest {
 protected:
  GlobTest() { tree().file("a.py", "").file("src/b.py", "").file("src/c/d.py", "").file(".env", ""); }

  // The matched paths, relative to the workspace, space-separated.
  std::string glob(const std::string& pattern, std::vector<interp::TeskPair> k = {}) {
    OsCallOutcome o = tool("jeq_glob", args(str(pattern)), std::move(k));
    const auto* v = o.as<OsCallOutcome::Value>();
    // A refusal is passed on as describe() words it, so one helper serves both matches and errors.
    if (v == nullptr) return describe(o);
    std::string out;
    // Cuts the 11 characters of "/workspace/" from each path.
    for (const TeskObject& p : v->value.items()) out += (out.empty() ? "" : " ") + p.text().substr(11);
    return out;
  }
};

TEST_F(GlobTest, Patterns) {
  const std::pair<std::string, std::string> cases[] = {
      {"*.py", "a.py"},
      {"**/*.py", "a.py src/b.py src/c/d.py"},
      {"src/**", "src src/b.py src/c src/c/d.py"},
      {"**", "a.py src src/b.py src/c src/c/d.py"},
      {"*", "a.py src"},
      {"./src/*.py", "src/b.py"},
      {"././src/*.py", "src/b.py"},
      {"src\\c\\*", "src/c/d.py"},
      {"src/", ""},
      {"\\a.py", ""},
      {".", ""},
      {"?.py", "a.py"},
      {"a?py", "a.py"},
      {"**/c/**", "src/c src/c/d.py"},
      {"**/**/d.py", "src/c/d.py"},
      {"s*/*", "src/b.py src/c"},
      {"SRC/*", ""},
      {".env", ""},
      {"[ab].py", ""},
  };
  for (const auto& [pattern, want] : cases) EXPECT_EQ(glob(pattern), want) << pattern;
}

TEST_F(GlobTest, Wildcards) {
  tree().file("w/ab", "").file("w/axxb", "").file("w/abc", "").file("w/ac", "").file("w/.hidden", "").file("w/é", "");
  // "*" may match nothing, as in ab, and the pattern must reach the end of the name, which rules
  // out abc.
  EXPECT_EQ(glob("w/a*b"), "w/ab w/axxb");
  EXPECT_EQ(glob("w/a?c"), "w/abc");
  // A leading dot does not hide a name from "*"; .env was missing above because it is protected,
  // not because of its dot.
  EXPECT_EQ(glob("w/*"), "w/.hidden w/ab w/abc w/ac w/axxb w/é");
  // "?" takes one character, not one byte: the accented name is two bytes long in UTF-8.
  EXPECT_EQ(glob("w/?"), "w/é");
}

TEST_F(GlobTest, RefusalsAndRoots) {
  EXPECT_EQ(glob(""), "raise ValueError: jeq_glob() pattern cannot be empty");
  // Backslashes are treated as separators before the check, so "a\..\b" is refused for its ".."
  // segment even though it would end up inside the root. The explicit length 2 keeps the NUL in
  // the last pattern.
  for (const std::string& p : {std::string("a\\..\\b"), std::string("/a"), std::string("../a"), std::string("x\0", 2)})
    EXPECT_EQ(glob(p), "raise ValueError: jeq_glob() pattern must be relative and remain inside its root") << p;
  // One byte over the limit, and reported as a limit rather than an exception.
  EXPECT_EQ(glob(std::string(16385, 'a')), "limit path bytes limit exceeded: 16385 > 16384");
  EXPECT_EQ(glob("*", kwargs(kw("path", str("/workspace/a.py")))),
            "raise NotADirectoryError: [Errno 20] Not a directory: 'a.py'");
  // With max_results 0 the root is still checked, but the message repeats the path as the script
  // wrote it, where the call above gives the name relative to the workspace.
  EXPECT_EQ(glob("*", kwargs(kw("path", str("/workspace/a.py")), kw("max_results", integer(0)))),
            "raise NotADirectoryError: [Errno 20] Not a directory: '/workspace/a.py'");
  // A valid root with room for no results gives an empty list, not an error.
  EXPECT_EQ(glob("*", kwargs(kw("path", str("/workspace/src")), kw("max_results", integer(0)))), "");
  EXPECT_EQ(glob("*", kwargs(kw("path", str("nope")))),
            "raise FileNotFoundError: [Errno 2] No such file or directory: 'nope'");
  // Naming a protected file as the root is denied, whereas a walk that merely comes across one
  // leaves it out.
  EXPECT_EQ(glob("*", kwargs(kw("path", str("/workspace/.env")))), "denied .env **/.env Metadata");
  EXPECT_EQ(glob("*", kwargs(kw("path", str(std::string("s\0", 2))))),
            "raise ValueError: scandir: embedded null character in path");
  // Below a root, candidates are relative to it.
  EXPECT_EQ(glob("*.py", kwargs(kw("path", TeskObject::path("/workspace/src")))), "src/b.py");
  // The walk yields a.py, src and then src/b.py, so a limit of 2 keeps the first two without
  // raising an error.
  EXPECT_EQ(glob("**", kwargs(kw("max_results", integer(2)))), "a.py src");
}

TEST_F(GlobTest, WalkSkipsProtectedEntriesAndLinksAndChargesEveryListing) {
  tree().file("k/secrets/x", "").file("k/y", "").link("k/l", "src").file(".git/HEAD", "");
  EXPECT_EQ(glob("**", kwargs(kw("path", str("k")))), "k/l k/y");
  // Listed: the root k (3 children); secrets is never visited, l never followed.
  EXPECT_EQ(usage_.directory_entries, 3u);
  // Version-control metadata is visible to glob. This call is charged for its listings too, so the
  // limit below is worked out from the usage after it.
  EXPECT_EQ(glob(".git/*"), ".git/HEAD");
  EngineBudget b = config_.budget;
  // Leaves room for exactly five more entries, the size of the root's listing.
  b.max_directory_entries = usage_.directory_entries + 5;
  set_budget(b);
  // The workspace root lists 5 visible entries (".env" is hidden but counted).
  const uint64_t before = usage_.directory_entries;
  // The root's five entries fit; the next listing brings the count to before + 6 and fails. The
  // walk therefore goes below the root even for a pattern of one segment.
  EXPECT_EQ(glob("nothing"), "limit directory entries limit exceeded: " + std::to_string(before + 6) + " > " +
                                 std::to_string(before + 5));
  EXPECT_EQ(usage_.directory_entries, before + 5);  // the root's listing stays charged
}

// Each file brings in one difficulty: t.txt has multi-byte letters, a CRLF line end and a repeated
// word; s.txt spells one word with "ss" and with sharp s; bad.bin ends in a byte that is not valid
// UTF-8; .env is protected; cr.txt has carriage returns with no newline after them.
class SearchTest : public BridgeTest {
 protected:
  SearchTest() {
    tree()
        .file("t.txt", "h\xc3\xa9llo w\xc3\xb6rld\r\nbye w\xc3\xb6rld w\xc3\xb6rld\n")
        .file("u/s.txt",
              "Strasse\nstra\xc3\x9f"
              "e\n")
        .file("u/bad.bin", "w\xc3\xb6rld \xff")
        .file("u/.env", "w\xc3\xb6rld")
        .file("v/cr.txt", "a\rb\r\nab\r");
  }

  // Writes each hit as (path, line, column, text) with the path relative to the workspace; other
  // outcomes go through describe().
  std::string search(const std::string& query, std::vector<interp::TeskPair> k = {}) {
    OsCallOutcome o = tool("jeq_search", args(str(query)), std::move(k));
    const auto* v = o.as<OsCallOutcome::Value>();
    if (v == nullptr) return describe(o);
    std::string out;
    for (const TeskObject& hit : v->value.items()) {
      // The pairs are read by position, so this relies on the order path, line, column, text. The
      // rendered hit in the first test below pins the keys in that order.
      const auto& p = hit.pairs();
      out += "(" + p[0].value.text().substr(11) + ", " + std::to_string(p[1].value.as_int()) + ", " +
             std::to_string(p[2].value.as_int()) + ", " + p[3].value.text() + ")";
    }
    return out;
  }
};

TEST_F(SearchTest, HitsByLineWithCodePointColumns) {
  EXPECT_EQ(search("w\xc3\xb6rld", kwargs(kw("path", str("t.txt")))),
            "(t.txt, 1, 7, h\xc3\xa9llo w\xc3\xb6rld)(t.txt, 2, 5, bye w\xc3\xb6rld w\xc3\xb6rld)");
  OsCallOutcome full = tool("jeq_search", args(str("bye")), kwargs(kw("path", str("t.txt"))));
  const TeskObject& hit = full.as<OsCallOutcome::Value>()->value.items()[0];
  EXPECT_EQ(interp::testing::render_tesk(hit),
            "{'path': PosixPath('/workspace/t.txt'), 'line': 2, 'column': 1, 'text': 'bye w\xc3\xb6rld w\xc3\xb6rld'}");
  // Over the whole tree, in walk order; the protected file and the one that
  // is not UTF-8 are passed over.
  EXPECT_EQ(search("w\xc3\xb6rld"),
            "(t.txt, 1, 7, h\xc3\xa9llo w\xc3\xb6rld)(t.txt, 2, 5, bye w\xc3\xb6rld w\xc3\xb6rld)");
  EXPECT_EQ(search("w\xc3\xb6rld", kwargs(kw("max_results", integer(1)))), "(t.txt, 1, 7, h\xc3\xa9llo w\xc3\xb6rld)");
  EXPECT_EQ(search("w\xc3\xb6rld", kwargs(kw("max_results", integer(0)))), "");
  // A lone carriage return does not end a line, so "a\rb" is one line with b in column 3. The
  // return that belongs to CRLF is cut from the text, while the one at the end of the file, with
  // no newline after it, is kept.
  EXPECT_EQ(search("b", kwargs(kw("path", str("v")))), "(v/cr.txt, 1, 3, a\rb)(v/cr.txt, 2, 2, ab\r)");
  EXPECT_EQ(search("b\r", kwargs(kw("path", str("v")))), "(v/cr.txt, 2, 2, ab\r)");
  EXPECT_EQ(search("o\nb"), "");
  EXPECT_EQ(search(""), "raise ValueError: jeq_search() query cannot be empty");
}

TEST_F(SearchTest, CaseInsensitiveFoldsBothSides) {
  // Ignoring case does not equate "ss" with sharp s, so the second line of s.txt is not a hit.
  EXPECT_EQ(search("STRASSE", kwargs(kw("case_sensitive", boolean(false)))), "(u/s.txt, 1, 1, Strasse)");
  // Case is ignored beyond ASCII: the capital O with dots in the query finds the small one.
  EXPECT_EQ(search("W\xc3\x96RLD", kwargs(kw("case_sensitive", boolean(false)), kw("path", str("t.txt")))),
            "(t.txt, 1, 7, h\xc3\xa9llo w\xc3\xb6rld)(t.txt, 2, 5, bye w\xc3\xb6rld w\xc3\xb6rld)");
  // A character whose lower case is longer moves the folded offsets.
  tree().file("i.txt", "\xc4\xb0\xc4\xb0x");  // two capital I with dot above, then x
  // The searches above used an overlay from before i.txt was added, so it has to be dropped.
  overlay_.reset();
  EXPECT_EQ(search("X", kwargs(kw("case_sensitive", boolean(false)), kw("path", str("i.txt")))),
            "(i.txt, 1, 3, \xc4\xb0\xc4\xb0x)");
}

TEST_F(SearchTest, ChargesReadsAndDenials) {
  const uint64_t before = usage_.read_bytes;
  // bad.bin yields no hits but is charged in full, since its bytes must be read to find out that
  // they are not UTF-8.
  EXPECT_EQ(search("nothing", kwargs(kw("path", str("u")))), "");
  EXPECT_EQ(usage_.read_bytes, before + 8 + 16);  // bad.bin and s.txt; .env is never read
  EXPECT_EQ(search("x", kwargs(kw("path", str("u/.env")))), "denied u/.env **/.env Metadata");
  EXPECT_EQ(search("x", kwargs(kw("path", str("missing")))),
            "raise FileNotFoundError: [Errno 2] No such file or directory: 'missing'");
  EngineBudget b = config_.budget;
  // 9 lies between the sizes of the two readable files: bad.bin with 8 bytes passes and s.txt with
  // 16 stops the search. The limit applies to one read, not to their sum.
  b.max_io_call_bytes = 9;
  set_budget(b);
  EXPECT_EQ(search("x", kwargs(kw("path", str("u")))), "limit read call bytes limit exceeded: 16 > 9");
}

// The tree s has files at two depths and an empty directory with mode 0700, and f has mode 0600.
// These unusual modes let the tests tell a copied mode from a default one.
class CopyTest : public BridgeTest {
 protected:
  CopyTest() { tree().file("s/a/x", "X").file("s/b", "B").file("s/c/y", "Y").dir("s/e", 0700).file("f", "F", 0600); }

  std::string copy(const std::string& from, const std::string& to, std::vector<interp::TeskPair> k = {}) {
    return describe(tool("jeq_copy", args(str(from), str(to)), std::move(k)));
  }
  // The paths created since effect number `from`, in order.
  std::string created(size_t from) {
    std::string out;
    const auto& effects = overlay().effects();
    for (size_t i = from; i < effects.size(); ++i)
      if (const auto* c = std::get_if<vfs::effect::Create>(&effects[i].operation))
        out += (out.empty() ? "" : " ") + c->path.text();
    return out;
  }
};

TEST_F(CopyTest, TreesArePlannedThenAppliedByDepth) {
  const size_t start = effect_count();
  EXPECT_EQ(copy("s", "d", kwargs(kw("recursive", boolean(true)))), "value PosixPath('/workspace/d')");
  // Shallower paths come first, so every directory exists before anything is put into it. Within a
  // depth the order is not by name: d/c/y precedes d/a/x.
  EXPECT_EQ(created(start), "d d/a d/b d/c d/e d/c/y d/a/x");
  EXPECT_EQ(content("d/a/x"), "X");
  // A copied directory keeps the mode of its source, unlike a copied file.
  EXPECT_EQ(overlay().stat(vfs::testing::P("d/e"))->mode, 0700u);
  // Three files of one byte each; the directories add nothing to either count.
  EXPECT_EQ(usage_.read_bytes, 3u);
  EXPECT_EQ(usage_.write_bytes, 3u);
  EXPECT_EQ(copy("s", "d", kwargs(kw("recursive", boolean(true)))),
            "raise FileExistsError: [Errno 17] File exists: 'd'");
  // For a tree, overwrite does not lift the refusal above; it gets an error of its own.
  EXPECT_EQ(copy("s", "d", kwargs(kw("recursive", boolean(true)), kw("overwrite", boolean(true)))),
            "raise ValueError: jeq_copy() cannot merge or overwrite a directory tree");
  EXPECT_EQ(copy("s", "t"), "raise ValueError: jeq_copy() source is a directory; pass recursive=True");
}

TEST_F(CopyTest, RefusalsLeaveNoNewNode) {
  tree().link("s/l", "b").file("p/.env", "K");
  const size_t start = effect_count();
  // The link is met while the copy is still being planned, so not even the directory d is created;
  // the created() check further down relies on this.
  EXPECT_EQ(copy("s", "d", kwargs(kw("recursive", boolean(true)))),
            "raise ValueError: jeq_copy() does not copy symbolic link \"s/l\"");
  EXPECT_EQ(copy("p", "q", kwargs(kw("recursive", boolean(true)))), "denied p/.env **/.env Metadata");
  EXPECT_EQ(copy("s/l", "m"), "raise ValueError: jeq_copy() does not copy symbolic links");
  // A path below the source, the source itself and its absolute spelling are all refused, so the
  // comparison works on resolved paths and not on the text passed in.
  for (const char* into : {"s/a/z", "s", "/workspace/s"})
    EXPECT_EQ(copy("s", into, kwargs(kw("recursive", boolean(true)))),
              "raise ValueError: jeq_copy() destination cannot be inside its source");
  // With the workspace root as the source, z necessarily lies inside it.
  EXPECT_EQ(copy(".", "z", kwargs(kw("recursive", boolean(true)))),
            "raise ValueError: jeq_copy() destination cannot be inside its source");
  EXPECT_EQ(copy("f", "/workspace"), "raise PermissionError: [Errno 13] Permission denied: '/workspace'");
  EXPECT_EQ(copy("f", "no/where"), "raise FileNotFoundError: [Errno 2] No such file or directory: 'no/where'");
  // The parent f is a file, so the error differs from the missing parent in the line above.
  EXPECT_EQ(copy("s/b", "f/x"), "raise NotADirectoryError: [Errno 20] Not a directory: 'f/x'");
  EXPECT_EQ(copy("f", ".env"), "denied .env **/.env Create");
  EXPECT_EQ(copy("nope", "n"), "raise FileNotFoundError: [Errno 2] No such file or directory: 'nope'");
  EXPECT_EQ(copy("f", std::string("n\0", 2)), "raise ValueError: rename: embedded null character in dst");
  EXPECT_EQ(created(start), "");
  EngineBudget b = config_.budget;
  // Less than the tree's three bytes, yet the copy below still reports the link: planning fails
  // before any write is charged.
  b.max_write_bytes = 2;
  set_budget(b);
  EXPECT_EQ(copy("s", "d", kwargs(kw("recursive", boolean(true)))),
            "raise ValueError: jeq_copy() does not copy symbolic link \"s/l\"");
  EXPECT_EQ(created(start), "");
}

TEST_F(CopyTest, Files) {
  EXPECT_EQ(copy("f", "g"), "value PosixPath('/workspace/g')");
  EXPECT_EQ(content("g"), "F");
  EXPECT_EQ(overlay().stat(vfs::testing::P("g"))->mode, 0644u);  // the source's mode is not copied
  EXPECT_EQ(copy("s/b", "g"), "raise FileExistsError: [Errno 17] File exists: 'g'");
  EXPECT_EQ(copy("s/b", "g", kwargs(kw("overwrite", boolean(true)))), "value PosixPath('/workspace/g')");
  EXPECT_EQ(content("g"), "B");
  // Overwriting lets a file replace a file, but not a directory.
  EXPECT_EQ(copy("f", "s", kwargs(kw("overwrite", boolean(true)))),
            "raise IsADirectoryError: [Errno 21] Is a directory: 's'");
  // The two successful copies moved one byte each; the refused ones were charged nothing.
  EXPECT_EQ(usage_.read_bytes, 2u);
  EXPECT_EQ(usage_.write_bytes, 2u);
  EngineBudget b = config_.budget;
  b.max_write_bytes = 2;
  set_budget(b);
  // Two bytes are already written, so one more makes 3 > 2.
  EXPECT_EQ(copy("f", "h"), "limit write bytes limit exceeded: 3 > 2");
  EXPECT_FALSE(exists("h"));
  // The read had been charged by the time the write limit was hit, and it is not given back.
  EXPECT_EQ(usage_.read_bytes, 3u);
}

// "aaa" lets matches overlap, and m.txt repeats a word three times to test the count.
class PatchTest : public BridgeTest {
 protected:
  PatchTest() { tree().file("rel/p.txt", "aaa").file("m.txt", "one two one two one"); }
  std::string patch(std::vector<TeskObject> a, std::vector<interp::TeskPair> k = {}) {
    return describe(tool("jeq_patch", std::move(a), std::move(k)));
  }
};

TEST_F(PatchTest, ReplacesNonOverlappingOccurrences) {
  // After "aa" is replaced at offset 0 the search goes on at offset 2, where a single "a" is left.
  // So one replacement is made and returned, although count allows two.
  EXPECT_EQ(patch(args(str("rel/p.txt"), str("aa"), str("X")), kwargs(kw("count", integer(2)))), "value 1");
  EXPECT_EQ(content("rel/p.txt"), "Xa");
  EXPECT_EQ(patch(args(str("m.txt"), str("one"), str("1"))), "value 1");
  EXPECT_EQ(content("m.txt"), "1 two one two one");
  // An empty new text deletes the matches, and a count above the number of matches is no error:
  // the two that remain are removed.
  EXPECT_EQ(patch(args(str("/workspace/m.txt"), str("one"), str("")), kwargs(kw("count", integer(10)))), "value 2");
  EXPECT_EQ(content("m.txt"), "1 two  two ");
  // Each patch reads and writes the whole file, so the charges are full sizes: 3, 19 and 17 bytes
  // in, 2, 17 and 11 bytes out.
  EXPECT_EQ(usage_.read_bytes, 3u + 19 + 17);
  EXPECT_EQ(usage_.write_bytes, 2u + 17 + 11);
}

TEST_F(PatchTest, Refusals) {
  // Zero passes the argument check and is refused by the tool itself; -1, further down, is already
  // stopped by the argument check with a different message.
  EXPECT_EQ(patch(args(str("rel/p.txt"), str("aa"), str("X")), kwargs(kw("count", integer(0)))),
            "raise ValueError: jeq_patch() count must be positive");
  EXPECT_EQ(patch(args(str("rel/p.txt"), str(""), str("X"))), "raise ValueError: jeq_patch() old text cannot be empty");
  EXPECT_EQ(patch(args(str("rel/p.txt"), str("zz"), str("X"))),
            "raise ValueError: jeq_patch() could not find the requested text in \"rel/p.txt\"");
  // The backslash is accepted as a separator, since the file is found and only the text is
  // missing. The message quotes the path as the script wrote it, with the backslash escaped.
  EXPECT_EQ(patch(args(str("rel\\p.txt"), str("zz"), str("X"))),
            "raise ValueError: jeq_patch() could not find the requested text in \"rel\\\\p.txt\"");
  EXPECT_EQ(patch(args(str("nope"), str("a"), str("b"))),
            "raise FileNotFoundError: [Errno 2] No such file or directory: 'nope'");
  EXPECT_EQ(patch(args(str("rel/p.txt"), str("a"), str("b")), kwargs(kw("count", integer(-1)))),
            "raise ValueError: jeq_patch() argument \"count\" must be a non-negative integer");
  EXPECT_EQ(content("rel/p.txt"), "aaa");
}

// Builds a chain of `depth` nested directories "c/c/.../c" with a file at
// the bottom, straight into a snapshot.
vfs::SnapshotPtr chain_snapshot(size_t depth, const std::shared_ptr<vfs::testing::MemoryBlobs>& blobs) {
  vfs::SnapshotBuilder builder(blobs, vfs::testing::dir_stamp(1));
  std::string path;
  // Grows the path one level at a time, so each parent is inserted before its child.
  for (size_t i = 0; i < depth; ++i) {
    path += i == 0 ? "c" : "/c";
    EXPECT_TRUE(builder.insert(vfs::testing::P(path), vfs::SnapshotNode::new_created_directory(0755)).ok());
  }
  // The content is stored first because the file node refers to it by digest; the size 1 passed
  // below is the length of "x".
  auto digest = blobs->write(as_bytes("x"));
  EXPECT_TRUE(
      builder.insert(vfs::testing::P(path + "/f.py"), vfs::SnapshotNode::new_stored_file(*digest, 1, 0644)).ok());
  return std::move(builder).finish().value();
}

TEST(ToolDepth, DeepChainsAreWalkedWithoutRecursion) {
  jeq::testing::run_on_small_stack([] {
    // Deep enough that one native frame per level would overflow the stack;
    // each entry's path is as long as its depth, so the cost of the walk
    // (protected-path questions, overlay maps) grows with the square of it.
    constexpr size_t kDepth = 2000;
    auto blobs = std::make_shared<vfs::testing::MemoryBlobs>();
    EngineConfig config = EngineConfig::make("/workspace");
    {
      // The inner scope ends this overlay before the next one is built, so its teardown also
      // happens on the small stack.
      vfs::Overlay overlay(chain_snapshot(kDepth, blobs));
      ExecutionUsage usage(config.budget);
      OsCallOutcome o = dispatch_tool_call("jeq_glob", args(str("**/*.py")), {}, overlay, config, usage);
      ASSERT_TRUE(o.is_value()) << describe(o);
      ASSERT_EQ(o.as<OsCallOutcome::Value>()->value.items().size(), 1u);
      // The root and each of the 2000 directories list one child, which makes 2001 entries.
      EXPECT_EQ(usage.directory_entries, kDepth + 1);
    }
    // Starts again from a fresh chain, so the removal has the full depth to walk.
    vfs::Overlay overlay(chain_snapshot(kDepth, blobs));
    ExecutionUsage usage(config.budget);
    OsCallOutcome o = dispatch_tool_call("jeq_remove", args(str("c")), kwargs(kw("recursive", boolean(true))), overlay,
                                         config, usage);
    EXPECT_EQ(describe(o), "value None");
    EXPECT_FALSE(overlay.lookup(vfs::testing::P("c")).has_value());
  });
}

}  // namespace
}  // namespace jeq::engine::testing
