// One step of a range's, a set's or a dict's iterator, which runs no code
// and allocates nothing: the general step of each kind's row and the for
// loop's own step both take it, so that they cannot disagree on where a
// walk ends or when its container changed. And the iterator a loop starts
// over its commonest iterables.
#pragma once

#include <cstdint>

#include "base/fatal.h"
#include "interp/heap/heap.h"

namespace jeq::interp {

// The next int of a range iterator; false at its end. The last item never
// steps past itself, so a range ending at the top of the 64-bit range
// cannot overflow.
[[gnu::always_inline]] inline bool range_walk(RangeIterator& it, int64_t& out) {
  if (it.remaining == 0) return false;
  out = it.next;
  if (--it.remaining > 0) it.next += it.step;
  return true;
}

// What a step found: the next entry, the end of the walk, or a container
// whose size is not the one the walk started with (the general step raises
// the kind's RuntimeError; nothing moved).
enum class WalkStep : uint8_t { Item, End, Changed };

// The next element of a set or frozenset; a live set that changed size is
// refused even at its end.
[[gnu::always_inline]] inline WalkStep set_walk(Heap& heap, SetIterator& it, const Value*& item) {
  const HeapObject& o = heap.get(it.set);
  const Set* live = it.frozen ? nullptr : o.get<Set>();
  const FrozenSet* fixed = it.frozen ? o.get<FrozenSet>() : nullptr;
  if (live == nullptr && fixed == nullptr) [[unlikely]]
    fatal("set iterator must retain set-like storage");
  const SetStorage& s = live != nullptr ? live->storage : fixed->storage;
  if (live != nullptr && s.len() != it.len) return WalkStep::Changed;
  if (it.position >= s.len()) return WalkStep::End;
  item = &s.entries()[it.position++].value;
  return WalkStep::Item;
}

// The next entry of a dict's key, value or item iterator. The end marks
// the iterator exhausted, so that a dict grown later does not restart it;
// a dict that changed size is refused before its end. The dict is the
// payload the iterator holds (see ListIterator).
template <class It>
[[gnu::always_inline]] inline WalkStep dict_walk(It& it, const DictEntry*& entry) {
  if (it.exhausted) return WalkStep::End;
  const Dict* d = it.held;
  if (d == nullptr) [[unlikely]]
    fatal("dict iterator must retain a dict");
  if (d->len() != it.len) return WalkStep::Changed;
  if (it.position >= d->len()) {
    it.exhausted = true;
    return WalkStep::End;
  }
  entry = &d->entries[it.position++];
  return WalkStep::Item;
}

// The iterator over a list, a tuple or a range of step 1 into `made`, made
// without the kind table's row and the new reference and release around
// it, from the caller's reference to the iterable `id`, which it always
// consumes: a list's or a tuple's iterator takes it over (a refused one
// gives it back, freeing what it alone held), and a range's is released,
// its iterator counting the items by a difference. False for every other
// iterable, whose reference is left as it was.
[[gnu::always_inline]] inline bool loop_iterator(Heap& heap, HeapId id, Result<HeapId, MemoryExceeded>& made) {
  const HeapObject& o = heap.get(id);
  if (o.kind() == HeapKind::Tuple) {
    made = heap.allocate_iterator<TupleIterator>(id, uint64_t{0}, false, o.get<Tuple>());
  } else if (o.kind() == HeapKind::List) {
    made = heap.allocate_iterator<ListIterator>(id, uint64_t{0}, o.get<List>());
  } else if (const Range* r = o.get<Range>(); r != nullptr && r->step == 1) {
    const uint64_t n = r->stop > r->start ? static_cast<uint64_t>(r->stop) - static_cast<uint64_t>(r->start) : 0;
    made = heap.allocate_iterator<RangeIterator>(r->start, int64_t{1}, n);
    heap.release_range(id);
  } else {
    return false;
  }
  return true;
}

}  // namespace jeq::interp
