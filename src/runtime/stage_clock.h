// Stage times of a run: differences of two monotonic clock readings in
// nanoseconds, 0 when the later reading is earlier and 2^64 - 1 when the
// difference does not fit; sums of stage times saturate likewise.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

namespace jeq::runtime {

using Instant = std::chrono::steady_clock::time_point;

inline Instant monotonic_now() { return std::chrono::steady_clock::now(); }

inline uint64_t elapsed_ns(Instant from, Instant to) {
  if (to <= from) return 0;
  const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return static_cast<uint64_t>(span);
}

inline uint64_t elapsed_since(Instant from) { return elapsed_ns(from, monotonic_now()); }

inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace jeq::runtime
