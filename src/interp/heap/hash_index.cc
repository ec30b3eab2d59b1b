#include "interp/heap/hash_index.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/hash_entries.h"

namespace jeq::interp {

uint8_t* HashIndex::empty_ctrl() {
  alignas(16) static uint8_t kEmptyGroup[kGroupWidth] = {kCtrlEmpty, kCtrlEmpty, kCtrlEmpty, kCtrlEmpty,
                                                         kCtrlEmpty, kCtrlEmpty, kCtrlEmpty, kCtrlEmpty,
                                                         kCtrlEmpty, kCtrlEmpty, kCtrlEmpty, kCtrlEmpty,
                                                         kCtrlEmpty, kCtrlEmpty, kCtrlEmpty, kCtrlEmpty};
  return kEmptyGroup;
}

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

void HashIndex::erase_slot(uint64_t slot) {
  const uint64_t before = (slot - kGroupWidth) & bucket_mask_;
  const uint32_t empty_before = group_match_empty(ctrl_ + before).bits;
  const uint32_t empty_after = group_match_empty(ctrl_ + slot).bits;
  const unsigned lead = empty_before == 0 ? 16 : static_cast<unsigned>(__builtin_clz(empty_before)) - 16;
  const unsigned trail = empty_after == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(empty_after));
  uint8_t c = kCtrlDeleted;
  if (lead + trail < kGroupWidth) {
    c = kCtrlEmpty;
    ++growth_left_;
  }
  set_ctrl(slot, c);
  --items_;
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
  // Unrolled, the loop's own count and branch are paid once per four vectors.
#pragma GCC unroll 4
  for (uint64_t i = 0; i < buckets; ++i) slots[i] -= static_cast<int64_t>(slots[i] > above);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void move_bytes_down(void* dst, const void* src, size_t bytes) {
  // Each step loads its 64 bytes before it stores any, and its stores end
  // below the next step's loads, so no byte is read after it was
  // overwritten. The halves are vector moves, one or two each.
  using Half = long long __attribute__((vector_size(32)));
  auto* d = static_cast<char*>(dst);
  const auto* s = static_cast<const char*>(src);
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
