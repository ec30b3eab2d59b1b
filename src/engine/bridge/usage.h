// The usage meter of one run, shared by all its OS calls and tool calls.
// Every charge is checked before it is made: a charge that would pass its
// limit leaves the counter as it was and reports the violation; a charge
// once made is never given back. Counters saturate at 2^64 - 1.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/bridge/engine_config.h"
#include "engine/bridge/execution_counters.h"
#include "engine/bridge/tesk_error.h"

namespace jeq::engine {

// The run's counters, and the limits they are charged against; the result's
// size is set once the result has been measured.
struct ExecutionUsage : ExecutionCounters {
  EngineBudget limits;

  ExecutionUsage() = default;
  explicit ExecutionUsage(const EngineBudget& budget) : limits(budget) {}

  // One OS call or tool call, counted by the run paths before it runs.
  std::optional<LimitExceeded> charge_os_call();
  // One read of `size` bytes: the per-call limit, then the run's total.
  std::optional<LimitExceeded> charge_read(uint64_t size);
  // One write of `size` bytes: the per-call limit, then the run's total.
  std::optional<LimitExceeded> charge_write(uint64_t size);
  // The `count` children of one listing.
  std::optional<LimitExceeded> charge_directory_entries(uint64_t count);
  // Printed text of `size` bytes, counted before it is kept.
  std::optional<LimitExceeded> charge_output(uint64_t size);
};

}  // namespace jeq::engine
