// The index of dict and set storage: entry positions filed under the stored
// hashes of their entries, in groups of 16 one-byte control tags (empty,
// deleted, or the top seven bits of the hash), at most seven eighths full
// (buckets - 1 for tables of 8 buckets or fewer), the last 16 control bytes
// mirroring the first group. It never hashes or compares a key: callers give
// hashes, and growth refiles positions through the caller's stored hashes.
#pragma once

#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/result.h"
#include "interp/heap/account.h"

namespace jeq::interp {

inline constexpr uint8_t kCtrlEmpty = 0xFF;
inline constexpr uint8_t kCtrlDeleted = 0x80;
// A slot a removal gave up with its room: probes pass over it as over a
// deleted one, and filling it takes room as filling an empty one does.
inline constexpr uint8_t kCtrlFreed = 0x81;
inline constexpr uint64_t kGroupWidth = 16;

// A 16-bit set of matching slots within a group, lowest first.
struct GroupMask {
  uint32_t bits = 0;
  bool any() const { return bits != 0; }
  unsigned lowest() const { return static_cast<unsigned>(__builtin_ctz(bits)); }
  void drop_lowest() { bits &= bits - 1; }
};

// Inline: every probe of every lookup runs them, once per group.
#if defined(__SSE2__)
inline GroupMask group_match_tag(const uint8_t* ctrl, uint8_t tag) {
  const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctrl));
  const __m128i t = _mm_set1_epi8(static_cast<char>(tag));
  return {static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(g, t)))};
}
inline GroupMask group_match_empty_or_deleted(const uint8_t* ctrl) {
  const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctrl));
  return {static_cast<uint32_t>(_mm_movemask_epi8(g))};
}
#else
inline GroupMask group_match_tag(const uint8_t* ctrl, uint8_t tag) {
  uint32_t bits = 0;
  for (unsigned i = 0; i < kGroupWidth; ++i) bits |= static_cast<uint32_t>(ctrl[i] == tag) << i;
  return {bits};
}
inline GroupMask group_match_empty_or_deleted(const uint8_t* ctrl) {
  uint32_t bits = 0;
  for (unsigned i = 0; i < kGroupWidth; ++i) bits |= static_cast<uint32_t>((ctrl[i] & 0x80) != 0) << i;
  return {bits};
}
#endif
inline GroupMask group_match_empty(const uint8_t* ctrl) { return group_match_tag(ctrl, kCtrlEmpty); }

