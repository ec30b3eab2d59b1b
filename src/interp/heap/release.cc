// Releasing references: an explicit work stack instead of recursion, so a
// chain of any length is freed in constant native stack depth.
#include <algorithm>

#include "base/fatal.h"
#include "interp/heap/children.h"
#include "interp/heap/heap.h"

namespace jeq::interp {
namespace {

[[gnu::always_inline]] inline void push_value(const Value& v, std::vector<HeapId>& out) {
  if (v.is(ValueKind::Ref)) out.push_back(v.as_ref());
}
}  // namespace

void child_walk(const HeapObject& o, std::vector<HeapId>& out) {
  visit_children(o, [&out](HeapId c) { out.push_back(c); });
}

// What the heap's lookup maps must forget about an object being freed.
struct Heap::Cleanup {
  enum class Kind : uint8_t { None, Boundary, HostClassType, ExternalFunction } kind = Kind::None;
  BoundaryId uuid{};
  std::shared_ptr<const std::string> name;
};

void Heap::run_cleanup(const Cleanup& c, HeapId id) {
  switch (c.kind) {
    case Cleanup::Kind::None: return;
    case Cleanup::Kind::Boundary: {
      const auto it = boundary_ids_.find(c.uuid);
      if (it != boundary_ids_.end() && it->second == id) boundary_ids_.erase(it);
      return;
    }
    case Cleanup::Kind::HostClassType: {
      const auto it = host_class_type_ids_.find(c.uuid);
      if (it != host_class_type_ids_.end() && it->second == id) host_class_type_ids_.erase(it);
      return;
    }
    case Cleanup::Kind::ExternalFunction: {
      const auto it = external_functions_.find(*c.name);
      if (it != external_functions_.end() && it->second == id) external_functions_.erase(it);
      return;
    }
  }
}

void Heap::out_of_bounds_release() { fatal("HeapReader::read_ptr - id out of bounds"); }
void Heap::freed_release() { fatal("HeapPtr::entry: slot has been freed"); }

// Steps shared by a release and the collector's free phase: cleanup, free
// id, live flag, children onto `work`, payload released.
void Heap::free_slot(HeapId id, HeapSlot& slot, std::vector<HeapId>& work) {
  constexpr uint64_t kCleanupKinds = (uint64_t(1) << static_cast<unsigned>(HeapKind::HostClassType)) |
                                     (uint64_t(1) << static_cast<unsigned>(HeapKind::ClassObject)) |
                                     (uint64_t(1) << static_cast<unsigned>(HeapKind::Instance)) |
                                     (uint64_t(1) << static_cast<unsigned>(HeapKind::ExternalFunction));
  // The run's timezone.utc is cached without a reference: its slot forgets it.
  if (slot.payload.kind() == HeapKind::TimeZone && utc_timezone_ == id) utc_timezone_.reset();
  if ((kCleanupKinds >> static_cast<unsigned>(slot.payload.kind())) & 1) {
    Cleanup c;
    const HeapObject& o = slot.payload;
    if (const auto* h = o.get<HostClassType>()) {
      c.kind = Cleanup::Kind::HostClassType;
      c.uuid = h->uuid;
    } else if (const auto* k = o.get<ClassObject>(); k != nullptr && k->uuid) {
      c.kind = Cleanup::Kind::Boundary;
      c.uuid = *k->uuid;
    } else if (o.kind() == HeapKind::Instance) {
      if (const auto it = instance_uuids_.find(id); it != instance_uuids_.end()) {
        c.kind = Cleanup::Kind::Boundary;
        c.uuid = it->second;
        instance_uuids_.erase(it);
      }
    } else if (const auto* f = o.get<ExternalFunction>()) {
      c.kind = Cleanup::Kind::ExternalFunction;
      c.name = f->name;
    }
    run_cleanup(c, id);
  }
  if (!slot.live()) fatal("already looked up");
  entries_.push_free(id);
  account_.credit(uint64_t{slot.charge_units()} * kChargeUnit);
  // The payload leaves the slot here: its references go on the work stack
  // and only its own buffers are freed.
  child_walk(slot.payload, work);
  slot.free_payload();
}

namespace {

// Kinds that own no heap reference and need no cleanup: freeing one is the
// free-id push and the buffers. So is freeing a list or tuple whose flag
// says it holds no reference, or a naive datetime (an aware one holds its
// zone object). A timezone may be the run's cached timezone.utc, which its
// freeing forgets.
constexpr uint64_t childless_mask() {
  uint64_t m = 0;
  for (HeapKind k : {HeapKind::Str, HeapKind::Bytes, HeapKind::Range, HeapKind::Slice, HeapKind::Exception,
                     HeapKind::RangeIterator, HeapKind::LongInt, HeapKind::Path, HeapKind::RePattern, HeapKind::Date,
                     HeapKind::TimeDelta, HeapKind::DataclassParams}) {
    m |= uint64_t(1) << static_cast<unsigned>(k);
  }
  return m;
}
constexpr uint64_t kChildless = childless_mask();

[[gnu::always_inline]] inline bool is_childless(const HeapObject& o) {
  const HeapKind kind = o.kind();
  return ((kChildless >> static_cast<unsigned>(kind)) & 1) != 0 ||
         (kind == HeapKind::Tuple && !o.get<Tuple>()->has_refs) ||
         (kind == HeapKind::List && !o.get<List>()->has_refs) ||
         (kind == HeapKind::DateTime && !o.get<DateTime>()->tzinfo);
}

// How many items ahead a long release asks for the slots it reads next,
// and from how many items on a list's run or a walk's stack counts as long:
// shorter ones mostly lie in the nearer caches already.
constexpr size_t kPrefetchAhead = 8;
constexpr size_t kLongRun = 256;

// The most work-stack entries a release keeps for the next one.
constexpr size_t kKeptWorkCapacity = 4096;

// No id: the heap's ids stay far below it.
constexpr HeapId kNoSoleChild = ~HeapId{0};

// The kinds that own exactly one reference, an id, and need no cleanup: the
// iterators and views over one container, freed by the million as loops end.
constexpr uint64_t sole_child_mask() {
  uint64_t m = 0;
  for (HeapKind k : {HeapKind::ListIterator, HeapKind::TupleIterator, HeapKind::DictKeyIterator,
                     HeapKind::DictItemIterator, HeapKind::DictValueIterator, HeapKind::SetIterator,
                     HeapKind::DequeIterator, HeapKind::DictKeys, HeapKind::DictItems, HeapKind::DictValues}) {
    m |= uint64_t(1) << static_cast<unsigned>(k);
  }
  return m;
}
constexpr uint64_t kSoleChild = sole_child_mask();

HeapId sole_child_of(const HeapObject& o) {
  if (((kSoleChild >> static_cast<unsigned>(o.kind())) & 1) == 0) return kNoSoleChild;
  switch (o.kind()) {
    case HeapKind::ListIterator: return o.get<ListIterator>()->list;
    case HeapKind::TupleIterator: return o.get<TupleIterator>()->tuple;
    case HeapKind::DictKeyIterator: return o.get<DictKeyIterator>()->dict;
    case HeapKind::DictItemIterator: return o.get<DictItemIterator>()->dict;
    case HeapKind::DictValueIterator: return o.get<DictValueIterator>()->dict;
    case HeapKind::SetIterator: return o.get<SetIterator>()->set;
    case HeapKind::DequeIterator: return o.get<DequeIterator>()->deque;
    case HeapKind::DictKeys: return o.get<DictKeys>()->dict;
    case HeapKind::DictItems: return o.get<DictItems>()->dict;
    case HeapKind::DictValues: return o.get<DictValues>()->dict;
    default: return kNoSoleChild;
  }
}

}  // namespace

template <class T>
void Heap::free_plain_items(HeapId id, HeapSlot& s) {
  // Where the block is pooled and the free ids have room, nothing here
  // calls, so it saves no registers; the rest takes the calls apart. The
  // block goes first: from then on the payload holds nothing, and only the
  // slot's charge and the id are left to read.
  uint64_t bytes = 0;
  if (!s.payload.known<T>().items.keep_abandoned(account_, bytes)) [[unlikely]] {
    free_items_called<T>(id, s);
    return;
  }
  bytes += uint64_t{s.charge_units()} * kChargeUnit;
  s.free_emptied_items<T>();
  if (!entries_.has_free_room()) [[unlikely]] {
    free_emptied_grown(id, bytes);
    return;
  }
  entries_.push_free_in_room(id);
  account_.credit(bytes);
}

void Heap::free_emptied_grown(HeapId id, uint64_t bytes) {
  entries_.push_free(id);
  account_.credit(bytes);
}
// A loop's end frees its display's tuple through it (release_loop_iterator).
template void Heap::free_plain_items<Tuple>(HeapId id, HeapSlot& s);

// A block past the pooled capacities goes to the allocator: its release
// takes the calls at once.
template <class T>
[[gnu::always_inline]] inline void Heap::free_items(HeapId id, HeapSlot& s) {
  if (s.payload.known<T>().items.capacity() <= small_blocks::kMaxCapacity) {
    free_plain_items<T>(id, s);
  } else {
    free_items_called<T>(id, s);
  }
}

template <class T>
void Heap::free_items_called(HeapId id, HeapSlot& s) {
  const uint64_t slot_bytes = uint64_t{s.charge_units()} * kChargeUnit;
  entries_.push_free(id);
  account_.credit(slot_bytes + free_items_payload<T>(s));
}

// Frees an object of a childless kind (see kChildless) that has lost its
// last reference and has no reader.
void Heap::free_childless(HeapId id, HeapSlot& s) {
  if (s.gc() == GcState::Candidate) forget_candidate(id);
  // Tuples and lists of numbers are most of what is freed here: their block
  // goes back without the call through the destructor table, credited with
  // the slot in one step.
  switch (s.payload.kind()) {
    case HeapKind::Tuple: free_items<Tuple>(id, s); return;
    case HeapKind::List: free_items<List>(id, s); return;
    // So are strs, the pieces and lines a text program drops at every step:
    // their destructor is called directly, not through the table.
    case HeapKind::Str:
      entries_.push_free(id);
      account_.credit(uint64_t{s.charge_units()} * kChargeUnit);
      s.free_payload_as<HeapStr>();
      return;
    default:
      entries_.push_free(id);
      account_.credit(uint64_t{s.charge_units()} * kChargeUnit);
      s.free_payload();
      return;
  }
}

// One reference dropped the way the release's loop would drop it, where
// that needs no walk: a count lowered (the slot becoming a candidate as
// there), or a childless object freed. False leaves it to the loop.
[[gnu::always_inline]] inline bool Heap::release_without_walk(HeapId id) {
  HeapSlot& s = slot_for_release(id);
  if (s.release_only_drops()) [[likely]] {
    s.drop_ref();
    return true;
  }
  if (s.refcount() > 1) {
    s.drop_ref();
    if (s.gc() != GcState::Candidate && s.payload.is_container()) {
      s.set_gc(GcState::Candidate);
      note_candidate(id);
    }
    return true;
  }
  if (s.readers() == 0 && is_childless(s.payload)) {
    free_childless(id, s);
    return true;
  }
  if (s.readers() != 0 || s.payload.kind() != HeapKind::Tuple) return false;
  // The rows of zip and enumerate over live objects, freed with their
  // list: a tuple of one or two items that each keep a reference after it
  // goes is freed as free_walking frees it, its items released the last
  // first, with nothing left for the walk. Out of line, so that the
  // releases above pay nothing for it.
  return [ this, id, &s ]() __attribute__((noinline)) {
    const Tuple& t = s.payload.known<Tuple>();
    const size_t n = t.items.size();
    if (n > TupleItems::kInline) return false;
    const Value* values = t.items.data();
    // The items' slots, in order, each looked up once.
    HeapSlot* slots[TupleItems::kInline];
    HeapId ids[TupleItems::kInline];
    size_t refs = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!values[i].is(ValueKind::Ref)) continue;
      ids[refs] = values[i].as_ref();
      slots[refs] = &slot_for_release(ids[refs]);
      ++refs;
    }
    // The same object twice loses two references.
    const uint64_t lost = refs == 2 && ids[0] == ids[1] ? 2 : 1;
    for (size_t k = 0; k < refs; ++k) {
      if (slots[k]->refcount() <= lost) return false;
    }
    if (s.gc() == GcState::Candidate) forget_candidate(id);
    entries_.push_free(id);
    account_.credit(uint64_t{s.charge_units()} * kChargeUnit);
    for (size_t k = refs; k-- > 0;) {
      HeapSlot& c = *slots[k];
      c.drop_ref();
      if (c.gc() != GcState::Candidate && c.payload.is_container()) {
        c.set_gc(GcState::Candidate);
        note_candidate(ids[k]);
      }
    }
    account_.credit(free_items_payload<Tuple>(s));
    return true;
  }
  ();
}

