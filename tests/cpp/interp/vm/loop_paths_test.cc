// The dispatch loop's inline paths under a memory limit: wherever the limit
// falls, a refused block or slot ends the run with its MemoryError and
// leaves no object behind (the harness audits every finished heap).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

testing::RunOutcome run_limited(const std::string& source, uint64_t limit) {
  testing::RunHarness h;
  h.memory_limit(limit);
  return h.run(source);
}

TEST(LoopPaths, TupleDisplaysRefusedAtEveryAllocation) {
  // Each step builds a list and two tuples, one holding references and one
  // not, so a limit swept in small steps over a few steps' growth refuses
  // each of their blocks and slots in turn.
  const std::string source =
      "keep = []\n"
      "for i in range(300):\n"
      "    keep.append(((i, [i]), (i, -i, 1.5)))\n"
      "len(keep)\n";
  uint64_t fits = 4096;
  while (!run_limited(source, fits).ok) {
    ASSERT_LT(fits, uint64_t{1} << 26) << "the program never fit";
    fits *= 2;
  }
  uint64_t low = fits / 2;  // refused
  while (fits - low > 1) {
    const uint64_t mid = low + (fits - low) / 2;
    (run_limited(source, mid).ok ? fits : low) = mid;
  }
  EXPECT_EQ(run_limited(source, fits).summary(), "ok 300");
  for (uint64_t limit = fits - 1200; limit < fits; limit += 8) {
    const testing::RunOutcome r = run_limited(source, limit);
    EXPECT_EQ(r.type, "MemoryError") << limit << ": " << r.summary();
    EXPECT_TRUE(r.message && r.message->ends_with(" bytes > " + std::to_string(limit) + " bytes"))
        << limit << ": " << r.error_text();
  }
}

}  // namespace
}  // namespace jeq::interp
