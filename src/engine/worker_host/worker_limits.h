// The limits a worker's reader thread applies to every frame, shared with
// the thread that runs the worker's turns. Each field is an atomic value of
// its width, written only by the run before it writes anything to the
// worker and read without a lock; no ordering among the fields is relied on
// (a pooled worker has acknowledged its reset, so no frame is in flight
// while a run rewrites them).
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/bridge/engine_config.h"
#include "engine/proto/frame.h"

namespace jeq::engine {

// The nine values of one run, as plain numbers.
struct WorkerLimitValues {
  uint64_t output_limit = 0;
  uint64_t result_limit = 0;
  uint64_t exception_limit = 0;
  uint32_t frame_max = 0;
  uint32_t print_cap = 0;
  uint32_t call_cap = 0;
  uint32_t complete_cap = 0;
  uint32_t exception_cap = 0;
  uint32_t other_cap = 0;

  friend bool operator==(const WorkerLimitValues&, const WorkerLimitValues&) = default;
};

// What a worker holds before its first run.
inline constexpr uint32_t kInitialFrameCap = 131072;
inline constexpr WorkerLimitValues kInitialWorkerLimits{0,
                                                        0,
                                                        0,
                                                        kInitialFrameCap,
                                                        kInitialFrameCap,
                                                        kInitialFrameCap,
                                                        kInitialFrameCap,
                                                        kInitialFrameCap,
                                                        kInitialFrameCap};

// A run's values: the three byte limits of the budget, and each cap the
// budget's bound on that kind plus 64 KiB of framing, within 2^28 bytes.
WorkerLimitValues worker_limits_for(const EngineBudget& budget);

class WorkerLimits {
 public:
  WorkerLimits() { store(kInitialWorkerLimits); }

  void store(const WorkerLimitValues& v);
  WorkerLimitValues load() const;

  uint32_t frame_max() const { return frame_max_.load(std::memory_order_relaxed); }
  FrameCaps caps() const;
  uint64_t output_limit() const { return output_limit_.load(std::memory_order_relaxed); }
  uint64_t result_limit() const { return result_limit_.load(std::memory_order_relaxed); }
  uint64_t exception_limit() const { return exception_limit_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> output_limit_{0};
  std::atomic<uint64_t> result_limit_{0};
  std::atomic<uint64_t> exception_limit_{0};
  std::atomic<uint32_t> frame_max_{0};
  std::atomic<uint32_t> print_cap_{0};
  std::atomic<uint32_t> call_cap_{0};
  std::atomic<uint32_t> complete_cap_{0};
  std::atomic<uint32_t> exception_cap_{0};
  std::atomic<uint32_t> other_cap_{0};
};

}  // namespace jeq::engine
