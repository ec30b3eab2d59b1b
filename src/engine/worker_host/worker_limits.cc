/*
 * Turns a run's budget into the frame caps that bound what its worker may send, and publishes them
 * through relaxed atomics. Values are computed as a plain struct first, then stored field by
 * field, so a reader never takes a lock.
 */
#include "engine/worker_host/worker_limits.h"

#include <algorithm>

#include "engine/proto/field_sink.h"
#include "engine/proto/frame_error.h"

namespace jeq::engine {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Adds 64 KiB for framing: 1000000 becomes 1065536. The saturating sum keeps a huge budget from
// wrapping round to a tiny cap, and the clamp makes the cast lossless.
uint32_t cap(uint64_t x) { return static_cast<uint32_t>(std::min(sat_add(x, 65536), kFrameMax)); }

}  // namespace

WorkerLimitValues worker_limits_for(const EngineBudget& b) {
  WorkerLimitValues v;
  v.output_limit = b.max_output_bytes;
  v.result_limit = b.max_result_bytes;
  v.exception_limit = b.max_exception_bytes;
  v.print_cap = cap(b.max_output_bytes);
  // A call frame has room for its data and two paths of the longest length.
  v.call_cap = cap(sat_add(b.max_io_call_bytes, sat_add(b.max_path_bytes, b.max_path_bytes)));
  v.complete_cap = cap(b.max_result_bytes);
  v.exception_cap = cap(b.max_exception_bytes);
  v.other_cap = cap(std::max(b.max_program_bytes, b.max_path_bytes));
  // The largest cap, so the first check on length refuses no frame that its own kind would allow.
  v.frame_max = std::max({v.print_cap, v.call_cap, v.complete_cap, v.exception_cap, v.other_cap});
  return v;
}

void WorkerLimits::store(const WorkerLimitValues& v) {
  output_limit_.store(v.output_limit, kRelaxed);
  result_limit_.store(v.result_limit, kRelaxed);
  exception_limit_.store(v.exception_limit, kRelaxed);
  frame_max_.store(v.frame_max, kRelaxed);
  print_cap_.store(v.print_cap, kRelaxed);
  call_cap_.store(v.call_cap, kRelaxed);
  complete_cap_.store(v.complete_cap, kRelaxed);
  exception_cap_.store(v.exception_cap, kRelaxed);
  other_cap_.store(v.other_cap, kRelaxed);
}

WorkerLimitValues WorkerLimits::load() const {
  // The order must follow the fields of WorkerLimitValues: values of equal width would swap
  // without a compile error.
  return {output_limit_.load(kRelaxed), result_limit_.load(kRelaxed),  exception_limit_.load(kRelaxed),
          frame_max_.load(kRelaxed),    print_cap_.load(kRelaxed),     call_cap_.load(kRelaxed),
          complete_cap_.load(kRelaxed), exception_cap_.load(kRelaxed), other_cap_.load(kRelaxed)};
}

FrameCaps WorkerLimits::caps() const {
  return FrameCaps{print_cap_.load(kRelaxed), call_cap_.load(kRelaxed), complete_cap_.load(kRelaxed),
                   exception_cap_.load(kRelaxed), other_cap_.load(kRelaxed)};
}

}  // namespace jeq::engine