// Releases values[0, i) the last first, as long as each needs no walk,
// asking for the slots kPrefetchAhead items ahead: each is a cache miss of
// its own, and they overlap. How many are left: the last of them, if any,
// needs the walk (and is left as it was).
size_t Heap::release_tail_ahead(const Value* values, size_t i) {
  for (size_t k = 1; k <= kPrefetchAhead && k <= i; ++k) prefetch_slot(values[i - k]);
  while (i > 0) {
    if (i > kPrefetchAhead) prefetch_slot(values[i - 1 - kPrefetchAhead]);
    const Value& v = values[i - 1];
    if (v.is(ValueKind::Ref) && !release_without_walk(v.as_ref())) break;
    --i;
  }
  return i;
}

// The references of values[0, n) released in the order the work stack
// would pop them, the last first, so that every count and every freed id
// comes out as there. At the first that needs a walk, the ones before it
// are pushed as the walk would have pushed them and its id is returned.
HeapId Heap::release_values_back(const Value* values, size_t n, std::vector<HeapId>& work) {
  for (size_t i = n > kLongRun ? release_tail_ahead(values, n) : n; i-- > 0;) {
    if (!values[i].is(ValueKind::Ref)) continue;
    const HeapId c = values[i].as_ref();
    if (release_without_walk(c)) continue;
    for (size_t k = 0; k < i; ++k) push_value(values[k], work);
    return c;
  }
  return kNoSoleChild;
}

