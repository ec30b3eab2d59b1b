// The memory one run holds: one account per heap, charged when run storage
// is taken and credited when it is given back, against the run's bound (its
// memory limit, or the built-in ceiling when none is set). Every growth of
// storage that grows with user data goes through a charge first, so a run
// that grows by a million small steps is stopped as surely as one huge
// request. Used by the one thread that runs the heap.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "interp/heap/block_pool.h"
#include "interp/heap/resource.h"

namespace jeq::interp {

// A charge the bound refused: the total the run would have reached, and the
// bound.
struct MemoryExceeded {
  uint64_t total = 0;
  uint64_t bound = 0;

  ResourceError into_resource_error() const { return ResourceError::memory(bound, total); }
  // The uncatchable MemoryError "memory limit exceeded: {total} bytes > {bound} bytes".
  RunError into_run_error() const { return into_resource_error().into_run_error(); }
};

// What one malloc'd block costs beyond the bytes asked for: the allocator's
// header and rounding, so that many small blocks are not undercounted.
inline constexpr uint64_t kBlockOverheadBytes = 16;

class MemoryAccount {
 public:
  // Runs a cycle collection when garbage may be pending; returns whether it ran.
  using Collector = bool (*)(void* context);

  explicit MemoryAccount(uint64_t bound)
      : bound_(bound), pool_(bound < SIZE_MAX ? static_cast<size_t>(bound) : SIZE_MAX) {}
  MemoryAccount(const MemoryAccount&) = delete;
  MemoryAccount& operator=(const MemoryAccount&) = delete;

  uint64_t live() const { return live_; }
  uint64_t bound() const { return bound_; }
  // Brings the bound down to `bound` where it stands higher.
  void lower_bound(uint64_t bound) {
    if (bound < bound_) bound_ = bound;
  }
  // Where the run's small value blocks come from and go back to; it lives
  // as long as the account, which every block's vector credits at its end.
  BlockPool& pool() { return pool_; }
  void set_collector(Collector collector, void* context) {
    collector_ = collector;
    collector_context_ = context;
  }

  // Adds `bytes`, or fails when the total would pass the bound even after
  // one collection of pending cyclic garbage; a failed charge adds nothing.
  // Allocates nothing itself.
  Result<void, MemoryExceeded> charge(uint64_t bytes) {
#ifndef JEQ_NO_MEMORY_ACCOUNT
    uint64_t total = 0;
    if (__builtin_add_overflow(live_, bytes, &total) || total > bound_) [[unlikely]]
      return charge_slow(bytes);
    live_ = total;
#else
    (void)bytes;
#endif
    return {};
  }
  // charge() where it needs neither a collection nor a refusal; false, with
  // nothing charged, where it would. Several charges made in turn that fit
  // at once are made as one this way, with the same effect.
  [[gnu::always_inline]] bool charge_if_room(uint64_t bytes) {
#ifndef JEQ_NO_MEMORY_ACCOUNT
    uint64_t total = 0;
    if (__builtin_add_overflow(live_, bytes, &total) || total > bound_) [[unlikely]]
      return false;
    live_ = total;
#else
    (void)bytes;
#endif
    return true;
  }
  // Whether `bytes` more would fit (after a collection), charging nothing:
  // for work that builds a temporary before the object that keeps it exists.
  Result<void, MemoryExceeded> check(uint64_t bytes);
  // A charge that cannot be refused, for storage the machine must have to go
  // on; the next checked charge sees it.
  void force_charge(uint64_t bytes) {
#ifndef JEQ_NO_MEMORY_ACCOUNT
    if (__builtin_add_overflow(live_, bytes, &live_)) live_ = UINT64_MAX;
#else
    (void)bytes;
#endif
  }
  // Gives back what a charge took. Credits always match earlier charges; one
  // larger than the account is a broken invariant.
  void credit(uint64_t bytes) {
#ifndef JEQ_NO_MEMORY_ACCOUNT
    if (bytes > live_) [[unlikely]]
      credit_underflow(bytes);
    live_ -= bytes;
#else
    (void)bytes;
#endif
  }

 private:
  Result<void, MemoryExceeded> charge_slow(uint64_t bytes);
  [[noreturn]] void credit_underflow(uint64_t bytes) const;
  bool collect();

  uint64_t live_ = 0;
  uint64_t bound_;
  Collector collector_ = nullptr;
  void* collector_context_ = nullptr;
  BlockPool pool_;
};

// The bytes a block of `n` elements of `size` bytes is charged: nothing for
// no block, else the bytes plus the block overhead (saturating).
inline uint64_t block_charge(uint64_t n, uint64_t size) {
  if (n == 0) return 0;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(n, size, &bytes) || __builtin_add_overflow(bytes, kBlockOverheadBytes, &bytes)) {
    return UINT64_MAX;
  }
  return bytes;
}

}  // namespace jeq::interp
