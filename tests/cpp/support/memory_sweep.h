// Programs run under memory limits around the least one they fit in: the
// tests that a refusal anywhere ends the run with its MemoryError and leaves
// nothing behind (the harness audits every finished heap).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/run_harness.h"

namespace jeq::interp::testing {

inline RunOutcome run_limited(const std::string& source, uint64_t limit) {
  RunHarness h;
  h.memory_limit(limit);
  return h.run(source);
}

// The least memory limit `source` runs under, found by doubling and then
// halving; 0 where it does not run under 64 MiB.
inline uint64_t smallest_fit(const std::string& source) {
  uint64_t fits = 4096;
  while (!run_limited(source, fits).ok) {
    if (fits >= uint64_t{1} << 26) return 0;
    fits *= 2;
  }
  uint64_t low = fits / 2;  // refused
  while (fits - low > 1) {
    const uint64_t mid = low + (fits - low) / 2;
    (run_limited(source, mid).ok ? fits : low) = mid;
  }
  return fits;
}

// `source` runs to `fits_summary` under the least limit it fits in, and
// every limit in the `sweep` bytes below that, in steps of 8, ends the run
// with a MemoryError.
inline void expect_refused_below_the_fit(const std::string& source, const std::string& fits_summary, uint64_t sweep) {
  const uint64_t fits = smallest_fit(source);
  ASSERT_NE(fits, 0u) << "the program never fit: " << source;
  EXPECT_EQ(run_limited(source, fits).summary(), fits_summary);
  for (uint64_t limit = fits - sweep; limit < fits; limit += 8) {
    const RunOutcome r = run_limited(source, limit);
    EXPECT_EQ(r.type, "MemoryError") << limit << ": " << r.summary();
  }
}

}  // namespace jeq::interp::testing