HeapId Heap::release_dict_back(const Dict& d, std::vector<HeapId>& work) {
  const std::optional<Value>* factory = d.kind ? &d.kind->default_factory : nullptr;
  if (d.has_refs) {
    const DictEntry* entries = d.entries.data();
    for (size_t i = d.entries.size(); i-- > 0;) {
      const DictEntry& e = entries[i];
      const bool value_done = !e.value.is(ValueKind::Ref) || release_without_walk(e.value.as_ref());
      if (value_done && (!e.key.is(ValueKind::Ref) || release_without_walk(e.key.as_ref()))) continue;
      if (factory && *factory) push_value(**factory, work);
      for (size_t k = 0; k < i; ++k) {
        push_value(entries[k].key, work);
        push_value(entries[k].value, work);
      }
      if (value_done) return e.key.as_ref();
      push_value(e.key, work);
      return e.value.as_ref();
    }
  }
  if (factory && *factory && (*factory)->is(ValueKind::Ref) && !release_without_walk((*factory)->as_ref())) {
    return (*factory)->as_ref();
  }
  return kNoSoleChild;
}

HeapId Heap::release_storage_back(const SetStorage& st, std::vector<HeapId>& work) {
  // Raw: a hole holds no reference, and the live entries come in order.
  const SetEntry* entries = st.raw_entries.data();
  for (size_t i = st.raw_entries.size(); i-- > 0;) {
    const Value& v = entries[i].value;
    if (!v.is(ValueKind::Ref) || release_without_walk(v.as_ref())) continue;
    for (size_t k = 0; k < i; ++k) push_value(entries[k].value, work);
    return v.as_ref();
  }
  return kNoSoleChild;
}

