// Declared counts cost nothing until their items decode: the largest single
// allocation is watched by replacing the global allocator of this binary.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "alloc_watch.h"
#include "store/artifact/value_codec.h"

namespace {
std::atomic<size_t> g_largest{0};
std::atomic<size_t> g_total{0};

void* counted_malloc(size_t size) noexcept {
  size_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
  g_total.fetch_add(size, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(size_t size) {
  if (void* p = counted_malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = counted_malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted_malloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return counted_malloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace jeq::store::testing {
void reset_allocation_watch() {
  g_largest = 0;
  g_total = 0;
}
size_t largest_allocation() { return g_largest.load(); }
}  // namespace jeq::store::testing

namespace jeq::store {
namespace {

// Element by element: g++ 12 at -O3 misjudges range inserts into small vectors.
void append(Bytes& out, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) out.push_back(b);
}

struct Watch {
  Watch() { testing::reset_allocation_watch(); }
};

TEST(ValueCodecAllocation, HugeDeclaredListReservesNothingAhead) {
  // 10^9 items declared, two present.
  Bytes input{0x09, 0x80, 0x94, 0xEB, 0xDC, 0x03, 0x02, 0x02};
  Watch w;
  auto r = decode_result_value(input);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ValueCodecFailure::EndOfBuffer);
  EXPECT_LE(g_largest.load(), size_t(1) << 20);
  EXPECT_LE(g_total.load(), size_t(1) << 20);
}

TEST(ValueCodecAllocation, PlausibleCountsReserveAtMostOneMebibyte) {
  // Counts that fit in the bytes present reserve at most 1 MiB ahead; the
  // first item is bad, so only the reservation happens.
  for (uint8_t tag : {uint8_t(0x09), uint8_t(0x0C), uint8_t(0x05)}) {
    Bytes input{tag};
    if (tag == 0x05) input.push_back(0x01);  // sign, then the digit count
    append(input, {0x80, 0x80, 0x80, 0x01});        // 2^21 declared
    append(input, {0x80, 0x80, 0x80, 0x80, 0x7F});  // no valid tag or digit
    input.resize(input.size() + (size_t(1) << 22), 0x02);
    Watch w;
    auto r = decode_result_value(input);
    ASSERT_FALSE(r.ok());
    EXPECT_GT(g_largest.load(), 0u) << int(tag);
    EXPECT_LE(g_largest.load(), size_t(1) << 20) << int(tag);
  }
}

TEST(ValueCodecAllocation, HugeDeclaredTextAllocatesNothing) {
  Bytes input{0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'a'};
  Watch w;
  auto r = decode_result_value(input);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ValueCodecFailure::EndOfBuffer);
  EXPECT_EQ(g_total.load(), 0u);
}

}  // namespace
}  // namespace jeq::store
