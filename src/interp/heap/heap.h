// The run's object store: paged slots that never move, exact reference
// counts, readers that protect a slot, and the bookkeeping of the cycle
// collector and of the host boundary.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/account.h"
#include "interp/heap/instance_layouts.h"
#include "interp/heap/objects.h"
#include "interp/heap/resource.h"
#include "interp/value/value.h"

namespace jeq::interp {

inline constexpr uint64_t kSlotsPerPage = 256;

std::string heap_id_debug(HeapId id);  // "HeapId(5)"

// One slot record: the object and, in its header, the slot's bookkeeping
// (see HeapObject). The slot is live exactly while it holds a payload.
class HeapSlot {
 public:
  HeapObject payload;

  bool live() const { return payload.has_payload(); }
  // live() from the header word read whole, for a release, which reads the
  // word for its count next: one load serves both.
  bool live_by_word() const { return static_cast<uint8_t>(payload.word_) != HeapObject::kNoPayload; }
  uint64_t refcount() const { return payload.word_ >> kRefShift; }
  void set_refcount(uint64_t n) { payload.word_ = (payload.word_ & (kOneRef - 1)) | (n << kRefShift); }
  void add_ref() { payload.word_ += kOneRef; }
  void drop_ref() { payload.word_ -= kOneRef; }
  // The header word's second byte read alone, as the tag is (see
  // HeapObject::tag).
  GcState gc() const {
    uint8_t g = 0;
    std::memcpy(&g, reinterpret_cast<const unsigned char*>(&payload.word_) + 1, 1);
    return static_cast<GcState>(g);
  }
  void set_gc(GcState g) {
    payload.word_ = (payload.word_ & ~uint64_t{0xff00}) | (uint64_t{static_cast<uint8_t>(g)} << 8);
  }
  uint32_t readers() const { return payload.readers_; }
  void set_readers(uint32_t n) { payload.readers_ = n; }
  void add_reader() {
    // Each reader is an open HeapPtr on the native stack: 2^32 of them
    // cannot exist at once.
    if (payload.readers_ == UINT32_MAX) [[unlikely]]
      fatal("HeapPtr::entry: too many readers");
    ++payload.readers_;
  }
  void drop_reader() { --payload.readers_; }
  // Whether releasing one reference of this live slot only lowers its count:
  // it has more than one, and it is a candidate already or can never become
  // one (a kind that is never a container, or a tuple holding no reference).
  // An itertools iterator's answer lies in its payload: it is left to the
  // full release, as is every other case.
  [[gnu::always_inline]] bool release_only_drops() const {
    const uint64_t w = payload.word_;
    if (w < 2 * kOneRef) return false;
    if (gc() == GcState::Candidate) return true;
    const unsigned kind = static_cast<uint8_t>(w) & 63;
    if (((kNeverContainerKinds >> kind) & 1) != 0) return true;
    return kind == static_cast<unsigned>(HeapKind::Tuple) && !payload.get<Tuple>()->has_refs;
  }
  // Whether releasing one reference of this live slot frees a tuple that
  // holds no reference, with no walk and no cleanup: its last reference,
  // no reader, and kept (a tuple of no reference is never a candidate).
  [[gnu::always_inline]] bool last_of_plain_tuple() {
    constexpr uint64_t kSole =
        kOneRef | (uint64_t{static_cast<uint8_t>(GcState::Kept)} << 8) | static_cast<uint8_t>(HeapKind::Tuple);
    return payload.word_ == kSole && payload.readers_ == 0 && !payload.known<Tuple>().has_refs;
  }
  // Whether this live slot holds an object of `kind` with one reference, no
  // reader, and kept: releasing that reference frees it, with no candidate
  // to forget.
  [[gnu::always_inline]] bool sole_kept_of(HeapKind kind) const {
    const uint64_t sole = kOneRef | (uint64_t{static_cast<uint8_t>(GcState::Kept)} << 8) | static_cast<uint8_t>(kind);
    return payload.word_ == sole && payload.readers_ == 0;
  }
  uint32_t charge_units() const { return payload.charge_units_; }
  void set_charge_units(uint32_t n) { payload.charge_units_ = n; }
  // Destroys the payload and clears the bookkeeping: a free slot holds no
  // references, readers, charge or collector state, so a payload built in
  // it is seen by nothing (a collection its charge runs among them) as more
  // than a new object.
  void free_payload() {
    payload.reset();
    clear_header();
  }
  // free_payload() for a list or tuple whose block is let go already: the
  // destructor would free nothing more, so none is run.
  template <class T>
  void free_emptied_items() {
    static_assert(std::is_same_v<T, Tuple> || std::is_same_v<T, List>, "a payload of one item block");
    clear_header();
  }
  // The same for a payload known to be an inline T.
  template <class T>
  void free_payload_as() {
    payload.reset_known<T>();
    clear_header();
  }