// An instance's class is its first reference and its values follow in
// order (see child_walk): the values go the last first, then the class.
HeapId Heap::release_instance_back(const Instance& inst, std::vector<HeapId>& work) {
  const Value* values = inst.values();
  for (size_t i = inst.len; i-- > 0;) {
    if (!values[i].is(ValueKind::Ref)) continue;
    const HeapId c = values[i].as_ref();
    if (release_without_walk(c)) continue;
    work.push_back(inst.class_id);
    for (size_t k = 0; k < i; ++k) push_value(values[k], work);
    return c;
  }
  return release_without_walk(inst.class_id) ? kNoSoleChild : inst.class_id;
}

// Frees an object of the kinds most often freed with references (lists,
// tuples, dicts, sets, and instances of the layout form that never crossed
// to the host, so that no boundary map names them) as free_slot would, its
// references released in place: the id of the one that needs a walk (those
// before it pushed), or kNoSoleChild. Any other kind goes to free_slot.
HeapId Heap::free_walking(HeapId id, HeapSlot& s, std::vector<HeapId>& work) {
  const HeapObject& o = s.payload;
  HeapId next = kNoSoleChild;
  switch (o.kind()) {
    case HeapKind::List:
    case HeapKind::Tuple:
    case HeapKind::Dict:
    case HeapKind::Set:
    case HeapKind::FrozenSet: break;
    case HeapKind::Instance:
      if (!s.payload.known<Instance>().dict_form() && instance_uuids_.empty()) break;
      free_slot(id, s, work);
      return kNoSoleChild;
    default: free_slot(id, s, work); return kNoSoleChild;
  }
  entries_.push_free(id);
  account_.credit(uint64_t{s.charge_units()} * kChargeUnit);
  switch (o.kind()) {
    case HeapKind::List: {
      const List* l = o.get<List>();
      if (l->has_refs) next = release_values_back(l->items.data(), l->items.size(), work);
      account_.credit(free_items_payload<List>(s));
      return next;
    }
    case HeapKind::Tuple: {
      const Tuple* t = o.get<Tuple>();
      if (t->has_refs) next = release_values_back(t->items.data(), t->items.size(), work);
      account_.credit(free_items_payload<Tuple>(s));
      return next;
    }
    case HeapKind::Dict: next = release_dict_back(*o.get<Dict>(), work); break;
    case HeapKind::Set: next = release_storage_back(o.get<Set>()->storage, work); break;
    case HeapKind::FrozenSet: next = release_storage_back(o.get<FrozenSet>()->storage, work); break;
    case HeapKind::Instance:
      next = release_instance_back(s.payload.known<Instance>(), work);
      s.free_payload_as<Instance>();
      return next;
    default: break;
  }
  s.free_payload();
  return next;
}

