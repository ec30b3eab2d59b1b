/*
 * Fixes the rules for virtual paths: how text is normalised or refused, and how joining, finding a
 * parent, moving and comparing build on that. A VPath is relative to the workspace root, which is
 * written ".", and has no empty, "." or ".." components otherwise. Several cases show that a
 * result is checked again after a join or a rebase, since a component that is fine deeper down can
 * be refused at the front.
 */
#include "vfs/path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace jeq::vfs {
namespace {

// Folds both outcomes into one string, so accepted and refused inputs can share a table.
std::string parsed(std::string_view text) {
  auto r = VPath::parse(text);
  return r ? r->text() : std::string("error: ") + std::string(vpath_error_text(r.error()));
}

// For inputs known to parse; refusals are tested through parsed() or the result's error().
VPath P(std::string_view text) { return VPath::parse(text).value(); }

struct ParseCase {
  std::string input;
  std::string expected;  // normalised text, or "error: <display text>"
};

TEST(VPathParse, NormalisesOrRefuses) {
  using namespace std::string_literals;
  const std::vector<ParseCase> cases = {
      {"a", "a"},
      {"a/b/c", "a/b/c"},
      {"a\\b", "a/b"},
      {"a//b/", "a/b"},
      {"./a/../b", "b"},
      {"a/..", "."},
      {"./", "."},
      {".", "."},
      {"a/./b", "a/b"},
      {"a\\.\\b/c", "a/b/c"},
      {"..a/b..", "..a/b.."},
      {"./C:/x", "C:/x"},
      {"C:x/y", "C:x/y"},
      {"x/C:", "x/C:"},
      {"", "error: virtual path must not be empty"},
      {"/a", "error: virtual path must be relative"},
      {"\\a", "error: virtual path must be relative"},
      {"a\0b"s, "error: virtual path contains a NUL byte"},
      {"/a\0"s, "error: virtual path contains a NUL byte"},
      {"..", "error: virtual path escapes the workspace root"},
      {"a/../../b", "error: virtual path escapes the workspace root"},
      {"C:", "error: virtual path contains an absolute platform prefix"},
      {"c:/x", "error: virtual path contains an absolute platform prefix"},
      {"c:\\x", "error: virtual path contains an absolute platform prefix"},
      {"1:/x", "1:/x"},
  };
  // Some rows fix precedence. "/a\0" is both absolute and holds a NUL, and the NUL is reported.
  // "C:/x" is refused but "./C:/x" gives "C:/x", so the prefix test looks at the raw input's
  // start. "C:x/y" and "1:/x" pass, as only a lone letter with a colon counts as a prefix.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.input), c.expected) << "input: " << c.input;
}

// The numbers are part of the contract, so a new error must not shift the existing ones.
TEST(VPathParse, ErrorCodesAreStable) {
  EXPECT_EQ(static_cast<int>(VPathError::Empty), 0);
  EXPECT_EQ(static_cast<int>(VPathError::Absolute), 1);
  EXPECT_EQ(static_cast<int>(VPathError::EscapesRoot), 2);
  EXPECT_EQ(static_cast<int>(VPathError::NulByte), 3);
  EXPECT_EQ(static_cast<int>(VPathError::PlatformPrefix), 4);
}

TEST(VPathJoin, ChildGoesThroughTheParser) {
  // Under a, the extra slash collapses: "a" and "/x" give "a/x". Under the root there is nothing
  // in front, so the child is judged alone and "/x" is absolute, "" is empty and "C:/x" has a
  // platform prefix.
  EXPECT_EQ(VPath::join(P("a"), "/x")->text(), "a/x");
  EXPECT_EQ(VPath::join(P("."), "/x").error(), VPathError::Absolute);
  EXPECT_EQ(VPath::join(P("a"), "")->text(), "a");
  EXPECT_EQ(VPath::join(P("."), "").error(), VPathError::Empty);
  EXPECT_EQ(VPath::join(P("a"), "..")->text(), ".");
  EXPECT_EQ(VPath::join(P("a"), "../..").error(), VPathError::EscapesRoot);
  EXPECT_EQ(VPath::join(P("a/b"), "c\\d")->text(), "a/b/c/d");
  EXPECT_EQ(VPath::join(P("."), "C:/x").error(), VPathError::PlatformPrefix);
  EXPECT_EQ(VPath::join(P("a"), "C:/x")->text(), "a/C:/x");
}

TEST(VPathParent, WalksUpToRoot) {
  EXPECT_EQ(P("a/b/c").parent()->text(), "a/b");
  EXPECT_EQ(P("a").parent()->text(), ".");
  EXPECT_FALSE(P(".").parent().has_value());
}

TEST(VPathRebase, MovesSubtrees) {
  // Rebase has three outcomes: nothing when the path lies outside from, an error when the new text
  // is refused, or the moved path.
  auto rebased = [](std::string_view path, std::string_view from, std::string_view to) -> std::string {
    auto r = P(path).rebase(P(from), P(to));
    if (!r) return "none";
    if (!*r) return "error: " + std::string(vpath_error_text(r->error()));
    return (*r)->text();
  };
  EXPECT_EQ(rebased("a/b/c", "a/b", "x"), "x/c");
  EXPECT_EQ(rebased("a/b", "a/b", "x"), "x");
  EXPECT_EQ(rebased("a/bc", "a/b", "x"), "none");
  EXPECT_EQ(rebased("a", "a/b", "x"), "none");
  EXPECT_EQ(rebased("a", ".", "x"), "x/a");
  EXPECT_EQ(rebased(".", ".", "x"), "x");
  EXPECT_EQ(rebased("a/b", "a", "."), "b");
  // Dropping "a" brings "C:" to the front, where it is refused.
  EXPECT_EQ(rebased("a/C:/x", "a", "."), "error: virtual path contains an absolute platform prefix");
}

TEST(VPathIsWithin, TestsPrefixesAtComponentBoundaries) {
  EXPECT_TRUE(P("a/b").is_within(P("a")));
  EXPECT_TRUE(P("a").is_within(P("a")));
  EXPECT_FALSE(P("ab").is_within(P("a")));
  EXPECT_FALSE(P("a").is_within(P("a/b")));
  EXPECT_TRUE(P("a").is_within(P(".")));
  EXPECT_TRUE(P(".").is_within(P(".")));
  EXPECT_FALSE(P(".").is_within(P("a")));
}

TEST(VPathOrder, IsUnsignedByteOrderOfTheText) {
  // '-', '.', '/' and '0' are neighbours in byte order, so "a-b" and "a.b" fall between "a" and
  // "a/b". The \xc3 byte must sort after 'z'; a signed comparison would put it first.
  std::vector<VPath> paths = {P("a0"), P("a/b"), P("a.b"), P("a-b"), P("a"), P("\xc3\xa9"), P("z")};
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> texts;
  for (const auto& p : paths) texts.push_back(p.text());
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "a-b", "a.b", "a/b", "a0", "z", "\xc3\xa9"}));
}

}  // namespace
}  // namespace jeq::vfs
