// The pool of a run's small storage blocks: blocks of every size are whole
// and apart however they were carved (across chunks, from a chunk's tail,
// or given back and taken again), a size given back is the next taken of
// that size and of no other, and the memory the pool takes grows with what
// is held at once, not with how often blocks come and go. Run storage of
// the pooled capacities keeps its records as it moves in and out of the
// pool.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "interp/heap/block_pool.h"
#include "interp/heap/run_vec.h"

namespace jeq::interp {
namespace {

struct Held {
  unsigned char* block;
  size_t units;
  unsigned char mark;
};

void fill(const Held& h) { std::memset(h.block, h.mark, h.units * BlockPool::kUnitBytes); }

// Every byte of every held block still holds its own mark: no two blocks
// share a byte, and no carve wrote into a block held.
void expect_intact(const std::vector<Held>& held) {
  for (size_t i = 0; i < held.size(); ++i) {
    const Held& h = held[i];
    for (size_t b = 0; b < h.units * BlockPool::kUnitBytes; ++b) {
      if (h.block[b] != h.mark) {
        ADD_FAILURE() << "block " << i << " of " << h.units << " units changed at byte " << b;
        return;
      }
    }
  }
}

TEST(BlockPool, BlocksOfMixedSizesAreAlignedAndApartAcrossChunksAndReuse) {
  BlockPool pool;
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> size(1, BlockPool::kMaxUnits);
  std::vector<Held> held;
  auto take = [&](size_t units) {
    auto* block = static_cast<unsigned char*>(pool.take(units));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % BlockPool::kUnitBytes, 0u);
    held.push_back({block, units, static_cast<unsigned char>(held.size() * 37 + units)});
    fill(held.back());
  };
  // Enough for many chunks, the largest among them, and many chunk tails.
  for (int i = 0; i < 20000; ++i) take(size(rng));
  expect_intact(held);
  // Every other block goes back; the ones taken again, of any size, land in
  // their room or in new room, never over a block still held.
  std::vector<Held> kept;
  for (size_t i = 0; i < held.size(); ++i) {
    if (i % 2 == 0) {
      pool.give(held[i].block, held[i].units);
    } else {
      kept.push_back(held[i]);
    }
  }
  held = kept;
  for (int i = 0; i < 20000; ++i) take(size(rng));
  expect_intact(held);
  for (const Held& h : held) pool.give(h.block, h.units);
}

TEST(BlockPool, ABlockGivenBackIsTheNextTakenOfItsSizeOnly) {
  BlockPool pool;
  void* a = pool.take(2);
  void* b = pool.take(2);
  void* c = pool.take(5);
  pool.give(a, 2);
  pool.give(b, 2);
  // Other sizes are carved anew, not taken from the chain of size 2.
  void* d = pool.take(3);
  EXPECT_NE(d, a);
  EXPECT_NE(d, b);
  EXPECT_EQ(pool.take(2), b);
  EXPECT_EQ(pool.take(2), a);
  pool.give(c, 5);
  EXPECT_EQ(pool.take(5), c);
  for (auto [block, units] : {std::pair{a, 2}, {b, 2}, {c, 5}, {d, 3}}) pool.give(block, units);
}

// A chunk's tail too short for the block asked for is not lost: it is the
// next block taken of its own size.
TEST(BlockPool, AChunksTailBecomesABlockOfItsSize) {
  BlockPool pool;
  auto* first = static_cast<unsigned char*>(pool.take(BlockPool::kMaxUnits));
  unsigned char* last = first;
  const size_t bytes = BlockPool::kMaxUnits * BlockPool::kUnitBytes;
  // Take the largest size until one comes from elsewhere: a new chunk.
  for (;;) {
    auto* next = static_cast<unsigned char*>(pool.take(BlockPool::kMaxUnits));
    if (next != last + bytes) break;
    last = next;
  }
  const uint64_t chunked = pool.chunk_bytes();
  for (size_t units = BlockPool::kMaxUnits - 1; units >= 1; --units) {
    void* tail = pool.take(units);
    // Only the tail's own size is the old chunk's room, right after its
    // last block; every other size is carved from the new chunk.
    if (tail == last + bytes) {
      EXPECT_EQ(pool.chunk_bytes(), chunked);
      return;
    }
  }
  ADD_FAILURE() << "no size took the old chunk's tail";
}

TEST(BlockPool, WhatItTakesGrowsWithWhatIsHeldNotWithTurnover) {
  BlockPool pool;
  const size_t count = 100000;
  std::vector<void*> blocks;
  for (size_t i = 0; i < count; ++i) blocks.push_back(pool.take(2));
  const uint64_t held = count * 2 * BlockPool::kUnitBytes;
  const uint64_t taken = pool.chunk_bytes();
  EXPECT_GE(taken, held);
  // Each chunk's first unit and a short tail aside, the chunks are blocks.
  EXPECT_LE(taken, held + held / 50 + 65536);
  for (int round = 0; round < 5; ++round) {
    for (void* b : blocks) pool.give(b, 2);
    for (void*& b : blocks) b = pool.take(2);
  }
  EXPECT_EQ(pool.chunk_bytes(), taken);
  for (void* b : blocks) pool.give(b, 2);
}

// Value storage moves between a pooled block and one of the allocator as
// its capacity crosses the pooled sizes, each way; its records go with it
// and every charge comes back.
TEST(BlockPool, ValueStorageKeepsItsRecordsAcrossThePooledCapacities) {
  struct Case {
    const char* name;
    size_t grow_to;    // records pushed one by one
    size_t shrink_to;  // then cut to this many and shrunk to fit
  };
  const Case cases[] = {
      {"pooled growths only", small_blocks::kMaxCapacity, 3},
      {"out of the pool", 40, small_blocks::kMaxCapacity + 1},
      {"out and back into the pool", 200, 5},
      {"out and back to the largest pooled", 200, small_blocks::kMaxCapacity},
      {"one record", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryAccount a(UINT64_MAX);
    {
      ValueVec v;
      for (size_t i = 0; i < c.grow_to; ++i) {
        ASSERT_TRUE(v.push_back(a, Value::integer(static_cast<int64_t>(i * 3))).ok());
        ASSERT_EQ(a.live(), v.charged_bytes());
      }
      for (size_t i = 0; i < c.grow_to; ++i) EXPECT_EQ(v[i].as_int(), static_cast<int64_t>(i * 3)) << i;
      v.truncate(c.shrink_to);
      v.shrink_to_fit();
      EXPECT_EQ(v.capacity(), c.shrink_to);
      EXPECT_EQ(a.live(), block_charge(c.shrink_to, sizeof(Value)));
      for (size_t i = 0; i < c.shrink_to; ++i) EXPECT_EQ(v[i].as_int(), static_cast<int64_t>(i * 3)) << i;
      // A forced growth (the machine's own stack) moves it the same way.
      for (size_t i = c.shrink_to; i < c.shrink_to + 20; ++i) {
        v.push_back_forced(a, Value::integer(static_cast<int64_t>(i * 3)));
      }
      for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].as_int(), static_cast<int64_t>(i * 3)) << i;
      EXPECT_EQ(a.live(), v.charged_bytes());
    }
    EXPECT_EQ(a.live(), 0u);
  }
}

