/*
 * Hands out aligned memory by advancing a cursor through blocks that the arena keeps until it is
 * destroyed.
 */
#include "interp/parse/arena.h"

#include <cstdint>

namespace jeq::parse {

void* Arena::allocate(size_t size, size_t align) {
  uintptr_t p = reinterpret_cast<uintptr_t>(cur_);
  // Needs a power-of-two align. With align 8 and an address ending in 5 the pad is 3; the outer
  // mask turns 8 into 0 for an aligned address.
  size_t pad = (align - (p & (align - 1))) & (align - 1);
  if (size > kLarge && (cur_ == nullptr || pad + size > left_)) {
    // A large run gets a block of its own; the current block stays in use.
    blocks_.emplace_back(new unsigned char[size + align]);
    reserved_ += size + align;
    uintptr_t q = reinterpret_cast<uintptr_t>(blocks_.back().get());
    return blocks_.back().get() + ((align - (q & (align - 1))) & (align - 1));
  }
  if (cur_ == nullptr || pad + size > left_) {
    // The extra align bytes cover the largest possible pad, align - 1.
    size_t want = size + align;
    size_t block = next_block_;
    if (block < want) block = want;
    if (next_block_ < 1024 * 1024) next_block_ *= 2;
    blocks_.emplace_back(new unsigned char[block]);
    reserved_ += block;
    cur_ = blocks_.back().get();
    left_ = block;
    p = reinterpret_cast<uintptr_t>(cur_);
    pad = (align - (p & (align - 1))) & (align - 1);
  }
  unsigned char* out = cur_ + pad;
  cur_ = out + size;
  left_ -= pad + size;
  return out;
}

}  // namespace jeq::parse
