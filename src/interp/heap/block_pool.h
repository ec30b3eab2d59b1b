// The small blocks of one run's storage (tuples, short lists, an
// instance's attributes, the entries of small dicts and sets), 1 to 16
// units of 16 bytes, carved from chunks the pool owns and handed back on
// chains of one size each, last freed first.
// A run holds hundreds of thousands of such blocks at once (the pairs of a
// zip, the keys of a dict of tuples); taken one by one from the allocator
// each costs its header, its search and, when they go by the thousand, the
// allocator's merging of its free lists, and neighbours made together land
// far apart. Here a block costs a pointer read and a write either way, and
// blocks made one after another lie side by side.
//
// The pool belongs to one run's account and goes with it: a block is given
// back to the pool of the account its vector is charged to, which is the
// one it was taken from, so no block crosses runs or threads. What a block
// is charged does not depend on where it lies: the account's charges are
// by formula, and the chunks' unused room is charged to no run, as freed
// blocks kept by the allocator are not. A freed block serves only its own
// size, so a run that fills the pool with blocks of one size, frees them
// and moves to another could make it hold many times what the run was
// ever charged: the pool's chunks stop at the run's bound (`limit`), and
// past it the blocks come from the allocator ("spilled"), which reuses
// freed room across sizes. All of it is freed with the account.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace jeq::interp {

class BlockPool {
 public:
  static constexpr size_t kUnitBytes = 16;
  static constexpr size_t kMaxUnits = 16;

  explicit BlockPool(size_t limit = SIZE_MAX) : limit_(limit) {}
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // A block of `units` units (1 to kMaxUnits, the caller's own sizes, never
  // input), its bytes unset; null when a new chunk would pass the limit or
  // the allocator refuses it: the caller spills.
  [[gnu::always_inline]] void* take(size_t units) {
    void*& head = heads_[units - 1];
    void* block = head;
    if (block == nullptr) [[unlikely]]
      return carve(units);
    reveal(block, units * kUnitBytes);
    head = next_of(block);
    return block;
  }
  // Gives back a block take(units) returned; it is the next one taken of
  // that size.
  [[gnu::always_inline]] void give(void* block, size_t units) {
    void*& head = heads_[units - 1];
    next_of(block) = head;
    head = block;
    hide(block, units * kUnitBytes);
  }

  // A block of `bytes` from the allocator, where take() found none; null
  // when the allocator refuses. From then on holds() looks at the chunks.
  [[gnu::noinline]] void* spill(size_t bytes);
  // Whether a block of one of the pool's sizes is the pool's own, to be
  // given back here, rather than spilled, to be freed. Every such block is
  // the pool's until it first spills.
  [[gnu::always_inline]] bool holds(const void* block) const { return !spilled_ || in_chunks(block); }
  // Whether some block of the pool's sizes came from the allocator.
  bool spilled() const { return spilled_; }

  // The bytes of the chunks taken from the allocator so far.
  size_t chunk_bytes() const { return chunk_bytes_; }

 private:
  // A freed block's first word chains it to the next of its size.
  static void*& next_of(void* block) { return *static_cast<void**>(block); }
  // Under the address sanitizer a block given back, and a chunk's room not
  // yet carved, are unreadable until taken: a use after free or past a
  // block's end is reported as the allocator's own blocks would be.
  static void hide([[maybe_unused]] void* bytes, [[maybe_unused]] size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(bytes, n);
#endif
  }
  static void reveal([[maybe_unused]] void* bytes, [[maybe_unused]] size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(bytes, n);
#endif
  }
  [[gnu::noinline]] void* carve(size_t units);
  bool add_chunk();
  bool in_chunks(const void* block) const;

  // The first chunk is small, for the many runs that hold a few blocks;
  // each next one is twice the last, up to a size the allocator still
  // takes from its own heap rather than mapping apart.
  static constexpr size_t kFirstChunkBytes = 4096;
  static constexpr size_t kLastChunkBytes = 65536;

  void* heads_[kMaxUnits] = {};
  char* bump_ = nullptr;
  char* end_ = nullptr;
  // The chunks, chained through their first word, their size in the
  // second.
  void* chunks_ = nullptr;
  size_t next_chunk_bytes_ = kFirstChunkBytes;
  size_t chunk_bytes_ = 0;
  size_t limit_;
  bool spilled_ = false;
  // Each chunk's first and end address, by first address: looked up only
  // once the pool has spilled.
  std::vector<std::pair<uintptr_t, uintptr_t>> ranges_;
};

}  // namespace jeq::interp
