#include "interp/heap/heap.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

#include "base/fatal.h"
#include "base/result.h"

namespace jeq::interp {

std::string heap_id_debug(HeapId id) { return "HeapId(" + std::to_string(id) + ")"; }

void FreeIds::grow() {
  const size_t cap = cap_ == 0 ? 256 : cap_ * 2;
  if (cap > SIZE_MAX / sizeof(HeapId)) fatal("free id list length overflow");
  auto* ids = static_cast<HeapId*>(std::realloc(ids_, cap * sizeof(HeapId)));
  if (ids == nullptr) fatal("out of memory growing the free id list");
  ids_ = ids;
  cap_ = cap;
}

namespace {

// Records enough for every object a run can hold at once under `bound`
// bytes: each is charged its record at least, and beyond those the table
// holds the uncharged empty tuple and the one record an allocation takes
// before its charge is decided. Capped at 2^32 records (256 GiB of them),
// more than any machine that runs jeq holds.
constexpr uint64_t kMaxSlots = uint64_t{1} << 32;
constexpr uint64_t kSpareSlots = kSlotsPerPage;

uint64_t slots_for_bound(uint64_t bound) {
#ifdef JEQ_NO_MEMORY_ACCOUNT
  // No charge is refused: only the cap bounds the objects.
  (void)bound;
  return kMaxSlots;
#else
  const uint64_t charged = bound / sizeof(HeapSlot) + (bound % sizeof(HeapSlot) != 0);
  const uint64_t slots = (charged + kSpareSlots + kSlotsPerPage - 1) / kSlotsPerPage * kSlotsPerPage;
  return std::min(slots, kMaxSlots);
#endif
}

// The bound under which `slots` records are never all taken.
uint64_t bound_for_slots(uint64_t slots) { return (slots - kSpareSlots) * sizeof(HeapSlot); }

// The smallest reservation tried before the address space is taken to be
// exhausted, as an allocation that fails is.
constexpr uint64_t kMinSlots = 64 * kSlotsPerPage;

// The records made usable at once: a page of slots, or a machine page
// where that is larger (mprotect works on whole machine pages).
uint64_t usable_step() {
  const long page = sysconf(_SC_PAGESIZE);
  const uint64_t bytes = page > 0 ? static_cast<uint64_t>(page) : 0;
  return std::max<uint64_t>(kSlotsPerPage, bytes / sizeof(HeapSlot));
}

}  // namespace

StableHeap::StableHeap(uint64_t slots) {
  // Address space only, no memory: pages become usable (and counted by the
  // system) one step at a time in add_page.
  const uint64_t step = usable_step();
  for (uint64_t want = std::max(slots, kMinSlots);; want /= 2) {
    want = (want + step - 1) / step * step;
    void* at = mmap(nullptr, want * sizeof(HeapSlot), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at != MAP_FAILED) {
      slots_ = static_cast<HeapSlot*>(at);
      reserved_ = want;
      return;
    }
    if (want / 2 < kMinSlots) fatal("out of address space reserving the heap's slots");
  }
}

StableHeap::~StableHeap() {
  // End of the run: every live payload goes in one pass. Payload destructors
  // free buffers only, so nothing here counts references or recurses. A
  // free id's slot holds no payload: the free ids (an eighth of the slots'
  // bytes) are marked first, in the candidate bits no collection reads any
  // more, so that only the slots in use are touched.
  std::fill(candidate_bits_.begin(), candidate_bits_.end(), 0);
  for (const HeapId id : free_ids_) {
    if ((id >> 6) < candidate_bits_.size()) candidate_bits_[id >> 6] |= uint64_t{1} << (id & 63);
  }
  for (HeapId id = 0; id < next_id_; ++id) {
    if (((candidate_bits_[id >> 6] >> (id & 63)) & 1) == 0) slot(id).payload.reset();
  }
  munmap(slots_, reserved_ * sizeof(HeapSlot));
}

void StableHeap::reserve_pages(uint64_t pages) {
  while (page_count() < pages && usable_ < reserved_) add_page();
}

void StableHeap::add_page() {
  const uint64_t step = usable_step();
  // The table holds every object the bound admits (Heap's constructor).
  if (step > reserved_ - usable_) fatal("StableHeap::add_page - the slot table is full");
  HeapSlot* slots = slots_ + usable_;
  if (mprotect(slots, step * sizeof(HeapSlot), PROT_READ | PROT_WRITE) != 0) {
    fatal("out of memory growing the heap's slots");
  }
  for (uint64_t i = 0; i < step; ++i) new (slots + i) HeapSlot();
  usable_ += step;
  acyclic_bits_.resize(usable_ / 64, 0);
  candidate_bits_.resize(usable_ / 64, 0);
}

std::vector<HeapId> StableHeap::take_candidates() {
  std::vector<HeapId> out;
  for (size_t w = 0; w < candidate_bits_.size(); ++w) {
    for (uint64_t b = candidate_bits_[w]; b != 0; b &= b - 1) {
      out.push_back(w * 64 + static_cast<unsigned>(__builtin_ctzll(b)));
    }
    candidate_bits_[w] = 0;
  }
  return out;
}

HeapSlot& StableHeap::entry(HeapId id) {
  if (id >= usable_) fatal("StableHeap::entry - " + heap_id_debug(id) + " out of bounds");
  return slot(id);
}

HeapPtr HeapPtr::entry(HeapSlot& slot, HeapId id) {
  if (!slot.live()) fatal("HeapPtr::entry: slot has been freed");
  slot.add_reader();
  HeapPtr p;
  p.slot_ = &slot;
  p.id_ = id;
  return p;
}

Heap::Heap(ResourceTracker tracker, uint64_t capacity_hint)
    : tracker_(std::move(tracker)),
      account_(tracker_.memory_limit ? *tracker_.memory_limit : kBuiltinMemoryCeiling),
      entries_(slots_for_bound(account_.bound())) {
  // Where the address space held fewer records than the bound admits
  // objects, the bound comes down to what they hold: such a run is stopped
  // by its MemoryError, never by a full table.
  account_.lower_bound(bound_for_slots(entries_.reserved()));
  account_.set_collector(&Heap::collect_for_account, this);
  entries_.reserve_pages((capacity_hint + kSlotsPerPage - 1) / kSlotsPerPage);
  // The shared empty tuple is part of every heap, not of what a run holds:
  // it is placed uncharged, so an empty heap's account reads zero.
  auto [id, slot] = entries_.next_slot();
  slot->payload.emplace(Tuple{});
  slot->set_refcount(1);
  slot->set_readers(0);
  slot->set_gc(GcState::Kept);
  slot->set_charge_units(0);
  if (id != kEmptyTuple) fatal("the empty tuple must take the first slot");
}

Heap::~Heap() = default;

bool Heap::collect_for_account(void* heap) {
  Heap& h = *static_cast<Heap*>(heap);
  if (h.candidate_count_ == 0) return false;
  h.collect_cycles();
  return true;
}

Result<void, MemoryExceeded> Heap::place(HeapId id, HeapSlot& slot, uint64_t refcount, uint64_t readers, GcState gc) {
  const uint64_t bytes = sizeof(HeapSlot) + payload_fixed_bytes(slot.payload);
  const uint64_t units = (bytes + kChargeUnit - 1) / kChargeUnit;
  auto charged = units > UINT32_MAX ? Result<void, MemoryExceeded>(err(MemoryExceeded{UINT64_MAX, account_.bound()}))
                                    : account_.charge(units * kChargeUnit);
  if (!charged.ok()) {
    unplace(id, slot);
    return charged;
  }
  if (readers > UINT32_MAX) fatal("Heap::place: too many readers");
  slot.set_refcount(refcount);
  slot.set_readers(static_cast<uint32_t>(readers));
  slot.set_gc(gc);
  slot.set_charge_units(static_cast<uint32_t>(units));
  if (is_leaf_kind(slot.payload.kind())) {
    entries_.mark_acyclic(id);
  } else if (const Tuple* t = slot.payload.get<Tuple>(); t != nullptr && holds_only_acyclic(t->items)) {
    entries_.mark_acyclic(id);
  }
  return {};
}

void Heap::unplace(HeapId id, HeapSlot& slot) {
  // Nothing of the refused object remains.
  std::vector<HeapId> children;
  child_walk(slot.payload, children);
  slot.free_payload();
  entries_.push_free(id);
  for (HeapId c : children) dec_ref(c);
}

Result<std::pair<HeapId, HeapSlot*>, MemoryExceeded> Heap::alloc_slot(uint64_t refcount, uint64_t readers,
                                                                      HeapObject payload, GcState gc) {
  auto [id, slot] = entries_.next_slot();
  slot->payload = std::move(payload);
  auto placed = place(id, *slot, refcount, readers, gc);
  JEQ_TRY(placed);
  return std::make_pair(id, slot);
}

Result<HeapId, MemoryExceeded> Heap::allocate_object(HeapObject payload) {
  const bool counts = payload.is_container();
  auto placed = alloc_slot(1, 0, std::move(payload), GcState::Kept);
  JEQ_TRY(placed);
  if (counts) count_allocation();
  return placed->first;
}

Result<Value, MemoryExceeded> Heap::external_function_ref(std::string_view name) {
  const auto it = external_functions_.find(name);
  if (it != external_functions_.end()) {
    inc_ref(it->second);
    return Value::ref(it->second);
  }
  ExternalFunction f{std::make_shared<const std::string>(name)};
  auto placed = alloc_slot(1, 0, HeapObject(std::move(f)), GcState::Kept);
  JEQ_TRY(placed);
  external_functions_.emplace(std::string(name), placed->first);
  return Value::ref(placed->first);
}

void Heap::out_of_bounds_get(HeapId id) { fatal("StableHeap::get - " + heap_id_debug(id) + " out of bounds"); }

void Heap::freed_get() { fatal("HeapEntries::get - data already freed"); }

HeapPtr Heap::read_ptr(HeapId id) {
  if (id >= entries_.next_id()) fatal("HeapReader::read_ptr - id out of bounds");
  return HeapPtr::entry(entries_.slot(id), id);
}

bool Heap::should_collect() const {
  return candidate_count_ > 0 && allocation_counter_ >= tracker_.effective_collection_interval();
}

namespace {
uint64_t charge_units_of(uint64_t bytes) { return bytes / Heap::kChargeUnit + (bytes % Heap::kChargeUnit != 0); }
}  // namespace

Result<void, MemoryExceeded> Heap::charge_to(HeapId id, uint64_t bytes) {
  HeapSlot& slot = checked(id);
  const uint64_t units = charge_units_of(bytes);
  if (units > UINT32_MAX - slot.charge_units()) return err(MemoryExceeded{UINT64_MAX, account_.bound()});
  JEQ_TRY(account_.charge(units * kChargeUnit));
  slot.set_charge_units(slot.charge_units() + static_cast<uint32_t>(units));
  return {};
}

void Heap::credit_from(HeapId id, uint64_t bytes) {
  HeapSlot& slot = checked(id);
  const uint64_t units = charge_units_of(bytes);
  if (units > slot.charge_units()) fatal("credit_from gives back more than the object was charged");
  slot.set_charge_units(slot.charge_units() - static_cast<uint32_t>(units));
  account_.credit(units * kChargeUnit);
}

HostClassType& Heap::host_class_type(HeapId id) {
  auto* t = get(id).get<HostClassType>();
  if (t == nullptr) {
    fatal("internal error: entered unreachable code: host_class_type called with a non-host-class-type heap id");
  }
  return *t;
}

HeapId Heap::instance_class(HeapId id) const {
  const auto* i = get(id).get<Instance>();
  if (i == nullptr) fatal("internal error: entered unreachable code: instance_class called on non-instance heap value");
  return i->class_id;
}

HeapId Heap::dataclass_instance_class(HeapId id) const {
  const auto* i = get(id).get<Instance>();
  if (i == nullptr) fatal("internal error: entered unreachable code: dataclass dispatch on a non-instance");
  return i->class_id;
}

size_t Heap::dict_view_len(HeapId dict_id) const {
  const auto* d = get(dict_id).get<Dict>();
  if (d == nullptr) fatal("dict view must always reference a dict");
  return d->len();
}

}  // namespace jeq::interp
