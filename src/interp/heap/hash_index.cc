#include "interp/heap/hash_index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/hash_entries.h"

namespace jeq::interp {

uint64_t HashIndex::buckets_for(uint64_t n) {
  if (n == 0) return 0;
  if (n < 4) return 4;
  if (n < 8) return 8;
  if (n < 15) return 16;
  if (n > (uint64_t(1) << 61) - 1) fatal("Hash table capacity overflow");
  const uint64_t adjusted = n * 8 / 7;
  uint64_t b = 16;
  while (b < adjusted) b <<= 1;
  return b;
}

namespace {

// The positions and the control bytes share one block, positions first so
// that they stay aligned: a small dict pays one block's overhead, not two.
uint64_t index_block_bytes(uint64_t buckets) { return buckets * sizeof(uint64_t) + buckets + kGroupWidth; }

uint64_t index_charge(uint64_t buckets) { return buckets == 0 ? 0 : block_charge(index_block_bytes(buckets), 1); }

}  // namespace

uint64_t HashIndex::charged_bytes() const { return is_shared_empty() ? 0 : index_charge(bucket_mask_ + 1); }

void HashIndex::no_room() { fatal("hash index insert without room"); }
void HashIndex::no_position() { fatal("index position must be filed under its hash"); }

Result<HashIndex, MemoryExceeded> HashIndex::allocate(MemoryAccount& account, uint64_t buckets) {
  HashIndex ix;
  // Slots and control bytes must stay within what one allocation can hold.
  if (buckets > (uint64_t(1) << 58)) fatal("Hash table capacity overflow");
  auto charged = account.charge(index_charge(buckets));
  JEQ_TRY(charged);
  // Zeroed: slots are read before they are first filled, by the pass that
  // lowers positions after a removal. A large block comes zeroed from the
  // system at no cost.
  auto* slots = static_cast<uint64_t*>(std::calloc(1, index_block_bytes(buckets)));
  if (slots == nullptr) {
    account.credit(index_charge(buckets));
    return err(MemoryExceeded{account.live() + index_charge(buckets), account.bound()});
  }
  ix.account_ = &account;
  auto* ctrl = reinterpret_cast<uint8_t*>(slots + buckets);
  std::memset(ctrl, kCtrlEmpty, buckets + kGroupWidth);
  ix.ctrl_ = ctrl;
  ix.slots_ = slots;
  ix.bucket_mask_ = buckets - 1;
  ix.growth_left_ = capacity_for_mask(buckets - 1, false);
  return ix;
}

Result<HashIndex, MemoryExceeded> HashIndex::with_capacity(MemoryAccount& account, uint64_t n) {
  const uint64_t buckets = buckets_for(n);
  if (buckets == 0) return HashIndex();
  return allocate(account, buckets);
}

HashIndex::~HashIndex() { release(); }

void HashIndex::release() {
  if (ctrl_ != empty_ctrl()) {
    const uint64_t charged = charged_bytes();
    std::free(slots_);  // the one block, control bytes included
    account_->credit(charged);
  }
  ctrl_ = empty_ctrl();
  slots_ = nullptr;
}

uint64_t HashIndex::find_insert_slot(uint64_t hash) const {
  Probe probe(hash, bucket_mask_);
  for (;;) {
    const GroupMask m = group_match_empty_or_deleted(ctrl_ + probe.pos);
    if (m.any()) return vacancy_in(probe.pos, m);
    probe.next();
  }
}

uint64_t HashIndex::probe_groups(uint64_t hash) const {
  Probe probe(hash, bucket_mask_);
  uint64_t groups = 1;
  while (!group_match_empty(ctrl_ + probe.pos).any()) {
    probe.next();
    ++groups;
  }
  return groups;
}

void HashIndex::clear() {
  if (is_shared_empty()) return;
  std::memset(ctrl_, kCtrlEmpty, bucket_mask_ + 1 + kGroupWidth);
  items_ = 0;
  growth_left_ = capacity();
}

bool HashIndex::full_window_over(uint64_t slot) const {
  // Below 16 buckets every window reads bytes past the last bucket, which
  // no slot mirrors and so stay empty.
  if (bucket_mask_ < kGroupWidth - 1) return false;
  const uint64_t before = (slot - kGroupWidth) & bucket_mask_;
  const uint32_t empty_before = group_match_empty(ctrl_ + before).bits;
  const uint32_t empty_after = group_match_empty(ctrl_ + slot).bits;
  const unsigned lead = empty_before == 0 ? 16 : static_cast<unsigned>(__builtin_clz(empty_before)) - 16;
  const unsigned trail = empty_after == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(empty_after));
  return lead + trail >= kGroupWidth;
}

