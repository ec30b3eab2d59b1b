// A search through the compiled-pattern cache that hits allocates nothing:
// a thousand more searches of a cached pattern cost no allocation.
#include <gtest/gtest.h>

#include <string>

#include "support/count_allocations.h"
#include "support/run_harness.h"

namespace jeq::interp {
namespace {

size_t allocations_of(const std::string& source) {
  testing::RunHarness h;
  const size_t before = jeq::testing::allocation_counts().count;
  auto out = h.run(source);
  EXPECT_EQ(out.summary(), "ok None") << source;
  return jeq::testing::allocation_counts().count - before;
}

TEST(ReCacheAllocations, AHitAllocatesNothing) {
  auto program = [](int n) {
    return "import re\ns = 'xx' * 8\nfor i in range(" + std::to_string(n) + "):\n    r = re.search('a+b', s)\nr";
  };
  // The first run makes the process's one-time tables.
  allocations_of(program(10));
  const size_t few = allocations_of(program(10));
  const size_t many = allocations_of(program(1010));
  // A thousand more hits; the run may grow one of its own blocks once.
  EXPECT_LE(many, few + 2);
}

}  // namespace
}  // namespace jeq::interp