class HashIndex {
 public:
  HashIndex() = default;  // the shared empty index: allocates nothing
  ~HashIndex();
  HashIndex(HashIndex&& o) noexcept { take(o); }
  HashIndex& operator=(HashIndex&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  HashIndex(const HashIndex&) = delete;
  HashIndex& operator=(const HashIndex&) = delete;

  // An empty index sized for n entries, charged to the run's account. n = 0
  // allocates nothing; a size beyond any table is the fatal "Hash table
  // capacity overflow".
  static Result<HashIndex, MemoryExceeded> with_capacity(MemoryAccount& account, uint64_t n);
  // Bucket count for n entries (0 for the empty index).
  static uint64_t buckets_for(uint64_t n);

  uint64_t buckets() const { return ctrl_ == empty_ctrl() ? 0 : bucket_mask_ + 1; }
  uint64_t bucket_mask() const { return bucket_mask_; }
  uint64_t growth_left() const { return growth_left_; }
  uint64_t items() const { return items_; }
  // Full capacity: positions the index holds before it must grow.
  uint64_t capacity() const { return capacity_for_mask(bucket_mask_, ctrl_ == empty_ctrl()); }
  bool is_shared_empty() const { return ctrl_ == empty_ctrl(); }

  // Calls f(slot, position) for every slot whose tag matches the hash, in
  // probe order, until f returns false or the probe meets an empty slot.
  template <class F>
  [[gnu::always_inline]] void for_each_match(uint64_t hash, F&& f) const {
    const uint8_t tag = tag_of(hash);
    uint64_t pos = start_of(hash, bucket_mask_);
    for (uint64_t turns = 0;;) {
      const uint8_t* g = ctrl_ + pos;
      GroupMask m = group_match_tag(g, tag);
      while (m.any()) {
        const uint64_t slot = (pos + m.lowest()) & bucket_mask_;
        if (!f(slot, slots_[slot])) return;
        m.drop_lowest();
      }
      if (group_match_empty(g).any()) [[likely]]
        return;
      turns = 5 * turns + 1;
      pos = window_of(opaque(hash), turns, bucket_mask_);
    }
  }

  // for_each_match that also finds the slot insert would file a new
  // position of `hash` in: the first empty or deleted slot of the probe,
  // which ends no later than the group where a miss ends. That slot, when
  // the probe meets an empty slot; kStopped when f stopped it.
  static constexpr uint64_t kStopped = ~uint64_t(0);
  template <class F>
  uint64_t match_or_vacancy(uint64_t hash, F&& f) const {
    const uint8_t tag = tag_of(hash);
    Probe probe(hash, bucket_mask_);
    uint64_t vacancy = kStopped;
    for (;;) {
      const uint8_t* g = ctrl_ + probe.pos;
      GroupMask m = group_match_tag(g, tag);
      while (m.any()) {
        const uint64_t slot = (probe.pos + m.lowest()) & bucket_mask_;
        if (!f(slot, slots_[slot])) return kStopped;
        m.drop_lowest();
      }
      if (vacancy == kStopped) {
        if (const GroupMask free = group_match_empty_or_deleted(g); free.any()) {
          vacancy = vacancy_in(probe.pos, free);
        }
      }
      if (group_match_empty(g).any()) return vacancy;
      probe.next();
    }
  }
  // Files `position` under `hash` in the slot match_or_vacancy just gave,
  // nothing having changed since; make_room must have left room.
  // An empty or freed slot takes room; a deleted one had kept its own.
  void insert_at(uint64_t slot, uint64_t hash, uint64_t position) {
    if (ctrl_[slot] != kCtrlDeleted) {
      if (growth_left_ == 0) no_room();
      --growth_left_;
    }
    set_ctrl(slot, tag_of(hash));
    slots_[slot] = position;
    ++items_;
  }

  // The groups a lookup of `hash` reads before it meets an empty slot: what
  // a miss costs.
  uint64_t probe_groups(uint64_t hash) const;

  // Makes room for one more position: when none is left the index grows (a
  // charge) or is rebuilt, refiling positions 0..items-1 under hash_at(p).
  // A refused charge leaves the index as it was.
  template <class HashAt>
  Result<void, MemoryExceeded> make_room(MemoryAccount& account, HashAt&& hash_at) {
    if (growth_left_ > 0) return {};
    const uint64_t cap = capacity();
    const uint64_t n = items_;
    if (n + 1 > cap / 2) {
      auto bigger = with_capacity(account, n + 1 > cap + 1 ? n + 1 : cap + 1);
      JEQ_TRY(bigger);
      *this = std::move(*bigger);
    } else {
      clear();
    }
    refile_all(n, hash_at);
    return {};
  }

  // Files `position` under `hash`; make_room must have left room.
  template <class HashAt>
  void insert(uint64_t hash, uint64_t position, HashAt&&) {
    insert_at(find_insert_slot(hash), hash, position);
  }

  // Empties every slot; the bucket count stays.
  void clear();
  // Removes one slot: empty when no full probe window passes over it, else deleted.
  void erase_slot(uint64_t slot);

  // Takes out the slot holding `position`, filed under `hash`, and files
  // every later position one lower, as the entries behind a removed one move
  // down; hash_at(q) is the stored hash of the entry now at q. A few moved
  // entries are found one by one under their hashes; many are moved by one
  // pass over every slot, cheaper per slot than a probe per entry. A
  // position not filed under its hash is a broken invariant (fatal).
  template <class HashAt>
  void remove_position(uint64_t hash, uint64_t position, HashAt&& hash_at) {
    remove_position_at(slot_of(hash, position), position, hash_at);
  }
  // The same where the lookup that found the position gave its slot.
  template <class HashAt>
  void remove_position_at(uint64_t slot, uint64_t position, HashAt&& hash_at) {
    if (is_shared_empty() || slot > bucket_mask_ || slots_[slot] != position) no_position();
    erase_slot(slot);
    lower_positions_after(position, hash_at);
  }
  // remove_position_at leaving the room that refiling the remaining
  // entries into the emptied slots would leave: every slot not holding a
  // position counts as room, so a later insert grows the index exactly when
  // it would grow that rebuilt one. The slot is freed (see free_slot); where
  // slots marked deleted by erases hold room back, or the freed ones would
  // crowd the table, the positions are refiled so.
  //
  // Out of line: inlined, its refiling would crowd out the inlining of the
  // lookups in the callers.
  template <class HashAt>
  [[gnu::noinline]] void remove_position_unmarked_at(uint64_t slot, uint64_t position, HashAt&& hash_at) {
    if (is_shared_empty() || slot > bucket_mask_ || slots_[slot] != position) no_position();
    if (growth_left_ + items_ == capacity_for_mask(bucket_mask_, false) && free_slot(slot)) {
      lower_positions_after(position, hash_at);
      return;
    }
    const uint64_t n = items_ - 1;
    clear();
    refile_all(n, hash_at);
  }
  // remove_position_unmarked_at where the entry stays in place (a hole
  // its storage closes later): no later position is lowered, and where the
  // index must be rebuilt, refile(*this) files the remaining entries, in
  // order, after clear(). Slot for slot, the index ends as
  // remove_position_unmarked_at leaves it, but for the positions.
  template <class Refile>
  [[gnu::noinline]] void remove_position_in_place_at(uint64_t slot, uint64_t position, Refile&& refile) {
    if (is_shared_empty() || slot > bucket_mask_ || slots_[slot] != position) no_position();
    if (growth_left_ + items_ == capacity_for_mask(bucket_mask_, false) && free_slot(slot)) return;
    clear();
    refile(*this);
  }
  // The slot holding `position` under `hash` (fatal when there is none).
  uint64_t slot_of_position(uint64_t hash, uint64_t position) const { return slot_of(hash, position); }
  // Whether `passes` passes lowering positions over every slot cost less
  // than refiling `moved` positions one by one under their hashes.
  bool lowering_cheaper(uint64_t passes, uint64_t moved) const {
    return passes * (bucket_mask_ + 1) < moved * kRefileSlots;
  }
  // Every filed position above `position` one lower, in one pass.
  void lower_positions_above(uint64_t position) {
    if (!is_shared_empty()) shift_positions_after(position);
  }
  // Files position `to` in the slot that holds `from` under `hash` (fatal
  // when none does).
  void move_position(uint64_t hash, uint64_t from, uint64_t to) { slots_[filed_slot(hash, from)] = to; }
  template <class HashAt>
  void remove_position_unmarked(uint64_t hash, uint64_t position, HashAt&& hash_at) {
    remove_position_unmarked_at(slot_of(hash, position), position, hash_at);
  }
  // Refiles positions 0..n-1 under hash_at(p) after clear().
  template <class HashAt>
  void refile_all(uint64_t n, HashAt&& hash_at) {
    for (uint64_t p = 0; p < n; ++p) insert(hash_at(p), p, hash_at);
  }

  // A slot-for-slot copy (same buckets, control bytes and positions), charged.
  Result<HashIndex, MemoryExceeded> clone(MemoryAccount& account) const;
  // What the index's blocks are charged (0 for the shared empty index).
  uint64_t charged_bytes() const;

 private:
  // The group every index without a block reads: all empty, never
  // written. Inline, as every construction and emptiness test asks for it.
  alignas(16) static inline uint8_t kEmptyGroup[kGroupWidth] = {kCtrlEmpty, kCtrlEmpty, kCtrlEmpty, kCtrlEmpty,
                                                                kCtrlEmpty, kCtrlEmpty, kCtrlEmpty, kCtrlEmpty,
                                                                kCtrlEmpty, kCtrlEmpty, kCtrlEmpty, kCtrlEmpty,
                                                                kCtrlEmpty, kCtrlEmpty, kCtrlEmpty, kCtrlEmpty};
  static uint8_t* empty_ctrl() { return kEmptyGroup; }
  static Result<HashIndex, MemoryExceeded> allocate(MemoryAccount& account, uint64_t buckets);
  [[noreturn]] static void no_room();
  [[noreturn]] static void no_position();
  static constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
  // The top seven bits of the hash after a multiplicative mix: small ints
  // hash to themselves, and their raw top bits would give every one the
  // same tag.
  static uint8_t tag_of(uint64_t hash) { return static_cast<uint8_t>((hash * kMix) >> 57); }

  // The windows of 16 slots that insert, lookup and erase read for a hash,
  // in order. The first starts at the raw hash stretched by an eighth, so
  // consecutive small ints (which hash to themselves) are filed in order in
  // neighbouring memory, with one slot left free after every eight: each
  // window over them holds an empty slot, and a miss landing among them
  // reads one window, where unstretched they would fill one solid run of
  // groups to be read to its end. At most seven eighths full, a table's
  // consecutive keys span at most 63/64 of it, so they never wrap onto
  // themselves. Each later window jumps by whole groups under a recurrence
  // stirred by the mixed hash, so other collisions leave a crowded stretch
  // after a jump or two.
  //
  // Every window is read once: with G = buckets / 16 groups, window i
  // starts at start + 16 * (g_i mod G), where g_0 = 0 and g_{i+1} = 5 g_i + c
  // for an odd c taken from the mixed hash. G is a power of two, c is odd and
  // 5 - 1 is a multiple of 4, so the recurrence has full period mod G: the
  // first G windows start at start + 16 r for every r < G, each once, and
  // tile the table. The index always keeps an empty slot (at most seven
  // eighths full, or buckets - 1), so every probe meets one within G windows
  // and ends, and no probe offers the same slot twice. Tables of fewer than
  // 16 buckets read all their slots in the first window, whose bytes past
  // the last bucket stay empty.
  //
  // g_i = c * t_i with t_0 = 0 and t_{i+1} = 5 t_i + 1, so a probe carries
  // only t and its hash: c and the start are worked out again at each jump,
  // which few probes make, and the lookups' loops keep their registers for
  // the entries they compare.
  struct Probe {
    Probe(uint64_t hash, uint64_t mask) : pos(start_of(hash, mask)), hash(hash), mask(mask) {}
    void next() {
      turns = 5 * turns + 1;
      pos = window_of(hash, turns, mask);
    }
    uint64_t pos;

   private:
    uint64_t hash;
    uint64_t mask;
    uint64_t turns = 0;
  };
  // The same word, which the compiler cannot see through: a jump's work
  // stays on the jump's path instead of being hoisted before the loop,
  // where its results would take registers (or stack) for every probe.
  static uint64_t opaque(uint64_t x) {
    asm("" : "+r"(x));
    return x;
  }
  static uint64_t start_of(uint64_t hash, uint64_t mask) { return (hash + (hash >> 3)) & mask; }
  // The high half carries the mix's best bits, and the recurrence reads
  // the low ones.
  static uint64_t step_of(uint64_t hash) {
    const uint64_t m = hash * kMix;
    return (m ^ (m >> 32)) | 1;
  }
  static uint64_t window_of(uint64_t hash, uint64_t turns, uint64_t mask) {
    return (start_of(hash, mask) + ((step_of(hash) * turns) << 4)) & mask;
  }
  static uint64_t capacity_for_mask(uint64_t mask, bool empty) {
    if (empty) return 0;
    return mask < 8 ? mask : (mask + 1) / 8 * 7;
  }
  uint64_t find_insert_slot(uint64_t hash) const;
  // The slot of the lowest empty or deleted byte of the group at `pos`.
  // Tables smaller than a group read trailing bytes that map onto full
  // slots; the first group then holds the answer.
  uint64_t vacancy_in(uint64_t pos, GroupMask free) const {
    const uint64_t slot = (pos + free.lowest()) & bucket_mask_;
    if ((ctrl_[slot] & 0x80) == 0) return group_match_empty_or_deleted(ctrl_).lowest();
    return slot;
  }
  // Whether a probe window of 16 full slots passes over the slot: then it
  // cannot be emptied, or a lookup could stop short of a position filed
  // beyond it.
  bool full_window_over(uint64_t slot) const;
  // Takes a slot out and gives its room back: empty where no full window
  // passes over it, else kCtrlFreed. Freed slots end no probe, so at most
  // half the slots beyond the full capacity may be freed at once, keeping an
  // empty slot in every table; false, with nothing changed, where one more
  // would pass that.
  bool free_slot(uint64_t slot);
  uint64_t freed_slots() const;
  // After the slot of `position` was erased and its entry taken out: every
  // later position one lower, each filed under hash_at(q) of its new place.
  template <class HashAt>
  void lower_positions_after(uint64_t position, HashAt&& hash_at) {
    const uint64_t moved = items_ - position;
    if (moved == 0) return;  // the last entry: nothing moves down
    if (moved * kRefileSlots >= bucket_mask_ + 1) {
      shift_positions_after(position);
      return;
    }
    refile_moved(position, hash_at);
  }
  // Out of line, so that the removals that inline their callers do not
  // grow by a probe loop.
  template <class HashAt>
  [[gnu::noinline]] void refile_moved(uint64_t position, HashAt&& hash_at) {
    for (uint64_t q = position; q < items_; ++q) slots_[filed_slot(hash_at(q), q + 1)] = q;
  }
  // slot_of inline, for the loop that refiles moved entries: the call and
  // callback of the lookup would cost as much again as its probe.
  [[gnu::always_inline]] uint64_t filed_slot(uint64_t hash, uint64_t position) const {
    const uint8_t tag = tag_of(hash);
    Probe probe(hash, bucket_mask_);
    for (;;) {
      const uint8_t* g = ctrl_ + probe.pos;
      for (GroupMask m = group_match_tag(g, tag); m.any(); m.drop_lowest()) {
        const uint64_t slot = (probe.pos + m.lowest()) & bucket_mask_;
        if (slots_[slot] == position) return slot;
      }
      if (group_match_empty(g).any()) no_position();
      probe.next();
    }
  }
  // The slot holding `position` under `hash` (fatal when there is none).
  uint64_t slot_of(uint64_t hash, uint64_t position) const;
  // Every filed position above `position` one lower.
  void shift_positions_after(uint64_t position);
  // Refiling one moved entry under its hash costs about as many
  // instructions as lowering this many slots in the pass (measured: some 40
  // a refile by the inline probe, 1.1 a slot with eight vectors of 4 slots
  // a step); the pass reads memory in order, the refiles at random, so it
  // is taken at the lower end.
  static constexpr uint64_t kRefileSlots = 40;
  void set_ctrl(uint64_t slot, uint8_t c) {
    ctrl_[slot] = c;
    ctrl_[((slot - kGroupWidth) & bucket_mask_) + kGroupWidth] = c;
  }

  void take(HashIndex& o) {
    ctrl_ = o.ctrl_;
    slots_ = o.slots_;
    bucket_mask_ = o.bucket_mask_;
    growth_left_ = o.growth_left_;
    items_ = o.items_;
    account_ = o.account_;
    o.ctrl_ = empty_ctrl();
    o.slots_ = nullptr;
    o.bucket_mask_ = o.growth_left_ = o.items_ = 0;
  }
  void release();

  uint8_t* ctrl_ = empty_ctrl();
  uint64_t* slots_ = nullptr;
  uint64_t bucket_mask_ = 0;
  uint64_t growth_left_ = 0;
  uint64_t items_ = 0;
  MemoryAccount* account_ = nullptr;  // set with the first block
};

}  // namespace jeq::interp