void HashIndex::erase_slot(uint64_t slot) {
  uint8_t c = kCtrlDeleted;
  if (!full_window_over(slot)) {
    c = kCtrlEmpty;
    ++growth_left_;
  }
  set_ctrl(slot, c);
  --items_;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
uint64_t
HashIndex::freed_slots() const {
  // Counted in byte lanes, 32 control bytes a step, each lane emptied into
  // the total before it could pass 255: no count of a mask's bits per group.
  using Bytes = int8_t __attribute__((vector_size(32)));
  const uint64_t buckets = bucket_mask_ + 1;
  uint64_t total = 0;
  uint64_t at = 0;
  while (at + sizeof(Bytes) <= buckets) {
    Bytes lanes = {};
    const uint64_t end = std::min(buckets, at + 255 * sizeof(Bytes));
    for (; at + sizeof(Bytes) <= end; at += sizeof(Bytes)) {
      Bytes c;
      std::memcpy(&c, ctrl_ + at, sizeof c);
      lanes -= c == static_cast<int8_t>(kCtrlFreed);
    }
    for (unsigned i = 0; i < sizeof(Bytes); ++i) total += static_cast<uint8_t>(lanes[i]);
  }
  for (; at < buckets; ++at) total += ctrl_[at] == kCtrlFreed;
  return total;
}

bool HashIndex::free_slot(uint64_t slot) {
  uint8_t c = kCtrlEmpty;
  if (full_window_over(slot)) {
    // Filed and deleted slots together never pass the full capacity, so
    // the empty and freed ones number at least buckets - capacity; with at
    // most half of those freed, an empty slot remains for every probe to
    // end at.
    const uint64_t most = (bucket_mask_ + 1 - capacity()) / 2;
    if (most == 0 || freed_slots() >= most) return false;
    c = kCtrlFreed;
  }
  set_ctrl(slot, c);
  ++growth_left_;
  --items_;
  return true;
}

uint64_t HashIndex::slot_of(uint64_t hash, uint64_t position) const {
  constexpr uint64_t kNone = ~uint64_t(0);
  uint64_t slot = kNone;
  for_each_match(hash, [&](uint64_t at, uint64_t p) {
    if (p != position) return true;
    slot = at;
    return false;
  });
  if (slot == kNone) no_position();
  return slot;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
// Twice the lanes where the processor has them. Not in the sanitizer
// builds: the choice is made by a resolver that runs while the program is
// being loaded, before a sanitizer's runtime is ready for the calls it
// instruments into it.
__attribute__((target_clones("avx2", "default")))
#endif
void HashIndex::shift_positions_after(uint64_t position) {
  // No control byte is read: empty and deleted slots hold positions too
  // (zero from allocation, or what they held when full), and lowering the
  // ones above `position` with the filed ones does no harm, as no lookup
  // reads a slot whose tag does not match. Positions stay below 2^63, so
  // they compare as signed words, which a vector compare does in one step
  // (its all-ones mask is the -1 to add), and the loop has no branch to
  // keep it from being vectorised.
  auto* const slots = reinterpret_cast<int64_t*>(slots_);
  const auto above = static_cast<int64_t>(position);
  const uint64_t buckets = bucket_mask_ + 1;
  // Eight vectors of four slots a step, so that the loop's own count and
  // branch are paid once per 32 slots; the bucket count, a power of two,
  // is a multiple of that from 32 buckets on.
  using Words = int64_t __attribute__((vector_size(32)));
  constexpr uint64_t kLanes = sizeof(Words) / sizeof(int64_t);
  constexpr uint64_t kStep = 8 * kLanes;
  uint64_t i = 0;
  if (buckets % kStep == 0) {
    const Words bound = {above, above, above, above};
    for (; i < buckets; i += kStep) {
#pragma GCC unroll 8
      for (uint64_t k = i; k < i + kStep; k += kLanes) {
        Words w;
        std::memcpy(&w, slots + k, sizeof w);
        w += w > bound;
        std::memcpy(slots + k, &w, sizeof w);
      }
    }
  }
  for (; i < buckets; ++i) slots[i] -= static_cast<int64_t>(slots[i] > above);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void move_bytes_down(void* dst, const void* src, size_t bytes) {
  // Each step loads its 64 or 128 bytes before it stores any, and its stores end
  // below the next step's loads, so no byte is read after it was
  // overwritten. The halves are vector moves, one or two each.
  using Half = long long __attribute__((vector_size(32)));
  auto* d = static_cast<char*>(dst);
  const auto* s = static_cast<const char*>(src);
  // Long moves take 128 bytes a step, paying the loop's count once for
  // four vector moves.
  for (; bytes >= 4 * sizeof(Half); bytes -= 4 * sizeof(Half), s += 4 * sizeof(Half), d += 4 * sizeof(Half)) {
    Half a;
    Half b;
    Half c;
    Half e;
    std::memcpy(&a, s, sizeof a);
    std::memcpy(&b, s + sizeof a, sizeof b);
    std::memcpy(&c, s + 2 * sizeof a, sizeof c);
    std::memcpy(&e, s + 3 * sizeof a, sizeof e);
    std::memcpy(d, &a, sizeof a);
    std::memcpy(d + sizeof a, &b, sizeof b);
    std::memcpy(d + 2 * sizeof a, &c, sizeof c);
    std::memcpy(d + 3 * sizeof a, &e, sizeof e);
  }
  for (; bytes >= 2 * sizeof(Half); bytes -= 2 * sizeof(Half), s += 2 * sizeof(Half), d += 2 * sizeof(Half)) {
    Half a;
    Half b;
    std::memcpy(&a, s, sizeof a);
    std::memcpy(&b, s + sizeof a, sizeof b);
    std::memcpy(d, &a, sizeof a);
    std::memcpy(d + sizeof a, &b, sizeof b);
  }
  if (bytes != 0) std::memmove(d, s, bytes);
}

Result<HashIndex, MemoryExceeded> HashIndex::clone(MemoryAccount& account) const {
  if (is_shared_empty()) return HashIndex();
  const uint64_t buckets = bucket_mask_ + 1;
  auto allocated = allocate(account, buckets);
  JEQ_TRY(allocated);
  HashIndex ix = std::move(*allocated);
  std::memcpy(ix.ctrl_, ctrl_, buckets + kGroupWidth);
  std::memcpy(ix.slots_, slots_, buckets * sizeof(uint64_t));
  ix.growth_left_ = growth_left_;
  ix.items_ = items_;
  return ix;
}

}  // namespace jeq::interp
