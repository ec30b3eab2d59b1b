// find_match runs for every access of every run: it must allocate nothing
// unless it returns a match. Counted by replacing the global allocator of
// this test binary.
#include <gtest/gtest.h>

#include "policy/protected_paths.h"
#include "support/count_allocations.h"

namespace jeq::policy {
namespace {

TEST(FindMatch, AllocatesOnlyForAMatch) {
  auto set = ProtectedPathSet::builtin();
  const char* misses[] = {".",         "src/main.py", ".git/HEAD",          "vendor/.git/config",
                          "a/b/c/d/e", "secretsy/x",  "keys/server.pem.txt"};
  size_t before = jeq::testing::allocation_counts().count;
  size_t found = 0;
  for (int round = 0; round < 100; ++round) {
    for (const char* path : misses) {
      found += set.find_match(path, AccessKind::Read).has_value();
      found += set.find_match(path, AccessKind::Metadata).has_value();
    }
  }
  EXPECT_EQ(jeq::testing::allocation_counts().count - before, 0u);
  EXPECT_EQ(found, 0u);

  before = jeq::testing::allocation_counts().count;
  // Long enough to leave the small-string buffer: the counter does see the copy.
  auto m = set.find_match("keys/production/server.pem", AccessKind::Read);
  ASSERT_TRUE(m.has_value());
  EXPECT_GT(jeq::testing::allocation_counts().count - before, 0u);
}

}  // namespace
}  // namespace jeq::policy
