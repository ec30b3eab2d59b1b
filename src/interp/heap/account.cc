/*
 * Holds the slow path of the memory account, reached when an inline charge finds no room: a charge
 * is refused only after one collection has had the chance to lower live_, and a credit larger than
 * what is charged ends in fatal().
 */
#include "interp/heap/account.h"

#include <string>

#include "base/fatal.h"
#include "base/result.h"

namespace jeq::interp {

bool MemoryAccount::collect() { return collector_ != nullptr && collector_(collector_context_); }

Result<void, MemoryExceeded> MemoryAccount::check(uint64_t bytes) {
#ifndef JEQ_NO_MEMORY_ACCOUNT
  uint64_t total = 0;
  if (!__builtin_add_overflow(live_, bytes, &total) && total <= bound_) return {};
  // Cyclic garbage counts until it is collected: collect once before refusing.
  if (collect() && !__builtin_add_overflow(live_, bytes, &total) && total <= bound_) return {};
  // Summed again because a collection may have changed live_; an overflowing sum is reported as
  // UINT64_MAX.
  if (__builtin_add_overflow(live_, bytes, &total)) total = UINT64_MAX;
  return err(MemoryExceeded{total, bound_});
#else
  (void)bytes;
  return {};
#endif
}

Result<void, MemoryExceeded> MemoryAccount::charge_slow(uint64_t bytes) {
  JEQ_TRY(check(bytes));
  // check() has just shown that this sum neither overflows nor passes bound_.
  live_ += bytes;
  return {};
}

void MemoryAccount::credit_underflow(uint64_t bytes) const {
  fatal("memory account credited " + std::to_string(bytes) + " bytes with " + std::to_string(live_) + " charged");
}

}  // namespace jeq::interp