// A long walk pops the ids of many objects whose slots, blocks and items'
// slots lie far apart in memory: each pop asks for what the pops some steps
// ahead read, in three stages, a slot, then its items' block, then their
// slots, each where the stage before has brought the memory in. Only the
// cache sees it.
void Heap::prefetch_walk(const std::vector<HeapId>& work) const {
  const size_t n = work.size();
  if (n < 3 * kPrefetchAhead) return;
  const HeapId* top = work.data() + n;
  prefetch_slot(top[-3 * static_cast<ptrdiff_t>(kPrefetchAhead)]);
  if (const std::span<const Value> items = items_of(top[-2 * static_cast<ptrdiff_t>(kPrefetchAhead)]); !items.empty()) {
    __builtin_prefetch(items.data());
  }
  if (const std::span<const Value> items = items_of(top[-static_cast<ptrdiff_t>(kPrefetchAhead)]); !items.empty()) {
    prefetch_first_slots(items);
  }
}

void Heap::release_slow(HeapId first, HeapSlot& first_slot) {
  // The pairs and rows of numbers a loop makes and drops at every step,
  // freed with no more registers than they need.
  if (first_slot.last_of_plain_tuple()) [[likely]] {
    free_plain_items<Tuple>(first, first_slot);
    return;
  }
  release_rest(first, first_slot);
}

