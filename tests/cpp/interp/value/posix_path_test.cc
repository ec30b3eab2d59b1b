// The normal form of path texts and the join of two texts. Every path value
// passes through normalize_posix_path, so a text already in normal form must
// come back in its own buffer: counted by replacing this binary's allocator.
#include <gtest/gtest.h>

#include <string>

#include "interp/value/posix_path.h"
#include "support/count_allocations.h"

namespace jeq::interp {
namespace {

TEST(NormalizePosixPath, GivesTheNormalForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/./b", "a/b"},   {"./", "."},      {"///", "/"}, {"a/..", "a/.."}, {"a/../b", "a/../b"}, {"a\\b", "a/b"},
      {"", ""},           {".", "."},       {"/", "/"},   {"a/", "a"},      {"//a//b/", "/a/b"},  {"./a", "a"},
      {"a/.", "a"},       {"a/.b", "a/.b"}, {"..", ".."}, {"/./", "/"},     {"a\\.\\b\\", "a/b"}, {"abc///", "abc"},
      {"x/y/z", "x/y/z"}, {"/..", "/.."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_posix_path(in), want) << in;
}

TEST(NormalizePosixPath, ANormalTextKeepsItsBufferAndAllocatesNothing) {
  const std::string texts[] = {"workspace/src/module/deep/nested/file_name_that_is_long.py",
                               "/srv/data/project/reports/2026/quarterly_summary_final.csv",
                               "a/trailing/slash/is/dropped/in/place/without/any/copy/made/"};
  for (const std::string& t : texts) {
    std::string text = t;
    const char* buffer = text.data();
    const size_t before = jeq::testing::allocation_counts().count;
    std::string out = normalize_posix_path(std::move(text));
    EXPECT_EQ(jeq::testing::allocation_counts().count - before, 0u) << t;
    EXPECT_EQ(out.data(), buffer) << t;
  }
}

TEST(PathJoinTwo, JoinsReplacesAndNormalises) {
  struct Case {
    const char* base;
    const char* segment;
    const char* want;
  };
  const Case cases[] = {
      {"a", "b", "a/b"},        {"a", "/etc", "/etc"}, {"/srv", "x", "/srv/x"}, {".", "b", "b"},    {"", "x", "x"},
      {"a", "", "a"},           {"", "", ""},          {".", "", ""},           {"a/", "b", "a/b"}, {"/", "b", "/b"},
      {"a", "b/./c/", "a/b/c"}, {"a", "..", "a/.."},
  };
  for (const Case& c : cases) EXPECT_EQ(path_join_two(c.base, c.segment), c.want) << c.base << " + " << c.segment;
}

}  // namespace
}  // namespace jeq::interp