// Records of sizes that are not whole units round their blocks up: vectors
// of every capacity up to past the pooled ones, filled and grown side by
// side, each keep their own records.
template <size_t kBytes>
struct Record {
  unsigned char bytes[kBytes];
};

template <size_t kBytes>
void expect_vectors_apart() {
  SCOPED_TRACE("records of " + std::to_string(kBytes) + " bytes");
  MemoryAccount a(UINT64_MAX);
  {
    const size_t longest = 256 / kBytes + 3;
    std::vector<RunVec<Record<kBytes>>> vecs(200);
    auto mark = [](size_t v, size_t i) { return static_cast<unsigned char>(v * 31 + i * 7 + 1); };
    // Every vector grows one record at a time, in turn with the others, so
    // that their blocks are taken, moved and given back interleaved.
    for (size_t i = 0; i < longest; ++i) {
      for (size_t v = 0; v < vecs.size(); ++v) {
        if (i >= 1 + v % longest) continue;
        Record<kBytes> r;
        std::memset(r.bytes, mark(v, i), kBytes);
        ASSERT_TRUE(vecs[v].push_back(a, r).ok());
      }
    }
    uint64_t charged = 0;
    for (size_t v = 0; v < vecs.size(); ++v) {
      ASSERT_EQ(vecs[v].size(), 1 + v % longest);
      charged += vecs[v].charged_bytes();
      for (size_t i = 0; i < vecs[v].size(); ++i) {
        for (unsigned char b : vecs[v][i].bytes) {
          if (b != mark(v, i)) {
            ADD_FAILURE() << "vector " << v << " record " << i << " changed";
            return;
          }
        }
      }
    }
    EXPECT_EQ(a.live(), charged);
  }
  EXPECT_EQ(a.live(), 0u);
}