 private:
  void clear_header() {
    payload.word_ = HeapObject::kNoPayload;
    payload.readers_ = 0;
    payload.charge_units_ = 0;
  }
  static constexpr unsigned kRefShift = 16;
  static constexpr uint64_t kOneRef = uint64_t{1} << kRefShift;
  static_assert(kHeapKindCount < 64, "a kind is a bit of a 64-bit mask");
  static constexpr uint64_t kNeverContainerKinds = ~kContainerKindMask & ((uint64_t{1} << kHeapKindCount) - 1) &
                                                   ~(uint64_t{1} << static_cast<unsigned>(HeapKind::ItertoolsIterator));
};
static_assert(sizeof(HeapSlot) == 64);

// The free ids, last freed on top. Every release of an object pushes one and
// nearly every allocation pops one, so both stay inline; the growth (rare,
// by doubling) is out of line. Machine bookkeeping, like the pages.
class FreeIds {
 public:
  FreeIds() = default;
  ~FreeIds() { std::free(ids_); }
  FreeIds(const FreeIds&) = delete;
  FreeIds& operator=(const FreeIds&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  HeapId front() const { return at(0); }
  HeapId back() const { return at(size_ - 1); }
  const HeapId* begin() const { return ids_; }
  const HeapId* end() const { return ids_ + size_; }
  void push(HeapId id) {
    if (size_ == cap_) [[unlikely]]
      grow();
    ids_[size_++] = id;
  }
  bool has_room() const { return size_ != cap_; }
  // push() where has_room() said so.
  [[gnu::always_inline]] void push_in_room(HeapId id) { ids_[size_++] = id; }
  // The top id, taken off; none is a broken invariant.
  HeapId pop() {
    if (size_ == 0) [[unlikely]]
      fatal("no free id to take");
    return ids_[--size_];
  }

 private:
  HeapId at(size_t i) const {
    if (i >= size_) [[unlikely]]
      fatal("free id index out of range");
    return ids_[i];
  }
  void grow();

  HeapId* ids_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// The slot storage: one range of address space reserved when the heap is
// made and never moved, so that a slot is found from its id with a single
// load. Its pages of 256 records are made usable as ids first reach them;
// freed ids are reused last-freed-first. The range holds as many records as
// the run's memory bound admits live objects at once (each is charged its
// record at least), so that ids never outgrow it.
class StableHeap {
 public:
  // Reserves room for `slots` records, or for fewer where the address space
  // refuses that many (see reserved()).
  explicit StableHeap(uint64_t slots);
  ~StableHeap();
  StableHeap(const StableHeap&) = delete;
  StableHeap& operator=(const StableHeap&) = delete;

  void reserve_pages(uint64_t pages);
  // The next free id (popped, or a new one) and its slot, not yet live: it
  // holds no payload (HeapObject::fill places one with nothing to destroy).
  std::pair<HeapId, HeapSlot*> next_slot() {
    if (!free_ids_.empty()) {
      const HeapId id = free_ids_.pop();
      return {id, &slot(id)};
    }
    const HeapId id = next_id_;
    if (id == usable_) add_page();
    next_id_ = id + 1;
    return {id, &slot(id)};
  }
  // Inline at every access: outlined under the weight of its inlined callers,
  // it cost a call on every reference count step.
  [[gnu::always_inline]] HeapSlot& slot(HeapId id) { return slots_[id]; }
  [[gnu::always_inline]] const HeapSlot& slot(HeapId id) const { return slots_[id]; }
  // The slot of an id handed out, fatal beyond the pages.
  HeapSlot& entry(HeapId id);

  uint64_t next_id() const { return next_id_; }
  uint64_t page_count() const { return usable_ / kSlotsPerPage; }
  // The records the reserved range holds.
  uint64_t reserved() const { return reserved_; }
  const FreeIds& free_ids() const { return free_ids_; }
  // A freed id is not acyclic until an acyclic object is placed in it.
  [[gnu::always_inline]] void push_free(HeapId id) {
    free_ids_.push(id);
    acyclic_bits_[id >> 6] &= ~(uint64_t{1} << (id & 63));
  }
  // push_free() for a caller that has seen has_free_room(), with no call.
  bool has_free_room() const { return free_ids_.has_room(); }
  [[gnu::always_inline]] void push_free_in_room(HeapId id) {
    free_ids_.push_in_room(id);
    acyclic_bits_[id >> 6] &= ~(uint64_t{1} << (id & 63));
  }

  // Bits by id beside the slots, so that the collector can tell them without
  // reading the slot. Acyclic: a live object from which no cycle can be
  // reached, since it cannot change and holds only acyclic objects (a leaf
  // kind, or a tuple of such objects). Candidate: a live candidate.
  bool is_acyclic(HeapId id) const { return ((acyclic_bits_[id >> 6] >> (id & 63)) & 1) != 0; }
  void mark_acyclic(HeapId id) { acyclic_bits_[id >> 6] |= uint64_t{1} << (id & 63); }
  void mark_candidate(HeapId id) { candidate_bits_[id >> 6] |= uint64_t{1} << (id & 63); }
  void clear_candidate(HeapId id) { candidate_bits_[id >> 6] &= ~(uint64_t{1} << (id & 63)); }
  // The candidates in increasing id order; none are marked after.
  std::vector<HeapId> take_candidates();

 private:
  void add_page();

  HeapSlot* slots_ = nullptr;
  uint64_t reserved_ = 0;
  // The records made usable, a whole number of pages from the start.
  uint64_t usable_ = 0;
  uint64_t next_id_ = 0;
  FreeIds free_ids_;
  std::vector<uint64_t> acyclic_bits_;
  std::vector<uint64_t> candidate_bits_;
};

class Heap;

// An open reader on a slot: while it exists the slot cannot be freed or
// collected. Move-only; closing it lowers the slot's reader count.
class HeapPtr {
 public:
  HeapPtr() = default;
  ~HeapPtr() { close(); }
  HeapPtr(HeapPtr&& o) noexcept : slot_(o.slot_), id_(o.id_) { o.slot_ = nullptr; }
  HeapPtr& operator=(HeapPtr&& o) noexcept {
    if (this != &o) {
      close();
      slot_ = o.slot_;
      id_ = o.id_;
      o.slot_ = nullptr;
    }
    return *this;
  }
  HeapPtr(const HeapPtr&) = delete;
  HeapPtr& operator=(const HeapPtr&) = delete;

  // Opens read access to a slot; a freed slot is fatal.
  static HeapPtr entry(HeapSlot& slot, HeapId id);

  HeapId id() const { return id_; }
  HeapKind kind() const { return slot_->payload.kind(); }
  HeapObject& object() const { return slot_->payload; }
  template <class T>
  T* get() const {
    return slot_->payload.get<T>();
  }
  uint64_t readers() const { return slot_->readers(); }
  void close() {
    if (slot_ != nullptr) {
      slot_->drop_reader();
      slot_ = nullptr;
    }
  }

 private:
  HeapSlot* slot_ = nullptr;
  HeapId id_ = 0;
};

class Heap {
 public:
  // A heap for one run: `capacity_hint` slots are placed ahead (in whole
  // pages), and slot 0 holds the shared empty tuple.
  explicit Heap(ResourceTracker tracker = {}, uint64_t capacity_hint = 0);
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  static constexpr HeapId kEmptyTuple = 0;
  static constexpr uint64_t kChargeUnit = 16;

  ResourceTracker& tracker() { return tracker_; }
  const ResourceTracker& tracker() const { return tracker_; }
  // The memory the run holds, against its bound.
  MemoryAccount& account() { return account_; }
  const MemoryAccount& account() const { return account_; }

  // Places a prepared record and marks it live, its slot and fixed buffers
  // charged. When the account refuses, the payload's references are
  // released and nothing is placed.
  Result<std::pair<HeapId, HeapSlot*>, MemoryExceeded> alloc_slot(uint64_t refcount, uint64_t readers,
                                                                  HeapObject payload, GcState gc);
  // A new object with one reference, charged as alloc_slot charges;
  // container kinds count toward the collection trigger.
  Result<HeapId, MemoryExceeded> allocate_object(HeapObject payload);
  // The same, building the payload in its slot.
  template <class T>
  requires(!std::is_same_v<std::decay_t<T>, HeapObject>) Result<HeapId, MemoryExceeded> allocate_object(T payload) {
    const bool counts = HeapObject::payload_is_container(payload);
    auto [id, slot] = entries_.next_slot();
    slot->payload.fill(std::move(payload));
    auto placed = place(id, *slot, 1, 0, GcState::Kept);
    JEQ_TRY(placed);
    if (counts) count_allocation();
    return id;
  }
  // The charge units of a slot record alone: a tuple's and a list's fixed part.
  static constexpr uint64_t kSlotUnits = (sizeof(HeapSlot) + kChargeUnit - 1) / kChargeUnit;
  // The common tail of the fixed-shape allocators below: charges `units`
  // for a slot just filled, with one reference, as place() charges it; a
  // refused charge empties the slot again.
  [[gnu::always_inline]] Result<void, MemoryExceeded> charge_filled(HeapId id, HeapSlot& slot, uint64_t units) {
    auto charged = units > UINT32_MAX ? Result<void, MemoryExceeded>(err(MemoryExceeded{UINT64_MAX, account_.bound()}))
                                      : account_.charge(units * kChargeUnit);
    if (!charged.ok()) [[unlikely]] {
      unplace(id, slot);
      return err(charged.error());
    }
    mark_filled(slot, units);
    return {};
  }
  // A tuple of `items` (taken over; `has_refs` tells whether any is a
  // reference), placed and charged exactly as allocate_object places it: a
  // tuple's fixed part is its slot record alone, so the payload need not be
  // looked at again. The shape every display and slice of a tuple takes.
  Result<HeapId, MemoryExceeded> allocate_tuple(ValueVec items, bool has_refs) {
    auto [id, slot] = entries_.next_slot();
    slot->payload.fill_fields<Tuple>(std::move(items), has_refs, uint64_t{0});
    auto charged = charge_filled(id, *slot, kSlotUnits);
    JEQ_TRY(charged);
    note_tuple_placed(id, *slot, has_refs);
    return id;
  }
  // A tuple of the one or two values at `first` (their references become
  // the tuple's), held in its slot record: its charge is the slot's alone.
  // Refused, its references are released and nothing is placed.
  Result<HeapId, MemoryExceeded> allocate_inline_tuple(const Value* first, size_t n) {
    bool has_refs = false;
    for (size_t i = 0; i < n && i < TupleItems::kInline; ++i) has_refs = has_refs || first[i].is(ValueKind::Ref);
    auto [id, slot] = entries_.next_slot();
    slot->payload.fill_fields<Tuple>(InlineItems{first, n}, has_refs, uint64_t{0});
    auto charged = charge_filled(id, *slot, kSlotUnits);
    JEQ_TRY(charged);
    note_tuple_placed(id, *slot, has_refs);
    return id;
  }
  // A tuple of the `n` values at `first` (1 to 16 of them; their references
  // become the tuple's), when its items' block and its slot record fit under
  // the bound together: both charged in one step, which is what the two
  // charges of allocate_tuple in turn come to, and placed as allocate_tuple
  // places a vector of them. A display's items go from the stack into a
  // pooled block with no vector on the way. Otherwise 0 (the empty tuple's
  // id, never a new one's), nothing taken or charged: allocate_tuple's own
  // charges decide, with their collection or refusal.
  // `also` bytes more are charged with them, for the objects a caller
  // places next in the same step (quick_tuple_iterator). One or two values
  // take no block (quick_inline_tuple).
  [[gnu::always_inline]] HeapId quick_tuple(const Value* first, size_t n, uint64_t also = 0) {
    if (n - 1 < TupleItems::kInline) return quick_inline_tuple(first, n, also);
    if (n == 0 || n > small_blocks::kMaxCapacity) [[unlikely]]
      return kEmptyTuple;
    const uint64_t bytes = block_charge(n, sizeof(Value)) + kSlotUnits * kChargeUnit + also;
    if (!account_.charge_if_room(bytes)) [[unlikely]]
      return kEmptyTuple;
    Value* to = ValueVec::short_block(account_, n);
    if (to == nullptr) [[unlikely]] {
      account_.credit(bytes);
      return kEmptyTuple;
    }
    // Whether the items hold a reference, and whether all of them are to
    // acyclic objects, told as they are copied: the tuple is read once.
    bool has_refs = false;
    bool acyclic_refs = true;
    for (size_t i = 0; i < n; ++i) {
      const Value v = first[i];
      if (v.is(ValueKind::Ref)) {
        has_refs = true;
        acyclic_refs = acyclic_refs && refers_to_acyclic(v.as_ref());
      }
      // Copied whole: field by field it is three moves of each item.
      std::memcpy(static_cast<void*>(to + i), &v, sizeof(Value));
    }
    auto [id, slot] = entries_.next_slot();
    Tuple& t = slot->payload.fill_fields<Tuple>();
    t.items.block()->adopt_block(account_, to, n);
    t.has_refs = has_refs;
    mark_filled(*slot, kSlotUnits);
    if (has_refs) count_allocation();
    if (acyclic_refs) entries_.mark_acyclic(id);
    return id;
  }
  // quick_tuple for one or two values, held in the slot record: its one
  // charge is the slot's.
  [[gnu::always_inline]] HeapId quick_inline_tuple(const Value* first, size_t n, uint64_t also) {
    if (!account_.charge_if_room(kSlotUnits * kChargeUnit + also)) [[unlikely]]
      return kEmptyTuple;
    bool has_refs = false;
    bool acyclic_refs = true;
    for (size_t i = 0; i < n; ++i) {
      if (first[i].is(ValueKind::Ref)) {
        has_refs = true;
        acyclic_refs = acyclic_refs && refers_to_acyclic(first[i].as_ref());
      }
    }
    auto [id, slot] = entries_.next_slot();
    slot->payload.fill_fields<Tuple>(InlineItems{first, n}, has_refs, uint64_t{0});
    mark_filled(*slot, kSlotUnits);
    if (has_refs) count_allocation();
    if (acyclic_refs) entries_.mark_acyclic(id);
    return id;
  }
  // A loop's iterator over a new tuple of the `n` values at `first`, the
  // tuple placed as quick_tuple places it and the iterator right after it
  // as allocate_iterator would, taking over the tuple's one reference: the
  // three charges made in one step where all fit at once, which is what
  // they come to in turn. Otherwise 0, nothing taken or charged.
  [[gnu::always_inline]] HeapId quick_tuple_iterator(const Value* first, size_t n) {
    const HeapId tuple = quick_tuple(first, n, kSlotUnits * kChargeUnit);
    if (tuple == kEmptyTuple) [[unlikely]]
      return kEmptyTuple;
    auto [id, slot] = entries_.next_slot();
    slot->payload.emplace_fields<TupleIterator>(tuple, uint64_t{0}, false,
                                                &entries_.slot(tuple).payload.known<Tuple>());
    mark_filled(*slot, kSlotUnits);
    count_allocation();
    return id;
  }
  // A list's, tuple's, set's or dict's iterator, or a range's, placed and
  // charged exactly as allocate_object places it: its payload is inline
  // and holds no buffer, so its charge is its slot record alone, known
  // without the walk over the kinds. The shape every loop starts with.
  template <class T, class... Fields>
  [[gnu::always_inline]] Result<HeapId, MemoryExceeded> allocate_iterator(Fields&&... fields) {
    constexpr auto kind = static_cast<HeapKind>(HeapObject::kind_index<T>());
    static_assert(kind == HeapKind::ListIterator || kind == HeapKind::TupleIterator ||
                      kind == HeapKind::RangeIterator || kind == HeapKind::SetIterator ||
                      kind == HeapKind::DictKeyIterator || kind == HeapKind::DictItemIterator ||
                      kind == HeapKind::DictValueIterator,
                  "an iterator whose payload holds no buffer");
    auto [id, slot] = entries_.next_slot();
    slot->payload.emplace_fields<T>(std::forward<Fields>(fields)...);
    auto charged = charge_filled(id, *slot, kSlotUnits);
    JEQ_TRY(charged);
    if constexpr (is_leaf_kind(kind)) entries_.mark_acyclic(id);
    if constexpr (is_container_kind(kind)) count_allocation();
    return id;
  }
  // A range, placed and charged exactly as allocate_object places it: its
  // payload is inline and holds no buffer or reference, so its charge is
  // its slot record alone, it is acyclic and it never counts toward the
  // collection trigger. The shape of every loop's range(n) and range(a, b).
  [[gnu::always_inline]] Result<HeapId, MemoryExceeded> allocate_range(int64_t start, int64_t stop, int64_t step) {
    static_assert(is_leaf_kind(HeapKind::Range) && !is_container_kind(HeapKind::Range));
    auto [id, slot] = entries_.next_slot();
    slot->payload.emplace_fields<Range>(start, stop, step);
    auto charged = charge_filled(id, *slot, kSlotUnits);
    JEQ_TRY(charged);
    entries_.mark_acyclic(id);
    return id;
  }
  // A datetime without a zone, placed and charged exactly as
  // allocate_object places it: its fixed part is its slot record and its
  // payload's block (it has no zone name), and it is neither a leaf (an
  // aware one refers to its zone) nor a container. The shape of every
  // naive result of datetime arithmetic.
  Result<HeapId, MemoryExceeded> allocate_naive_datetime(Date date, uint32_t seconds, uint32_t nanoseconds) {
    static_assert(kBoxed<DateTime> && !is_leaf_kind(HeapKind::DateTime) && !is_container_kind(HeapKind::DateTime));
    auto [id, slot] = entries_.next_slot();
    slot->payload.fill(DateTime{date, seconds, nanoseconds, std::nullopt, std::nullopt, std::nullopt});
    const uint64_t bytes = sizeof(HeapSlot) + block_charge(1, sizeof(DateTime));
    auto charged = charge_filled(id, *slot, (bytes + kChargeUnit - 1) / kChargeUnit);
    JEQ_TRY(charged);
    return id;
  }
  // A str of `text` (taken over), placed and charged exactly as
  // allocate_object places it: a str is a leaf whose fixed part is its slot
  // record and, past the inline capacity, its text's block. The shape every
  // built text takes on its way to a value, so it skips the general kind walk.
  Result<HeapId, MemoryExceeded> allocate_str(std::string&& text) { return allocate_text<HeapStr>(std::move(text)); }
  // A str of a copy of `text`, placed and charged as allocate_str of
  // std::string(text) would: a copy of that many bytes has the same
  // capacity, and so the same block and charge. A short text is copied
  // straight into the slot; a longer one's block is made before the slot
  // is taken, so that a failed allocation leaves no slot half placed.
  [[gnu::always_inline]] Result<HeapId, MemoryExceeded> allocate_str_copy(std::string_view text) {
    if (text.size() > kInlineTextBytes) return allocate_str(std::string(text));
    auto [id, slot] = entries_.next_slot();
    slot->payload.fill_fields<HeapStr>(TextCopy{text});
    auto charged = charge_filled(id, *slot, kSlotUnits);
    JEQ_TRY(charged);
    entries_.mark_acyclic(id);
    return id;
  }
  // A str of `left` then `right`, its text built in the slot with the same
  // reserve and appends a join builds apart: its block and so its charge are
  // what allocate_str of that built text comes to, without the text moved
  // in afterwards. The caller has checked the total (and made the interned
  // str of one byte or none).
  Result<HeapId, MemoryExceeded> allocate_joined_str(std::string_view left, std::string_view right) {
    auto [id, slot] = entries_.next_slot();
    std::string& text = slot->payload.fill_fields<HeapStr>().text;
    text.reserve(left.size() + right.size());
    text.append(left);
    text.append(right);
    const uint64_t bytes = sizeof(HeapSlot) + text_block_bytes(text);
    auto charged = charge_filled(id, *slot, (bytes + kChargeUnit - 1) / kChargeUnit);
    JEQ_TRY(charged);
    entries_.mark_acyclic(id);
    return id;
  }
  // Bytes of `data` (taken over), placed and charged as allocate_str places
  // a str: the shape of every piece a bytes method cuts.
  Result<HeapId, MemoryExceeded> allocate_bytes(std::string&& data) {
    return allocate_text<HeapBytes>(std::move(data));
  }
  // A list of `items` (taken over; `has_refs` as for a tuple), placed and
  // charged exactly as allocate_object places it: a list's fixed part is its
  // slot record alone, and a list is never acyclic. The shape of every
  // slice and concatenation of lists.
  Result<HeapId, MemoryExceeded> allocate_list(ValueVec items, bool has_refs) {
    auto [id, slot] = entries_.next_slot();
    slot->payload.fill_fields<List>(std::move(items), has_refs);
    auto charged = charge_filled(id, *slot, kSlotUnits);
    JEQ_TRY(charged);
    count_allocation();
    return id;
  }
  // An instance of the class `cls` with no attribute yet, taking over one
  // reference to the class from the caller (given back when refused),
  // placed and charged exactly as allocate_object places it: an instance's
  // fixed part is its slot record alone. The shape of every class call.
  Result<HeapId, MemoryExceeded> allocate_instance(HeapId cls) {
    static_assert(is_container_kind(HeapKind::Instance), "an instance counts toward the collection trigger");
    auto [id, slot] = entries_.next_slot();
    slot->payload.emplace_fields<Instance>(cls);
    auto charged = charge_filled(id, *slot, kSlotUnits);
    JEQ_TRY(charged);
    count_allocation();
    return id;
  }
  // The collection trigger's count of a container that a step places and
  // frees again before anything can look at it, where the step skips the
  // placing: the trigger still counts it, as it counted every such object.
  void count_passing_container() { count_allocation(); }
  // allocate_object as a new reference, a refusal as the run's uncatchable
  // MemoryError.
  template <class T>
  Result<Value, RunError> new_object(T payload) {
    auto id = allocate_object(std::move(payload));
    if (!id.ok()) return err(id.error().into_run_error());
    return Value::ref(*id);
  }
  // A module object with one reference, counted toward the collection
  // trigger like every container.
  Result<HeapId, MemoryExceeded> allocate_module(Module module) { return allocate_object(std::move(module)); }
  // A new reference to the host function object of that name, made once per name.
  Result<Value, MemoryExceeded> external_function_ref(std::string_view name);

  // The payload of a live slot, without a reader.
  [[gnu::always_inline]] HeapObject& get(HeapId id) { return checked(id).payload; }
  [[gnu::always_inline]] const HeapObject& get(HeapId id) const { return checked(id).payload; }
  template <class T>
  T* get_as(HeapId id) {
    return get(id).get<T>();
  }
  HeapPtr read_ptr(HeapId id);

  // One more owned reference to a live slot. Both this and dec_ref are at
  // every step that copies or drops a value: inline, with their broken
  // invariants' checks as cold calls, they cost a few instructions each.
  [[gnu::always_inline]] void inc_ref(HeapId id) { checked(id).add_ref(); }
  // Releases one reference; frees what loses its last one, without recursion.
  [[gnu::always_inline]] void dec_ref(HeapId id) {
    HeapSlot& s = slot_for_release(id);
    if (s.release_only_drops()) [[likely]] {
      s.drop_ref();
      return;
    }
    release_slow(id, s);
  }
  [[gnu::always_inline]] void release(const Value& v) {
    if (v.is(ValueKind::Ref)) dec_ref(v.as_ref());
  }
  // Releases the reference a loop held to its iterator, as dec_ref would:
  // the last reference to a list's, tuple's or range's iterator that no
  // collection has looked at is freed here, and then the container's
  // reference dropped, with none of the general release's tests.
  [[gnu::always_inline]] void release_loop_iterator(HeapId id) {
    HeapSlot& s = slot_for_release(id);
    HeapId held = 0;
    if (s.sole_kept_of(HeapKind::RangeIterator)) {
      free_sole<RangeIterator>(id, s);
      return;
    }
    if (s.sole_kept_of(HeapKind::ListIterator)) {
      held = s.payload.known<ListIterator>().list;
      free_sole<ListIterator>(id, s);
    } else if (s.sole_kept_of(HeapKind::TupleIterator)) {
      held = s.payload.known<TupleIterator>().tuple;
      free_sole<TupleIterator>(id, s);
    } else {
      dec_ref(id);
      return;
    }
    // dec_ref and release_slow in one: a display's tuple of numbers, made
    // for the loop alone, is the common last reference here.
    HeapSlot& c = slot_for_release(held);
    if (c.release_only_drops()) {
      c.drop_ref();
    } else if (c.last_of_plain_tuple()) {
      free_plain_items<Tuple>(held, c);
    } else {
      release_rest(held, c);
    }
  }
  // Releases a reference to a range, as dec_ref would: a range holds no
  // reference and needs no cleanup, so its last one frees it here.
  [[gnu::always_inline]] void release_range(HeapId id) {
    HeapSlot& s = slot_for_release(id);
    if (s.sole_kept_of(HeapKind::Range)) {
      free_sole<Range>(id, s);
      return;
    }
    dec_ref(id);
  }
  // A hint that the slot of `v`, where it is a reference, is read soon: a
  // walk over many objects asks for the slots some items ahead, so that
  // their cache misses overlap. It changes nothing but the cache.
  [[gnu::always_inline]] void prefetch_slot(const Value& v) const {
    if (v.is(ValueKind::Ref) && v.as_ref() < entries_.next_id()) __builtin_prefetch(&entries_.slot(v.as_ref()));
  }
  [[gnu::always_inline]] void prefetch_slot(HeapId id) const {
    if (id < entries_.next_id()) __builtin_prefetch(&entries_.slot(id));
  }
  // A hint that the slot the allocation `depth` after the next one takes
  // from the free ids is written soon: a loop that makes an object per step
  // asks for it some steps ahead.
  [[gnu::always_inline]] void prefetch_free_slot(size_t depth) const {
    const FreeIds& free = entries_.free_ids();
    if (free.size() > depth) prefetch_slot(free.begin()[free.size() - 1 - depth]);
  }
  // The stages after prefetch_slot for a list or tuple (its slot asked for
  // some steps before): its items' block, then its first items' slots.
  // Anything else is let be.
  void prefetch_block(const Value& v) const {
    if (!v.is(ValueKind::Ref)) return;
    if (const std::span<const Value> items = items_of(v.as_ref()); !items.empty()) __builtin_prefetch(items.data());
  }
  void prefetch_item_slots(const Value& v) const {
    if (v.is(ValueKind::Ref)) prefetch_first_slots(items_of(v.as_ref()));
  }
  // The three stages for the values[from + distance] a forward walk over
  // `n` values reads next, each stage `distance` items apart.
  void prefetch_ahead(const Value* values, size_t n, size_t from, size_t distance) const {
    if (from + 3 * distance < n) prefetch_slot(values[from + 3 * distance]);
    if (from + 2 * distance < n) prefetch_block(values[from + 2 * distance]);
    if (from + distance < n) prefetch_item_slots(values[from + distance]);
  }
  // The slot of a live object, checked as get() checks it, for a step that
  // reads the object and then takes or drops a reference to it: the slot's
  // own add_ref and release_in() make no second check.
  [[gnu::always_inline]] HeapSlot& live_slot(HeapId id) { return checked(id); }
  // The slot of an id within the table, live or free, for a step that asks
  // for one kind of object: a free slot's tag is no kind, so the kind's
  // test refuses it with no test of its own.
  [[gnu::always_inline]] HeapSlot& slot_in_table(HeapId id) {
    if (id >= entries_.next_id()) [[unlikely]]
      out_of_bounds_get(id);
    return entries_.slot(id);
  }
  // dec_ref of the object `id` whose live slot `s` the caller holds.
  [[gnu::always_inline]] void release_in(HeapId id, HeapSlot& s) {
    if (s.release_only_drops()) [[likely]] {
      s.drop_ref();
      return;
    }
    release_slow(id, s);
  }
  // dec_ref where the release only lowers the count, with no call; false,
  // nothing done, where it would free the object or note it.
  [[gnu::always_inline]] bool drop_only(HeapId id) {
    HeapSlot& s = slot_for_release(id);
    if (!s.release_only_drops()) return false;
    s.drop_ref();
    return true;
  }

  // Frees unreachable cycles among the candidates (trial deletion).
  void collect_cycles();
  // The trigger the machine checks: candidates exist and enough container
  // allocations happened since the last collection.
  bool should_collect() const;

  // Storage a live object takes on after it was placed, charged to the
  // object so that freeing it credits the storage too; a refused charge
  // changes nothing.
  Result<void, MemoryExceeded> charge_to(HeapId id, uint64_t bytes);
  // Gives back what charge_to took, for storage the object let go of.
  void credit_from(HeapId id, uint64_t bytes);

  // Typed accessors; each fails fatally on a wrong kind.
  HostClassType& host_class_type(HeapId id);
  HeapId instance_class(HeapId id) const;
  HeapId dataclass_instance_class(HeapId id) const;
  size_t dict_view_len(HeapId dict_id) const;

  // Bookkeeping, read by the collector, the boundary and tests.
  uint64_t next_id() const { return entries_.next_id(); }
  uint64_t page_count() const { return entries_.page_count(); }
  const FreeIds& free_ids() const { return entries_.free_ids(); }
  uint64_t candidate_count() const { return candidate_count_; }
  uint32_t allocation_counter() const { return allocation_counter_; }
  bool is_live(HeapId id) const { return id < entries_.next_id() && entries_.slot(id).live(); }
  uint64_t refcount(HeapId id) const { return checked(id).refcount(); }
  uint64_t readers(HeapId id) const { return checked(id).readers(); }
  GcState gc_state(HeapId id) const { return checked(id).gc(); }
  // The boundary id of a user class object or instance: 16 random bytes
  // as a version-4 UUID, drawn on first use, kept for the object's life and
  // recorded in the boundary map. Any other kind, or a freed entry, is fatal.
  BoundaryId boundary_uuid(HeapId id);
  std::map<BoundaryId, HeapId>& boundary_ids() { return boundary_ids_; }
  // The boundary id drawn for an instance, if any.
  std::optional<BoundaryId> instance_uuid(HeapId id) const {
    const auto it = instance_uuids_.find(id);
    return it == instance_uuids_.end() ? std::nullopt : std::optional<BoundaryId>(it->second);
  }
  InstanceLayouts& instance_layouts() { return instance_layouts_; }
  const InstanceLayouts& instance_layouts() const { return instance_layouts_; }
  std::map<BoundaryId, HeapId>& host_class_type_ids() { return host_class_type_ids_; }
  const std::map<std::string, HeapId, std::less<>>& external_functions() const { return external_functions_; }
  // The run's one timezone.utc object, cached without a reference (its slot
  // forgets it when freed).
  std::optional<HeapId> utc_timezone() const { return utc_timezone_; }
  void set_utc_timezone(std::optional<HeapId> id) { utc_timezone_ = id; }
  // A count of the writes to user class namespaces, a class's making among
  // them: a method the machine found in a class namespace holds while the
  // count stands where it was then, so every write to a ClassObject's
  // namespace counts here first.
  uint64_t class_epoch() const { return class_epoch_; }
  void note_class_write() { ++class_epoch_; }

 private:
  struct Cleanup;
  // A text that becomes the string it initialises where that string is:
  // a payload built from it holds the copy with no string moved in.
  struct TextCopy {
    std::string_view text;
    operator std::string() const { return std::string(text); }
  };
  // The placement shared by strs and bytes, both leaves holding one text.
  template <class Payload>
  Result<HeapId, MemoryExceeded> allocate_text(std::string&& text) {
    static_assert(is_leaf_kind(HeapKind::Str) && is_leaf_kind(HeapKind::Bytes), "texts are placed as leaves");
    auto [id, slot] = entries_.next_slot();
    const uint64_t bytes = sizeof(HeapSlot) + text_block_bytes(text);
    slot->payload.fill_fields<Payload>(std::move(text));
    auto charged = charge_filled(id, *slot, (bytes + kChargeUnit - 1) / kChargeUnit);
    JEQ_TRY(charged);
    entries_.mark_acyclic(id);
    return id;
  }
  // Every access goes through here: kept inline (a call would cost more
  // than the checks), with the failures out of line.
  [[gnu::always_inline]] const HeapSlot& checked(HeapId id) const {
    if (id >= entries_.next_id()) [[unlikely]]
      out_of_bounds_get(id);
    const HeapSlot& s = entries_.slot(id);
    if (!s.live()) [[unlikely]]
      freed_get();
    return s;
  }
  [[gnu::always_inline]] HeapSlot& checked(HeapId id) {
    return const_cast<HeapSlot&>(static_cast<const Heap*>(this)->checked(id));
  }
  [[noreturn, gnu::cold]] static void out_of_bounds_get(HeapId id);
  [[noreturn, gnu::cold]] static void freed_get();
  [[gnu::always_inline]] HeapSlot& slot_for_release(HeapId id) {
    if (id >= entries_.next_id()) [[unlikely]]
      out_of_bounds_release();
    HeapSlot& s = entries_.slot(id);
    if (!s.live_by_word()) [[unlikely]]
      freed_release();
    return s;
  }
  // The bookkeeping of a slot just filled and charged `units`, with one reference.
  [[gnu::always_inline]] static void mark_filled(HeapSlot& slot, uint64_t units) {
    slot.set_refcount(1);
    slot.set_readers(0);
    slot.set_gc(GcState::Kept);
    slot.set_charge_units(static_cast<uint32_t>(units));
  }
  // The free of an object whose last reference goes, kept and unread, of
  // a kind whose freeing is its slot's alone (see release_loop_iterator):
  // its id, its charge and its payload go, as free_slot lets them go.
  template <class T>
  [[gnu::always_inline]] void free_sole(HeapId id, HeapSlot& s) {
    static_assert(std::is_same_v<T, Range> || std::is_same_v<T, RangeIterator> || std::is_same_v<T, ListIterator> ||
                      std::is_same_v<T, TupleIterator>,
                  "a kind with no cleanup, freed by its slot alone");
    entries_.push_free(id);
    account_.credit(uint64_t{s.charge_units()} * kChargeUnit);
    s.free_payload_as<T>();
  }
  // Saturates: a run that never makes a candidate must not wrap the counter.
  void count_allocation() {
    if (allocation_counter_ != UINT32_MAX) ++allocation_counter_;
  }
  [[noreturn, gnu::cold]] static void out_of_bounds_release();
  [[noreturn, gnu::cold]] static void freed_release();
  // The rest of dec_ref, given the slot it has looked up already.
  void release_slow(HeapId id, HeapSlot& slot);
  [[gnu::noinline]] void release_rest(HeapId id, HeapSlot& slot);
  // Records a slot that has just become a candidate.
  void note_candidate(HeapId id) {
    ++candidate_count_;
    entries_.mark_candidate(id);
  }
  // A candidate that is being freed.
  void forget_candidate(HeapId id) {
    --candidate_count_;
    entries_.clear_candidate(id);
  }
  // Frees the payload of a list or tuple whose references are released
  // already, its block kept or freed without the call through the
  // destructor table: the bytes of the block to credit.
  template <class T>
  [[gnu::always_inline]] uint64_t free_items_payload(HeapSlot& slot) {
    const uint64_t bytes = slot.payload.get<T>()->items.release_uncredited(account_);
    slot.free_payload_as<T>();
    return bytes;
  }
  // Frees a list or tuple of no reference, not a candidate, as
  // free_childless frees it, its slot and block credited in one step. Apart,
  // so that no other release pays for its registers.
  template <class T>
  [[gnu::noinline]] void free_plain_items(HeapId id, HeapSlot& slot);
  // The end of free_plain_items where the free ids must grow.
  [[gnu::noinline]] void free_emptied_grown(HeapId id, uint64_t bytes);
  template <class T>
  [[gnu::noinline]] void free_items_called(HeapId id, HeapSlot& slot);
  template <class T>
  void free_items(HeapId id, HeapSlot& slot);
  void free_slot(HeapId id, HeapSlot& slot, std::vector<HeapId>& work);
  void free_childless(HeapId id, HeapSlot& slot);
  // The release's steps that free with the references released in place
  // (see release.cc).
  bool release_without_walk(HeapId id);
  HeapId release_values_back(const Value* values, size_t n, std::vector<HeapId>& work);
  HeapId release_dict_back(const Dict& d, std::vector<HeapId>& work);
  HeapId release_storage_back(const SetStorage& storage, std::vector<HeapId>& work);
  HeapId release_instance_back(const Instance& inst, std::vector<HeapId>& work);
  HeapId free_walking(HeapId id, HeapSlot& slot, std::vector<HeapId>& work);
  void prefetch_walk(const std::vector<HeapId>& work) const;
  // The items of the list or tuple `id` holds, where the id is in the table
  // (a live object's; anything else answers none).
  [[gnu::always_inline]] std::span<const Value> items_of(HeapId id) const {
    if (id >= entries_.next_id()) return {};
    const HeapObject& o = entries_.slot(id).payload;
    if (const Tuple* t = o.get<Tuple>()) return t->items.view();
    if (const List* l = o.get<List>()) return {l->items.data(), l->items.size()};
    return {};
  }
  // The slots of a list's or tuple's first items (a pair's both).
  [[gnu::always_inline]] void prefetch_first_slots(std::span<const Value> items) const {
    const Value* values = items.data();
    if (items.size() > 0) prefetch_slot(values[0]);
    if (items.size() > 1) prefetch_slot(values[1]);
  }
  size_t release_tail_ahead(const Value* values, size_t i);
  void run_cleanup(const Cleanup& c, HeapId id);
  // Charges a payload just built in the slot of `id` and marks the slot live;
  // when refused, releases the payload's references and frees the slot.
  Result<void, MemoryExceeded> place(HeapId id, HeapSlot& slot, uint64_t refcount, uint64_t readers, GcState gc);
  // Undoes a refused placement: the payload's references are released and
  // the slot is free again.
  void unplace(HeapId id, HeapSlot& slot);
  static bool collect_for_account(void* heap);
  // Whether every reference among `items` (each to a live object) is to an
  // acyclic object.
  bool holds_only_acyclic(std::span<const Value> items) const {
    for (const Value& v : items) {
      if (v.is(ValueKind::Ref) && !refers_to_acyclic(v.as_ref())) return false;
    }
    return true;
  }
  [[gnu::always_inline]] bool refers_to_acyclic(HeapId id) const {
    return id < entries_.next_id() && entries_.is_acyclic(id);
  }
  // The bookkeeping of a tuple just placed in `slot`: one allocation more
  // toward a collection where it holds references, and acyclic where none
  // of them can lead back to it.
  [[gnu::always_inline]] void note_tuple_placed(HeapId id, HeapSlot& slot, bool has_refs) {
    if (!has_refs) {
      entries_.mark_acyclic(id);
      return;
    }
    count_allocation();
    if (holds_only_acyclic(slot.payload.get<Tuple>()->items)) entries_.mark_acyclic(id);
  }

  ResourceTracker tracker_;
  // Before the slots: every payload credits the account when it goes.
  MemoryAccount account_;
  StableHeap entries_;
  uint64_t candidate_count_ = 0;
  // The release's work stack, empty between releases.
  std::vector<HeapId> release_work_;
  std::map<std::string, HeapId, std::less<>> external_functions_;
  std::map<BoundaryId, HeapId> boundary_ids_;
  std::map<BoundaryId, HeapId> host_class_type_ids_;
  std::map<HeapId, BoundaryId> instance_uuids_;
  InstanceLayouts instance_layouts_;
  uint32_t allocation_counter_ = 0;
  std::optional<HeapId> utc_timezone_;
  uint64_t class_epoch_ = 0;
};

// Pushes the ids of the references a payload owns (one per reference).
void child_walk(const HeapObject& payload, std::vector<HeapId>& out);

// A Value owned by native code: released on scope exit unless handed on.
class OwnedValue {
 public:
  OwnedValue(Heap& heap, Value v) : heap_(&heap), v_(v) {}
  ~OwnedValue() { reset(); }
  OwnedValue(OwnedValue&& o) noexcept : heap_(o.heap_), v_(o.take()) {}
  OwnedValue& operator=(OwnedValue&&) = delete;
  OwnedValue(const OwnedValue&) = delete;
  OwnedValue& operator=(const OwnedValue&) = delete;

  const Value& get() const { return v_; }
  Value take() {
    const Value v = v_;
    v_ = Value::undefined();
    return v;
  }
  void reset() {
    if (heap_ != nullptr) heap_->release(take());
  }
  // Releases the held value and holds `v` (owned) instead.
  void replace(Value v) {
    reset();
    v_ = v;
  }

 private:
  Heap* heap_;
  Value v_;
};

}  // namespace jeq::interp
