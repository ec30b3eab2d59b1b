// Declared counts cost nothing until their items decode: the largest single
// allocation is watched by replacing the global allocator of this binary.
#include <gtest/gtest.h>

#include "alloc_watch.h"
#include "store/artifact/value_codec.h"
#include "support/count_allocations.h"

namespace jeq::store::testing {
void reset_allocation_watch() { jeq::testing::reset_allocation_counts(); }
size_t largest_allocation() { return jeq::testing::allocation_counts().largest; }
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
  EXPECT_LE(jeq::testing::allocation_counts().largest, size_t(1) << 20);
  EXPECT_LE(jeq::testing::allocation_counts().total, size_t(1) << 20);
}

TEST(ValueCodecAllocation, PlausibleCountsReserveAtMostOneMebibyte) {
  // Counts that fit in the bytes present reserve at most 1 MiB ahead; the
  // first item is bad, so only the reservation happens.
  for (uint8_t tag : {uint8_t(0x09), uint8_t(0x0C), uint8_t(0x05)}) {
    Bytes input{tag};
    if (tag == 0x05) input.push_back(0x01);         // sign, then the digit count
    append(input, {0x80, 0x80, 0x80, 0x01});        // 2^21 declared
    append(input, {0x80, 0x80, 0x80, 0x80, 0x7F});  // no valid tag or digit
    input.resize(input.size() + (size_t(1) << 22), 0x02);
    Watch w;
    auto r = decode_result_value(input);
    ASSERT_FALSE(r.ok());
    EXPECT_GT(jeq::testing::allocation_counts().largest, 0u) << int(tag);
    EXPECT_LE(jeq::testing::allocation_counts().largest, size_t(1) << 20) << int(tag);
  }
}

TEST(ValueCodecAllocation, HugeDeclaredTextAllocatesNothing) {
  Bytes input{0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'a'};
  Watch w;
  auto r = decode_result_value(input);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ValueCodecFailure::EndOfBuffer);
  EXPECT_EQ(jeq::testing::allocation_counts().total, 0u);
}

}  // namespace
}  // namespace jeq::store
