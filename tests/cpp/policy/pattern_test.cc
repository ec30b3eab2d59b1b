/*
 * Checks the glob patterns that name protected paths, from compiling the text to matching whole
 * paths. A text compiles either to a list of segments plus a form, basename or anchored, or to the
 * first error found. Matching then works on two levels: stars inside one component, and ** across
 * components. Further cases bound the work on hostile input, and the last test requires the
 * matcher for split paths to agree with the one that walks the text.
 */
#include "policy/pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "policy/access.h"

namespace jeq::policy {
namespace {

// Puts each segment in brackets and adds the form, or names the error, so that one string
// comparison covers the whole result of a compile.
std::string compiled(std::string_view text) {
  auto r = ProtectedPattern::compile(text, kAllAccess);
  if (!r) return std::string("error: ") + std::string(policy_error_name(r.error()));
  std::string out;
  for (const auto& s : r->segments()) out += "[" + s + "]";
  return out + (r->basename() ? " basename" : " anchored");
}

TEST(PatternCompile, SegmentsFlagsAndErrors) {
  // A std::string, so that the literal with an embedded NUL keeps all three bytes; built from a
  // plain literal it would end at the NUL and compile as "a".
  struct Case {
    std::string text;
    std::string expected;
  };
  using namespace std::string_literals;
  // Empty and "." segments are dropped before the form is chosen, so "a/" and "./a" are single
  // names. A pattern is basename when its last segment is not ** and nothing but ** stands before
  // it; otherwise it is anchored.
  const std::vector<Case> cases = {
      {"a//b/./c", "[a][b][c] anchored"},
      {".env", "[.env] basename"},
      {"*.pem", "[*.pem] basename"},
      {"**/*.pem", "[**][*.pem] basename"},
      {"**/**/x", "[**][**][x] basename"},
      {"**/secrets/**", "[**][secrets][**] anchored"},
      {".git/**", "[.git][**] anchored"},
      {"a/**/b", "[a][**][b] anchored"},
      {"**", "[**] anchored"},
      {"a/", "[a] basename"},
      {"./a", "[a] basename"},
      {"***", "error: InvalidGlobstar"},
      {"", "error: Empty"},
      {"./", "error: Empty"},
      {".//.", "error: Empty"},
      {"/etc", "error: Absolute"},
      {"a\\b", "error: Backslash"},
      {"a\0b"s, "error: NulByte"},
      {"a/../b", "error: ParentComponent"},
      {"..", "error: ParentComponent"},
      {"a**", "error: InvalidGlobstar"},
      {"**a/b", "error: InvalidGlobstar"},
      {"file?.txt", "error: UnsupportedMetacharacter"},
      {"[ab]", "error: UnsupportedMetacharacter"},
      {"a]", "error: UnsupportedMetacharacter"},
  };
  for (const auto& c : cases) EXPECT_EQ(compiled(c.text), c.expected) << "pattern \"" << c.text << "\"";
}

// The checks run in a fixed order, so a text with several faults reports the
// first one.
TEST(PatternCompile, FirstFailingCheckWins) {
  using namespace std::string_literals;
  // Each of the first four texts has two faults that are neighbours in the order: Absolute,
  // Backslash, NulByte, UnsupportedMetacharacter, then the segment errors.
  EXPECT_EQ(compiled("/a\\b"), "error: Absolute");
  EXPECT_EQ(compiled("a\\b\0"s), "error: Backslash");
  EXPECT_EQ(compiled("a\0?"s), "error: NulByte");
  // The search for metacharacters covers the whole text before any segment is judged, so it wins
  // although ".." comes earlier.
  EXPECT_EQ(compiled("../a?"), "error: UnsupportedMetacharacter");
  // These last two errors are found segment by segment, so here the position decides: the same two
  // faults in the other order report InvalidGlobstar.
  EXPECT_EQ(compiled("../a**"), "error: ParentComponent");
  EXPECT_EQ(compiled("a**/.."), "error: InvalidGlobstar");
}

TEST(PatternCompile, KeepsTextAndMask) {
  auto p = ProtectedPattern::compile("a//b/./c", 0x1234).value();
  // The text is kept as written, with its double slash and dot, although the segments are not.
  EXPECT_EQ(p.text(), "a//b/./c");
  EXPECT_EQ(p.access(), 0x1234);
}

TEST(ComponentMatch, StarsWithinOneComponent) {
  struct Case {
    std::string_view segment, component;
    bool expected;
  };
  // A star may take nothing, and must be able to give way: for "a*b*c" on "aXbYbZc" the first star
  // takes X and the second YbZ, skipping a b that also fits.
  const std::vector<Case> cases = {
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"*", "", true},
      {"*", "anything", true},
      {"", "", true},
      {"", "a", false},
      {"*.pem", "server.pem", true},
      {"*.pem", ".pem", true},
      {"*.pem", "server.pem.bak", false},
      {".env.*", ".env.", true},
      {".env.*", ".env", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*a*a*b", "aaaaab", true},
      {"*a*a*b", "aaaaaa", false},
      {"**", "x", true},  // inside a component two stars are just two stars
      {"*_credentials.json", "aws_credentials.json", true},
      {"*_credentials.json", "credentials.json", false},
      {"A*", "a", false},  // bytes compare exactly
  };
  for (const auto& c : cases)
    EXPECT_EQ(match_component(c.segment, c.component), c.expected)
        << "segment \"" << c.segment << "\" component \"" << c.component << "\"";
}

TEST(PatternMatch, AnchoredAndBasenameForms) {
  struct Case {
    std::string_view pattern, path;
    bool expected;
  };
  const std::vector<Case> cases = {
      {".git/**", ".git", true},
      {".git/**", ".git/config", true},
      {".git/**", ".git/refs/heads/main", true},
      {".git/**", "vendor/.git/config", false},
      {".git/**", ".gitignore", false},
      {".git", "vendor/.git", true},
      {".git", ".", false},
      {"*", ".", false},  // the root has no last component
      {"**/*", ".", false},
      {"*", "a/b", true},
      {"**/secrets/**", "secrets", true},
      {"**/secrets/**", "secrets/a", true},
      {"**/secrets/**", "x/y/secrets/z", true},
      {"**/secrets/**", "x/secretsy/z", false},
      {"**/secrets/**", "x/y", false},
      {"**", ".", true},
      {"**", "a/b", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/x/y/b/c", false},
      {"a/**/b/**/c", "a/b/b/x/c", true},
      {"a/**/b/**/c", "a/c/b", false},
      {"a/*/c", "a/b/c", true},
      {"a/*/c", "a/b/x/c", false},
      {"a/b", "a", false},
      {"a/b", "a/b/c", false},
      {"**/*.pem", "keys/server.pem", true},
      {"**/*.pem", "server.pem", true},
      {"*.pem", "deep/er/server.pem", true},
      {".env.*/**", ".env.local/x", true},
      {".env.*/**", "a/.env.local/x", false},
      {"**/.env.*/**", "a/.env.local/x", true},
  };
  for (const auto& c : cases) {
    auto p = ProtectedPattern::compile(c.pattern, kAllAccess).value();
    EXPECT_EQ(p.matches(c.path), c.expected) << "pattern \"" << c.pattern << "\" path \"" << c.path << "\"";
  }
}

// Hostile patterns against long paths: every retry moves one marker forward,
// so these finish in well under a second even under the sanitizers, where an
// exhaustive search would not finish at all.
TEST(PatternMatch, AdversarialInputsStayBounded) {
  std::string long_component(4000, 'a');
  std::string many_stars;
  for (int i = 0; i < 200; ++i) many_stars += "*a";
  // The final b fits nowhere in 4000 letters a, so each way of placing 200 stars would fail;
  // trying them all is what must not happen.
  EXPECT_FALSE(match_component(many_stars + "b", long_component));
  EXPECT_TRUE(match_component(many_stars, long_component));

  std::string path;
  for (int i = 0; i < 2000; ++i) path += (i ? "/a" : "a");
  // The same trap one level up: 100 ** segments over 2000 components.
  std::string pattern;
  for (int i = 0; i < 100; ++i) pattern += "**/a/";
  auto no = ProtectedPattern::compile(pattern + "b", kAllAccess).value();
  EXPECT_FALSE(no.matches(path));
  auto yes = ProtectedPattern::compile(pattern + "**", kAllAccess).value();
  EXPECT_TRUE(yes.matches(path));
  // Both traps at once: the last segment is itself full of stars and is compared with the
  // 4000-letter component.
  auto starry = ProtectedPattern::compile(pattern + many_stars + "b", kAllAccess).value();
  EXPECT_FALSE(starry.matches(path + "/" + long_component));
}

// Paths that a caller should never pass still give a plain answer: an empty
// text is one empty component, and slashes delimit empty components.
TEST(PatternMatch, OddPathTexts) {
  struct Case {
    std::string_view pattern, path;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"a/**", "a/", true}, {"a/**", "/a", false}, {"a/**", "", false}, {"**", "", true},
      {"*", "", true},      {"*", "/", true},      {"x", "//", false},  {"a/*", "a//", false},
  };
  for (const auto& c : cases) {
    auto p = ProtectedPattern::compile(c.pattern, kAllAccess).value();
    EXPECT_EQ(p.matches(c.path), c.expected) << "pattern \"" << c.pattern << "\" path \"" << c.path << "\"";
  }
}

// The set matches paths split once into components, by the shape of each
// pattern; it must answer exactly as the walk over the text does.
TEST(PatternMatch, SplitPathsAnswerAsTheTextWalk) {
  const std::vector<std::string_view> patterns = {"a",      "a/b",    "*.e",     "a/*",      "a/**", "a/b/**",
                                                  "**/a",   "**/*.e", "**/a/**", "**/a*/**", "**",   "**/**/a",
                                                  "a/**/b", "**/a/b", "*/**/e",  ".e*/**"};
  // So few letters make matches frequent, and the slash also produces leading, trailing and
  // doubled separators.
  const char alphabet[] = {'a', 'b', '.', 'e', '/'};
  std::mt19937 rng(11);
  std::vector<std::string> paths = {".", "a", "a/b", "b/a", "x/a/y", "a/b/c"};
  for (int i = 0; i < 3000; ++i) {
    std::string p;
    size_t len = 1 + rng() % 12;
    for (size_t j = 0; j < len; ++j) p += alphabet[rng() % sizeof alphabet];
    paths.push_back(p);
  }
  std::string deep;
  // A random text of 12 characters has at most 13 components; this path has 70, to cover depth as
  // well.
  for (int i = 0; i < 70; ++i) deep += (i ? "/a" : "a");
  paths.push_back(deep);
  paths.push_back(deep + "/b");
  for (auto text : patterns) {
    auto p = ProtectedPattern::compile(text, kAllAccess).value();
    // Stops at the first disagreement, since one fault could otherwise print thousands of the 16 *
    // 3008 comparisons.
    for (const auto& path : paths)
      ASSERT_EQ(p.matches(PathComponents(path)), p.matches(path))
          << "pattern \"" << text << "\" path \"" << path << "\"";
  }
}

}  // namespace
}  // namespace jeq::policy
