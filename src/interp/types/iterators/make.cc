// The iterators of the built-in iterables: each holds its iterable (a new
// reference) and a position; a dict or set iterator also records the size
// it started with, a range iterator copies the range.
#include "base/fatal.h"
#include "base/result.h"
#include "interp/ops/char_index.h"
#include "interp/ops/seq.h"
#include "interp/types/iterators/iterators.h"
#include "interp/types/sequences/slice.h"

namespace jeq::interp::types {
namespace {

using MadeIter = Result<Value, RunError>;

// Each of these iterators is inline and holds no buffer: it is placed as
// every loop's iterator is (Heap::allocate_iterator).
template <class Iter>
MadeIter placed(Heap& heap, const Iter& payload) {
  // The payload is copied in as it stands. Any reference it names must already be counted, which
  // is the work of iter_holding.
  auto id = heap.allocate_iterator<Iter>(payload);
  if (!id.ok()) return err(id.error().into_run_error());
  return Value::ref(*id);
}

// The payload carries a bare id, so the count is raised here on its behalf; callers must not raise
// it themselves.
MadeIter iter_holding(Heap& heap, HeapId id, const auto& payload) {
  heap.inc_ref(id);
  return placed(heap, payload);
}

template <class DictIter>
MadeIter dict_iter_of(Heap& heap, HeapId dict) {
  const HeapObject& o = heap.get(dict);
  if (o.kind() != HeapKind::Dict) fatal("dict view must always reference a dict");
  const Dict* d = o.get<Dict>();
  // The length recorded here is the size the walk started with, followed by position 0 and the
  // exhausted flag unset.
  return iter_holding(heap, dict, DictIter{dict, d->len(), 0, false, d});
}

// Serves heap strings and interned ones. `ascii` is worked out once by the caller and kept, so the
// length hint need not scan ASCII text.
MadeIter str_iter_of(Heap& heap, const Value& source, bool ascii) {
  const HeapStr* held = nullptr;
  // Only a heap string has a reference to count and a HeapStr to point at; for an interned one
  // `held` stays null.
  if (source.is(ValueKind::Ref)) {
    heap.inc_ref(source.as_ref());
    held = heap.get(source.as_ref()).get<HeapStr>();
  }
  return heap.new_object(StrIterator{source, 0, ascii, held});
}

MadeIter iter_str(Heap& heap, HeapId id) {
  return str_iter_of(heap, Value::ref(id), heap_str_is_ascii(*heap.get(id).get<HeapStr>()));
}

MadeIter iter_bytes(Heap& heap, HeapId id) {
  // The iterator stores the bytes as a Value that refers to the heap object, so that reference is
  // counted first.
  heap.inc_ref(id);
  return heap.new_object(BytesIterator{Value::ref(id), 0});
}

MadeIter iter_interned_text(Vm& vm, const Value& v) {
  // The interned value itself serves as the source, with no reference counted. Whatever is not
  // InternBytes is read as a string id below.
  if (v.is(ValueKind::InternBytes)) return vm.heap().new_object(BytesIterator{v, 0});
  return str_iter_of(vm.heap(), v, text_is_ascii(vm.name_text(v.as_string_id())));
}

MadeIter iter_list(Heap& heap, HeapId id) {
  return iter_holding(heap, id, ListIterator{id, 0, heap.get(id).get<List>()});
}
MadeIter iter_tuple(Heap& heap, HeapId id) {
  return iter_holding(heap, id, TupleIterator{id, 0, false, heap.get(id).get<Tuple>()});
}
// `named` is true and the direct pointer is null, because the items live in a NamedTuple and not
// in a Tuple.
MadeIter iter_named_tuple(Heap& heap, HeapId id) { return iter_holding(heap, id, TupleIterator{id, 0, true, nullptr}); }
MadeIter iter_dict(Heap& heap, HeapId id) { return dict_iter_of<DictKeyIterator>(heap, id); }

MadeIter iter_dict_keys(Heap& heap, HeapId id) {
  // The iterator holds the dict behind the view, not the view, so it doesn't depend on the view
  // staying alive. The items and values views work the same way.
  return dict_iter_of<DictKeyIterator>(heap, heap.get(id).get<DictKeys>()->dict);
}

MadeIter iter_dict_items(Heap& heap, HeapId id) {
  return dict_iter_of<DictItemIterator>(heap, heap.get(id).get<DictItems>()->dict);
}

MadeIter iter_dict_values(Heap& heap, HeapId id) {
  return dict_iter_of<DictValueIterator>(heap, heap.get(id).get<DictValues>()->dict);
}

MadeIter iter_set(Heap& heap, HeapId id) {
  // The starting length is recorded so that a change of size can be noticed. The last field is
  // false for a set and true for a frozenset, and decides which storage type is read later.
  return iter_holding(heap, id, SetIterator{id, heap.get(id).get<Set>()->storage.len(), 0, false});
}

MadeIter iter_frozen_set(Heap& heap, HeapId id) {
  return iter_holding(heap, id, SetIterator{id, heap.get(id).get<FrozenSet>()->storage.len(), 0, true});
}

MadeIter iter_range(Heap& heap, HeapId id) {
  const Range& r = *heap.get(id).get<Range>();
  // The length is computed in 128 bits and capped to what the 64-bit remaining count can hold. A
  // range from 0 to 10 by 3 yields 0, 3, 6 and 9, so it starts with 4 remaining.
  const __int128 n = range_length(r);
  // Start and step are copied, so the range object is not referenced and no count is raised.
  return placed(heap, RangeIterator{r.start, r.step, n > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(n)});
}

}  // namespace

void iterable_rows(KindRows& rows) {
  // Each function reads the payload of the kind it is paired with, so a pair that doesn't match
  // would dereference null or read the wrong object.
  const std::pair<HeapKind, MadeIter (*)(Heap&, HeapId)> iterables[] = {
      {HeapKind::Str, iter_str},
      {HeapKind::Bytes, iter_bytes},
      {HeapKind::List, iter_list},
      {HeapKind::Tuple, iter_tuple},
      {HeapKind::NamedTuple, iter_named_tuple},
      {HeapKind::Dict, iter_dict},
      {HeapKind::DictKeys, iter_dict_keys},
      {HeapKind::DictItems, iter_dict_items},
      {HeapKind::DictValues, iter_dict_values},
      {HeapKind::Set, iter_set},
      {HeapKind::FrozenSet, iter_frozen_set},
      {HeapKind::Range, iter_range},
  };
  for (const auto& [kind, make] : iterables) rows.machine_of(kind).iter = make;
  // Interned text has no heap id to pass to the `iter` row, so it gets a row of its own that takes
  // the value. Both kinds share one function, which tells them apart by the value's kind.
  rows.machine_of(HeapKind::Str).iter_interned = iter_interned_text;
  rows.machine_of(HeapKind::Bytes).iter_interned = iter_interned_text;
}

}  // namespace jeq::interp::types
