// One step of each built-in iterator kind and how many items it has left.
// Dict and set iterators refuse to go on while their container has changed
// size; list iterators read the current length at every step, so appended
// elements are visited.
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/typed_eq.h"
#include "interp/ops/char_index.h"
#include "interp/ops/iterator_walk.h"
#include "interp/ops/seq.h"
#include "interp/types/iterators/iterators.h"
#include "interp/value/str_value.h"
#include "interp/vm/call_result.h"
#include "interp/vm/iter.h"

namespace jeq::interp::types {
namespace {

using IterStep = Result<std::optional<Value>, RunError>;

// A step has three outcomes: a filled optional is an item whose reference the caller takes over,
// an empty optional is the end, and an error is an exception to raise.
IterStep step_item(Value v) { return std::optional<Value>(v); }
IterStep step_done() { return std::optional<Value>(); }

IterStep list_step(Heap& heap, ListIterator& it) {
  const List* l = heap.get(it.list).get<List>();
  if (l == nullptr) fatal("list iterator must reference a list");
  // The test is against the present length, so a list that shrank ends the walk instead of being
  // read out of bounds: at position 3 of a list cut to 2 items, 3 >= 2 gives the end.
  if (it.position >= l->items.size()) return step_done();
  // The caller gets a reference of its own, so the item outlives its removal from the list.
  return step_item(clone_ref(l->items[it.position++], heap));
}

// `named` has to agree with the kind of object held. If they differ, neither lookup sets `items`
// and the step is fatal.
IterStep tuple_step(Heap& heap, TupleIterator& it) {
  const HeapObject& o = heap.get(it.tuple);
  ItemsPtr items = nullptr;
  if (const Tuple* t = o.get<Tuple>(); t != nullptr && !it.named) items = &t->items;
  if (const NamedTuple* t = o.get<NamedTuple>(); t != nullptr && it.named) items = &t->items;
  if (items == nullptr) fatal("tuple iterator must retain tuple-like storage");
  if (it.position >= items->size()) return step_done();
  return step_item(clone_ref((*items)[it.position++], heap));
}

// The position is a byte offset into the UTF-8 text, not a character index. For "aé" the first
// step moves it from 0 to 1, and the second reads a two-byte lead and moves it to 3, the size,
// where the walk ends.
IterStep str_step(Vm& vm, StrIterator& it) {
  const std::optional<std::string_view> text = str_text(it.str, vm.heap(), vm.interns());
  if (!text) fatal("string iterator must retain a string");
  if (it.position >= text->size()) return step_done();
  const uint8_t lead = static_cast<uint8_t>((*text)[it.position]);
  // A byte below 0x80 is a whole character, so this path needs no string object from the heap.
  if (lead < 0x80) {
    ++it.position;
    return step_item(*str_value_from_ascii(lead));
  }
  // The length told by the lead byte is cut to the bytes that remain, so the position can't pass
  // the end of the text.
  const size_t n = std::min(utf8_char_len(lead), text->size() - it.position);
  std::string piece(text->substr(it.position, n));
  // The piece is already copied and the position moved before the allocation, so neither `text`
  // nor `it` is used after it.
  it.position += n;
  auto made = vm.heap().new_object(HeapStr{std::move(piece), 0});
  JEQ_TRY(made);
  return step_item(*made);
}

// Items are integers from 0 to 255. The cast to uint8_t matters where char is signed: byte 0xFF
// must give 255, not -1.
IterStep bytes_step(Vm& vm, BytesIterator& it) {
  const std::optional<std::string_view> bytes = bytes_data(vm.heap(), vm.interns(), it.bytes);
  if (!bytes) fatal("bytes iterator must retain bytes");
  if (it.position >= bytes->size()) return step_done();
  return step_item(Value::integer(static_cast<uint8_t>((*bytes)[it.position++])));
}

// The integers come from the iterator's own payload, so no container is looked up and nothing is
// cloned.
IterStep range_step(RangeIterator& it) {
  int64_t v = 0;
  if (!range_walk(it, v)) return step_done();
  return step_item(Value::integer(v));
}

// Which part of an entry a dict iterator yields; it lets one step function serve all three dict
// iterator kinds.
enum class DictPart : uint8_t { Key, Value, Item };

template <class DictIter>
IterStep dict_step(Heap& heap, DictIter& it, DictPart part) {
  const DictEntry* e = nullptr;
  // Only the Item outcome goes on to use `e`; the other two return here.
  switch (dict_walk(it, e)) {
    case WalkStep::Item: break;
    case WalkStep::End: return step_done();
    case WalkStep::Changed: return err(exc_error(ExcType::RuntimeError, "dictionary changed size during iteration"));
  }
  switch (part) {
    case DictPart::Key: return step_item(clone_ref(e->key, heap));
    case DictPart::Value: return step_item(clone_ref(e->value, heap));
    case DictPart::Item: break;
  }
  // The pair is given new references to key and value, apart from those the dict holds.
  auto pair = new_pair_value(heap, clone_ref(e->key, heap), clone_ref(e->value, heap));
  JEQ_TRY(pair);
  return step_item(*pair);
}

// `item` is borrowed from the set's storage, so it is cloned before it leaves this function.
IterStep set_step(Heap& heap, SetIterator& it) {
  const Value* item = nullptr;
  switch (set_walk(heap, it, item)) {
    case WalkStep::Item: return step_item(clone_ref(*item, heap));
    case WalkStep::End: return step_done();
    case WalkStep::Changed: break;
  }
  return err(exc_error(ExcType::RuntimeError, "Set changed size during iteration"));
}

// iter(callable, sentinel): the callable's results up to the first equal
// to the sentinel, or a StopIteration; the pair is dropped once exhausted.
IterStep callable_step(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  auto* it = heap.get(id).get<CallableIterator>();
  // Once exhausted, the callable and sentinel have been replaced by None, so this test must come
  // before they are used.
  if (it->exhausted) return step_done();
  // The call gets its own copy of the callable, because a nested step of this iterator may finish
  // it and release the stored one.
  auto r = call_value_to_completion(vm, "iter(callable, sentinel)", vm.copy(it->callable), ArgValues());
  // The call may have run code that stepped this iterator: read it again.
  it = heap.get(id).get<CallableIterator>();
  std::optional<Value> got;
  if (!r.ok()) {
    // Any other error goes to the caller and leaves the iterator unfinished, so a later step calls
    // again.
    if (!is_stop_iteration(r.error())) return err(r.take_error());
  } else {
    got = *r;
    // Held for the length of the comparison, which may run user code that exhausts this iterator
    // and releases its stored sentinel.
    const Value sentinel = vm.copy(it->sentinel);
    OwnedValue sentinel_owned(heap, sentinel);
    // Identity is tried first, so a result that is the sentinel itself ends the walk even if its
    // own equality would deny it.
    bool equal = is_identical(*got, sentinel);
    if (!equal) {
      auto eq = vm.eq_bool(*got, sentinel);
      if (!eq.ok()) {
        // `got` is a plain owned value with no guard, so each way out has to release it or hand it
        // to the caller.
        heap.release(*got);
        return err(eq.take_error());
      }
      equal = *eq;
    }
    if (!equal) return step_item(*got);
    heap.release(*got);
  }
  // Reached on StopIteration or on a match. The comparison may have run code, so the payload is
  // looked up once more.
  it = heap.get(id).get<CallableIterator>();
  // A nested step may have finished the iterator already, in which case its references are gone
  // and must not be released twice.
  if (!it->exhausted) {
    it->exhausted = true;
    // Both fields are set to None before the releases, so the payload never names a value whose
    // reference has been given up.
    const Value callable = it->callable;
    const Value sentinel = it->sentinel;
    it->callable = Value::none();
    it->sentinel = Value::none();
    heap.release(callable);
    heap.release(sentinel);
  }
  return step_done();
}

// The rows: each reads the payload of its own kind.
IterStep list_next(Vm& vm, HeapId id) { return list_step(vm.heap(), *vm.heap().get(id).get<ListIterator>()); }
IterStep tuple_next(Vm& vm, HeapId id) { return tuple_step(vm.heap(), *vm.heap().get(id).get<TupleIterator>()); }
IterStep str_next(Vm& vm, HeapId id) { return str_step(vm, *vm.heap().get(id).get<StrIterator>()); }
IterStep bytes_next(Vm& vm, HeapId id) { return bytes_step(vm, *vm.heap().get(id).get<BytesIterator>()); }
IterStep range_next(Vm& vm, HeapId id) { return range_step(*vm.heap().get(id).get<RangeIterator>()); }
// The three dict rows share one walk and differ in the payload type they read and the part they
// ask for.
IterStep dict_key_next(Vm& vm, HeapId id) {
  return dict_step(vm.heap(), *vm.heap().get(id).get<DictKeyIterator>(), DictPart::Key);
}
IterStep dict_value_next(Vm& vm, HeapId id) {
  return dict_step(vm.heap(), *vm.heap().get(id).get<DictValueIterator>(), DictPart::Value);
}
IterStep dict_item_next(Vm& vm, HeapId id) {
  return dict_step(vm.heap(), *vm.heap().get(id).get<DictItemIterator>(), DictPart::Item);
}
IterStep set_next(Vm& vm, HeapId id) { return set_step(vm.heap(), *vm.heap().get(id).get<SetIterator>()); }

// Stops at zero because the subtraction is unsigned: length 2 at position 3 gives 0, where 2 - 3
// would wrap to a huge count.
uint64_t items_left(uint64_t len, uint64_t position) { return position < len ? len - position : 0; }

uint64_t list_left(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  const auto* it = heap.get(id).get<ListIterator>();
  return items_left(heap.get(it->list).get<List>()->items.size(), it->position);
}

uint64_t tuple_left(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  const auto* it = heap.get(id).get<TupleIterator>();
  const HeapObject& t = heap.get(it->tuple);
  // `named` selects the storage type, as it does in tuple_step.
  const size_t n = it->named ? t.get<NamedTuple>()->items.size() : t.get<Tuple>()->items.size();
  return items_left(n, it->position);
}

uint64_t str_left(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  const auto* it = heap.get(id).get<StrIterator>();
  const std::string_view text = *str_text(it->str, heap, vm.interns());
  // The position is clamped because substr throws when its start lies past the end.
  const std::string_view rest = text.substr(std::min<size_t>(it->position, text.size()));
  // The position counts bytes but the answer counts characters. In ASCII text the two agree and
  // the scan is skipped; for "aé" at position 1, two bytes remain but one character.
  return it->ascii ? rest.size() : text_char_count(rest);
}

uint64_t bytes_left(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  const auto* it = heap.get(id).get<BytesIterator>();
  return items_left(bytes_data(heap, vm.interns(), it->bytes)->size(), it->position);
}

uint64_t range_left(Vm& vm, HeapId id) { return vm.heap().get(id).get<RangeIterator>()->remaining; }

template <class DictIter>
uint64_t dict_left(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  const DictIter& it = *heap.get(id).get<DictIter>();
  // A finished iterator reports 0 whatever the dict's length is now. The `template` keyword is
  // required since the type of `heap.get(it.dict)` depends on DictIter.
  return it.exhausted ? 0 : items_left(heap.get(it.dict).template get<Dict>()->len(), it.position);
}

uint64_t set_left(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  const auto* it = heap.get(id).get<SetIterator>();
  const HeapObject& s = heap.get(it->set);
  // Sets and frozensets share this iterator kind, and `frozen` tells which object type holds the
  // storage.
  return items_left(it->frozen ? s.get<FrozenSet>()->storage.len() : s.get<Set>()->storage.len(), it->position);
}

}  // namespace

void iterator_rows(KindRows& rows) {
  // Fills the `iter` rows of the containers, so one call to iterator_rows sets up both making and
  // stepping.
  iterable_rows(rows);
  // The kind must match the payload its functions read, since they dereference the lookup without
  // a null test.
  struct Row {
    HeapKind kind;
    Result<std::optional<Value>, RunError> (*advance)(Vm&, HeapId);
    uint64_t (*length_hint)(Vm&, HeapId);
  };
  const Row iterators[] = {
      {HeapKind::ListIterator, list_next, list_left},
      {HeapKind::TupleIterator, tuple_next, tuple_left},
      {HeapKind::StrIterator, str_next, str_left},
      {HeapKind::BytesIterator, bytes_next, bytes_left},
      {HeapKind::RangeIterator, range_next, range_left},
      {HeapKind::DictKeyIterator, dict_key_next, dict_left<DictKeyIterator>},
      {HeapKind::DictValueIterator, dict_value_next, dict_left<DictValueIterator>},
      {HeapKind::DictItemIterator, dict_item_next, dict_left<DictItemIterator>},
      {HeapKind::SetIterator, set_next, set_left},
      // A callable iterator cannot tell how many items it has left.
      {HeapKind::CallableIterator, callable_step, nullptr},
  };
  for (const Row& r : iterators) {
    rows.ops_of(r.kind).iterator = true;
    KindMachine& m = rows.machine_of(r.kind);
    m.advance = r.advance;
    // May be null, as it is for the callable iterator, so a user of this row has to test it first.
    m.length_hint = r.length_hint;
    m.write_repr = write_iterator;
  }
}

}  // namespace jeq::interp::types