TEST(BlockPool, StorageOfRecordsOfAnySizeKeepsItsRecordsApart) {
  expect_vectors_apart<8>();
  expect_vectors_apart<24>();
  expect_vectors_apart<40>();
  expect_vectors_apart<48>();
  expect_vectors_apart<100>();
}

// At its limit the pool takes no more chunks: take() finds none, the
// caller spills to the allocator, and from then on the pool tells its own
// blocks from spilled ones by address.
TEST(BlockPool, AtItsLimitItTakesNoChunkAndTellsSpilledBlocksApart) {
  BlockPool pool(8192);
  std::vector<void*> own;
  // 8 KB hold fewer than 512 blocks of one unit.
  for (void* block = pool.take(1); block != nullptr && own.size() < 1024; block = pool.take(1)) own.push_back(block);
  ASSERT_GT(own.size(), 0u);
  ASSERT_LT(own.size(), 512u);
  EXPECT_LE(pool.chunk_bytes(), 8192u);
  for (void* block : own) EXPECT_TRUE(pool.holds(block));
  void* spilled = pool.spill(16);
  ASSERT_NE(spilled, nullptr);
  EXPECT_FALSE(pool.holds(spilled));
  for (void* block : own) EXPECT_TRUE(pool.holds(block));
  // A block given back is taken again before any spill.
  pool.give(own.back(), 1);
  EXPECT_EQ(pool.take(1), own.back());
  EXPECT_EQ(pool.take(1), nullptr);
  std::free(spilled);
  for (void* block : own) pool.give(block, 1);
}

// Blocks of one size freed serve no other, so a run that fills its bound
// with blocks of each size in turn would make an unlimited pool hold many
// times its bound: the pool stops at the bound, the rest spills, and every
// block goes back where it came from (the sanitizer build reports a pool
// block freed to the allocator, or the reverse).
TEST(BlockPool, StorageOfEverySizeInTurnKeepsThePoolWithinTheBound) {
  constexpr uint64_t kBound = 64 * 1024;
  MemoryAccount a(kBound);
  for (int round = 0; round < 2; ++round) {
    for (size_t n = 1; n <= small_blocks::kMaxCapacity; ++n) {
      SCOPED_TRACE("capacity " + std::to_string(n));
      std::vector<ValueVec> held;
      held.reserve(kBound / 16);
      for (;;) {
        ValueVec v;
        if (!v.reserve(a, n).ok()) break;
        for (size_t i = 0; i < n; ++i) v.push_back_unchecked(Value::integer(static_cast<int64_t>(held.size() * n + i)));
        held.push_back(std::move(v));
      }
      ASSERT_GT(held.size(), 0u);
      for (size_t k = 0; k < held.size(); ++k) {
        ASSERT_EQ(held[k].size(), n);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(held[k][i].as_int(), static_cast<int64_t>(k * n + i));
      }
      held.clear();
      EXPECT_EQ(a.live(), 0u);
      EXPECT_LE(a.pool().chunk_bytes(), kBound);
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer the pool's blocks stay as checked as the
// allocator's: a read of a block given back, or past a block into room not
// yet carved, stops the run with the sanitizer's report.
TEST(BlockPoolDeathTest, ASanitizedPoolReportsReadsOfBlocksNotHeld) {
  BlockPool pool;
  auto* given = static_cast<volatile unsigned char*>(pool.take(3));
  given[0] = 1;
  auto* held = static_cast<volatile unsigned char*>(pool.take(1));
  held[15] = 2;
  pool.give(const_cast<unsigned char*>(given), 3);
  EXPECT_DEATH((void)given[20], "use-after-poison");
  EXPECT_DEATH((void)held[16], "use-after-poison");
  // Taken again, the block is whole and readable.
  auto* again = static_cast<volatile unsigned char*>(pool.take(3));
  EXPECT_EQ(again, given);
  again[47] = 3;
  EXPECT_EQ(again[47], 3);
}
#endif

}  // namespace
}  // namespace jeq::interp
