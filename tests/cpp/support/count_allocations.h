// Replaces the global allocator of the binary that includes this header and
// counts what it hands out: include it in exactly one source file of a test
// or bench binary. Counts are process-wide and cheap (relaxed atomics).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace jeq::testing {

struct AllocationCounts {
  size_t count = 0;    // allocations made
  size_t total = 0;    // bytes asked for
  size_t largest = 0;  // the largest single request
};

namespace detail {
inline std::atomic<size_t> g_count{0};
inline std::atomic<size_t> g_total{0};
inline std::atomic<size_t> g_largest{0};

inline void* counted_malloc(size_t size) noexcept {
  g_count.fetch_add(1, std::memory_order_relaxed);
  g_total.fetch_add(size, std::memory_order_relaxed);
  size_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace detail

inline AllocationCounts allocation_counts() {
  return {detail::g_count.load(), detail::g_total.load(), detail::g_largest.load()};
}

// Starts the counts afresh (the largest request included).
inline void reset_allocation_counts() {
  detail::g_count = 0;
  detail::g_total = 0;
  detail::g_largest = 0;
}

}  // namespace jeq::testing

// Every unaligned form, so that each allocation and its release pair up.
void* operator new(size_t size) {
  if (void* p = jeq::testing::detail::counted_malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = jeq::testing::detail::counted_malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return jeq::testing::detail::counted_malloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return jeq::testing::detail::counted_malloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
