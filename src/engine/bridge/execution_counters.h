// The resource counters of one run, as the engine counts them and the
// transaction store keeps them with the run's receipt.
#pragma once

#include <array>
#include <cstdint>

namespace jeq::engine {

// In their stored order.
struct ExecutionCounters {
  uint64_t os_calls = 0;  // OS calls and tool calls together
  uint64_t read_bytes = 0;
  uint64_t write_bytes = 0;
  uint64_t directory_entries = 0;
  uint64_t output_bytes = 0;  // printed text kept
  uint64_t denied_accesses = 0;
  uint64_t result_bytes = 0;  // the result's accounted size

  std::array<uint64_t, 7> values() const {
    return {os_calls, read_bytes, write_bytes, directory_entries, output_bytes, denied_accesses, result_bytes};
  }
  static ExecutionCounters from_values(const std::array<uint64_t, 7>& v) {
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
  }
  friend bool operator==(const ExecutionCounters&, const ExecutionCounters&) = default;
};

}  // namespace jeq::engine
