#include "interp/heap/block_pool.h"

#include <algorithm>
#include <cstdlib>

namespace jeq::interp {

BlockPool::~BlockPool() {
  while (chunks_ != nullptr) {
    void* chunk = chunks_;
    reveal(chunk, static_cast<size_t*>(chunk)[1]);
    chunks_ = next_of(chunk);
    std::free(chunk);
  }
}

void* BlockPool::carve(size_t units) {
  const size_t bytes = units * kUnitBytes;
  if (static_cast<size_t>(end_ - bump_) < bytes && !add_chunk()) return nullptr;
  void* block = bump_;
  bump_ += bytes;
  reveal(block, bytes);
  return block;
}

void* BlockPool::spill(size_t bytes) {
  spilled_ = true;
  return std::malloc(bytes);
}

bool BlockPool::in_chunks(const void* block) const {
  const auto at = reinterpret_cast<uintptr_t>(block);
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), at,
                             [](uintptr_t a, const std::pair<uintptr_t, uintptr_t>& r) { return a < r.first; });
  return it != ranges_.begin() && at < std::prev(it)->second;
}

bool BlockPool::add_chunk() {
  const size_t bytes = next_chunk_bytes_;
  if (bytes > limit_ || chunk_bytes_ > limit_ - bytes) return false;
  void* chunk = std::malloc(bytes);
  if (chunk == nullptr) return false;
  const auto first = reinterpret_cast<uintptr_t>(chunk);
  ranges_.insert(std::upper_bound(ranges_.begin(), ranges_.end(), std::make_pair(first, uintptr_t{0})),
                 {first, first + bytes});
  // The old chunk's tail is shorter than the block asked for, so it is a
  // block of a smaller size: it goes to that size's chain, not to waste.
  const size_t tail = static_cast<size_t>(end_ - bump_);
  if (tail >= kUnitBytes) {
    reveal(bump_, tail);
    give(bump_, tail / kUnitBytes);
  }
  next_of(chunk) = chunks_;
  static_cast<size_t*>(chunk)[1] = bytes;
  chunks_ = chunk;
  // The chain's word takes a whole unit, so every block stays aligned as
  // the allocator's own blocks are.
  bump_ = static_cast<char*>(chunk) + kUnitBytes;
  end_ = static_cast<char*>(chunk) + bytes;
  hide(bump_, bytes - kUnitBytes);
  chunk_bytes_ += bytes;
  if (next_chunk_bytes_ < kLastChunkBytes) next_chunk_bytes_ *= 2;
  return true;
}

}  // namespace jeq::interp