void Heap::release_rest(HeapId first, HeapSlot& first_slot) {
  if (first_slot.refcount() > 1) {
    first_slot.drop_ref();
    if (first_slot.gc() != GcState::Candidate && first_slot.payload.is_container()) {
      first_slot.set_gc(GcState::Candidate);
      note_candidate(first);
    }
    return;
  }
  if (first_slot.readers() == 0 && is_childless(first_slot.payload)) {
    free_childless(first, first_slot);
    return;
  }
  // The rest is kept out of line, so that the common releases above (a
  // container that becomes a candidate, the last reference to a childless
  // object) do not pay for the registers it needs.
  [ this, first, &first_slot ]() __attribute__((noinline)) {
    HeapId id = first;
    // A list or tuple freed here whose item `id` needs the walk: its items
    // before that one are pushed, and its payload freed, by the walk.
    HeapSlot* parent = nullptr;
    size_t before = 0;
    // The slot of `id`, with its last reference going and not childless
    // unless read.
    HeapSlot* at_slot = &first_slot;
    for (;;) {
      HeapSlot& s = *at_slot;
      if (s.readers() != 0) break;
      const HeapKind kind = s.payload.kind();
      if (kind == HeapKind::List || kind == HeapKind::Tuple) {
        // Its items released in place, the last first, as the walk would pop
        // them: a pair or a row of shared items is freed without the work
        // stack.
        const std::span<const Value> items =
            kind == HeapKind::List
                ? std::span<const Value>(s.payload.get<List>()->items.data(), s.payload.get<List>()->items.size())
                : s.payload.get<Tuple>()->items.view();
        if (s.gc() == GcState::Candidate) forget_candidate(id);
        entries_.push_free(id);
        account_.credit(uint64_t{s.charge_units()} * kChargeUnit);
        const Value* values = items.data();
        size_t i = items.size();
        if (i > kLongRun) i = release_tail_ahead(values, i);
        while (i > 0) {
          const Value& v = values[i - 1];
          if (v.is(ValueKind::Ref) && !release_without_walk(v.as_ref())) break;
          --i;
        }
        if (i == 0) {
          account_.credit(kind == HeapKind::List ? free_items_payload<List>(s) : free_items_payload<Tuple>(s));
          return;
        }
        parent = &s;
        before = i - 1;
        id = values[i - 1].as_ref();
        break;
      }
      if (kind == HeapKind::Dict) {
        // A dict of plain keys and values (interned names, numbers) holds
        // no reference: it is freed here as the walk would free it.
        const Dict* d = s.payload.get<Dict>();
        if (d->has_refs || (d->kind && d->kind->default_factory)) break;
        if (s.gc() == GcState::Candidate) forget_candidate(id);
        entries_.push_free(id);
        account_.credit(uint64_t{s.charge_units()} * kChargeUnit);
        s.free_payload();
        return;
      }
      // An iterator or view whose last reference goes releases its one
      // reference next, with no work stack: the order the walk would take.
      const HeapId child = sole_child_of(s.payload);
      if (child == kNoSoleChild) break;
      if (s.gc() == GcState::Candidate) forget_candidate(id);
      entries_.push_free(id);
      account_.credit(uint64_t{s.charge_units()} * kChargeUnit);
      s.free_payload();
      id = child;
      if (release_without_walk(id)) return;
      at_slot = &slot_for_release(id);
    }
    // The walk is kept out of line, so that the common releases above (a
    // container that becomes a candidate, the last reference to a childless
    // object, an iterator or a small tuple) do not pay for the registers and
    // the work stack it needs.
    [ this, id, parent, before ]() __attribute__((noinline)) {
      // The work stack is kept between releases (and taken, so that a release
      // inside one would only start its own): once grown, freeing an object
      // with children allocates nothing.
      std::vector<HeapId> work = std::move(release_work_);
      work.clear();
      if (parent != nullptr) {
        const HeapObject& o = parent->payload;
        const Value* values = o.kind() == HeapKind::List ? o.get<List>()->items.data() : o.get<Tuple>()->items.data();
        for (size_t k = 0; k < before; ++k) push_value(values[k], work);
        account_.credit(o.kind() == HeapKind::List ? free_items_payload<List>(*parent)
                                                   : free_items_payload<Tuple>(*parent));
      }
      HeapId at = id;
      for (;;) {
        HeapSlot& s = slot_for_release(at);
        if (s.refcount() > 1) {
          s.drop_ref();
          if (s.gc() != GcState::Candidate && s.payload.is_container()) {
            s.set_gc(GcState::Candidate);
            note_candidate(at);
          }
        } else {
          if (s.readers() != 0) {
            fatal("Heap::dec_ref: cannot free " + heap_id_debug(at) + " with " + std::to_string(s.readers()) +
                  " active reader(s)");
          }
          if (is_childless(s.payload)) {
            free_childless(at, s);
          } else {
            if (s.gc() == GcState::Candidate) forget_candidate(at);
            const HeapId next = free_walking(at, s, work);
            if (next != kNoSoleChild) {
              at = next;
              continue;
            }
          }
        }
        if (work.empty()) {
          // A stack grown by one huge release goes with it, so that the run
          // holds no more between releases than a small one needs.
          if (work.capacity() <= kKeptWorkCapacity) release_work_ = std::move(work);
          return;
        }
        at = work.back();
        work.pop_back();
        if (work.size() >= kLongRun) prefetch_walk(work);
      }
    }
    ();
  }
  ();
}

}  // namespace jeq::interp
