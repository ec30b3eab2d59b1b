// Declared counts cost nothing until their items decode: the largest single
// allocation is watched by replacing the global allocator of this binary.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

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

namespace jeq::store {
namespace {

struct Watch {
  Watch() {
    g_largest = 0;
    g_total = 0;
  }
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
  // Counts that fit in the bytes present still reserve at most 1 MiB ahead.
  for (uint8_t tag : {uint8_t(0x09), uint8_t(0x0C)}) {
    Bytes input{tag, 0x80, 0x80, 0x80, 0x01};  // 2^21 items declared
    input.resize(input.size() + (size_t(1) << 22), 0x02);
    Watch w;
    auto r = decode_result_value(input);
    EXPECT_LE(g_largest.load(), size_t(1) << 20) << int(tag);
    (void)r;
  }
  Bytes digits{0x05, 0x01, 0x80, 0x80, 0x80, 0x01};  // 2^21 big-int digits, all present
  digits.resize(digits.size() + (size_t(1) << 21), 0x07);
  Watch w;
  auto big = decode_result_value(digits);
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->as_big_int().magnitude.size(), size_t(1) << 20);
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
