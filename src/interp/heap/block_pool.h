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
// blocks kept by the allocator are not. What the pool holds is bounded by
// the most the run held at once, and all of it is freed with the account.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace jeq::interp {

class BlockPool {
 public:
  static constexpr size_t kUnitBytes = 16;
  static constexpr size_t kMaxUnits = 16;

  BlockPool() = default;
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // A block of `units` units (1 to kMaxUnits, the caller's own sizes, never
  // input), its bytes unset; null only when the allocator refuses a chunk.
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
};

}  // namespace jeq::interp
