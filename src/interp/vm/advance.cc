// One step of every iterator kind (the itertools ones in their own file,
// the kinds with a row of their own through it). Dict and set iterators
// refuse to go on while their container has changed size; list iterators
// read the current length at every step, so appended elements are visited.
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/typed_eq.h"
#include "interp/value/str_value.h"
#include "interp/ops/char_index.h"
#include "interp/ops/seq.h"
#include "interp/vm/call_result.h"
#include "interp/vm/iter.h"
#include "interp/vm/kind_table.h"

namespace jeq::interp {
namespace {

using Next = Result<std::optional<Value>, RunError>;

// A step ends in one of three ways: a value, an empty optional once the iterator is exhausted, or
// an error. This wrapper takes no reference of its own, so the steps pass it a value they already
// own: a clone, a fresh object or a call's result.
Next item(Value v) { return std::optional<Value>(v); }
Next done() { return std::optional<Value>(); }

Next not_an_iterator(std::string_view type_name) {
  return err(exc_error(ExcType::TypeError, "'" + std::string(type_name) + "' object is not an iterator"));
}

// An index at or past the current length is the end, so a list that shrank under the iterator ends
// it instead of reading out of bounds.
Next list_step(Heap& heap, ListIterator& it) {
  const List* l = heap.get(it.list).get<List>();
  if (l == nullptr) fatal("list iterator must reference a list");
  if (it.position >= l->items.size()) return done();
  return item(clone_ref(l->items[it.position++], heap));
}

Next tuple_step(Heap& heap, TupleIterator& it) {
  const HeapObject& o = heap.get(it.tuple);
  const RunVec<Value>* items = nullptr;
  // The iterator's named flag must agree with the kind of object it holds. Where they differ,
  // items stays null and the step is fatal.
  if (const Tuple* t = o.get<Tuple>(); t != nullptr && !it.named) items = &t->items;
  if (const NamedTuple* t = o.get<NamedTuple>(); t != nullptr && it.named) items = &t->items;
  if (items == nullptr) fatal("tuple iterator must retain tuple-like storage");
  if (it.position >= items->size()) return done();
  return item(clone_ref((*items)[it.position++], heap));
}

// Walks the text by byte offset but yields whole characters. For "aé" the position goes 0, 1, 3:
// 'a' is one byte, and lead byte 0xC3 starts a two-byte sequence.
Next str_step(Vm& vm, StrIterator& it) {
  const std::optional<std::string_view> text = str_text(it.str, vm.heap(), vm.interns());
  if (!text) fatal("string iterator must retain a string");
  if (it.position >= text->size()) return done();
  const uint8_t lead = static_cast<uint8_t>((*text)[it.position]);
  if (lead < 0x80) {
    ++it.position;
    return item(*str_value_from_ascii(lead));
  }
  // The min keeps the position from passing the end of the text when the last sequence is shorter
  // than its lead byte announces.
  const size_t n = std::min(utf8_char_len(lead), text->size() - it.position);
  std::string piece(text->substr(it.position, n));
  it.position += n;
  auto made = vm.heap().new_object(HeapStr{std::move(piece), 0});
  JEQ_TRY(made);
  return item(*made);
}

Next bytes_step(Vm& vm, BytesIterator& it) {
  const std::optional<std::string_view> bytes = bytes_data(vm.heap(), vm.interns(), it.bytes);
  if (!bytes) fatal("bytes iterator must retain bytes");
  if (it.position >= bytes->size()) return done();
  // Going through uint8_t keeps the result in 0 to 255: byte 0xFF gives 255, where a signed char
  // would give -1.
  return item(Value::integer(static_cast<uint8_t>((*bytes)[it.position++])));
}

// The count left, not a comparison with a stop value, decides the end, so the step's sign needs no
// separate case. With next 5, step 3 and remaining 2 it yields 5, then 8, and leaves next at 8.
Next range_step(RangeIterator& it) {
  if (it.remaining == 0) return done();
  const int64_t v = it.next;
  // The last item never steps past itself, so a range ending at the top of
  // the 64-bit range cannot overflow.
  if (--it.remaining > 0) it.next += it.step;
  return item(Value::integer(v));
}

enum class DictPart : uint8_t { Key, Value, Item };

// Shared by the three dict iterator types, which have the same fields; iter_advance picks the part
// that matches the type.
template <class DictIter>
Next dict_step(Heap& heap, DictIter& it, DictPart part) {
  // Tested before the size, so an iterator that has already ended keeps answering done even if the
  // dict changes afterwards.
  if (it.exhausted) return done();
  const Dict* d = heap.get(it.dict).template get<Dict>();
  if (d == nullptr) fatal("dict iterator must retain a dict");
  // Only the lengths are compared: rebinding the value of an existing key during the loop passes,
  // and the new value is what a later step reads.
  if (d->len() != it.len) return err(exc_error(ExcType::RuntimeError, "dictionary changed size during iteration"));
  if (it.position >= d->len()) {
    it.exhausted = true;
    return done();
  }
  const DictEntry& e = d->entries[it.position++];
  switch (part) {
    case DictPart::Key: return item(clone_ref(e.key, heap));
    case DictPart::Value: return item(clone_ref(e.value, heap));
    case DictPart::Item: break;
  }
  // Only Item gets here. The pair receives its own references to key and value, leaving the dict's
  // entry untouched.
  auto pair = new_pair_value(heap, clone_ref(e.key, heap), clone_ref(e.value, heap));
  JEQ_TRY(pair);
  return item(*pair);
}

Next set_step(Heap& heap, SetIterator& it) {
  const HeapObject& o = heap.get(it.set);
  const SetStorage* s = nullptr;
  if (const Set* set = o.get<Set>(); set != nullptr && !it.frozen) s = &set->storage;
  if (const FrozenSet* set = o.get<FrozenSet>(); set != nullptr && it.frozen) s = &set->storage;
  if (s == nullptr) fatal("set iterator must retain set-like storage");
  // A frozen set needs no size check, so its own length is the bound; a plain set must still have
  // the length recorded in the iterator.
  uint64_t bound = s->len();
  if (!it.frozen) {
    if (s->len() != it.len) return err(exc_error(ExcType::RuntimeError, "Set changed size during iteration"));
    bound = it.len;
  }
  if (it.position >= bound) return done();
  return item(clone_ref(s->entries[it.position++].value, heap));
}

// The exception type is read only after is_catchable holds, so an uncatchable error is never
// mistaken for the end of an iteration.
bool is_stop_iteration(const RunError& e) {
  return e.is_catchable() && e.raise().exc.exc_type == ExcType::StopIteration;
}

// iter(callable, sentinel): the callable's results up to the first equal
// to the sentinel, or a StopIteration; the pair is dropped once exhausted.
Next callable_step(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  auto* it = heap.get(id).get<CallableIterator>();
  if (it->exhausted) return done();
  // The call gets its own copy of the callable, as a nested step may exhaust this iterator and
  // release the stored one.
  auto r = call_value_to_completion(vm, "iter(callable, sentinel)", vm.copy(it->callable), ArgValues());
  // The call may have run code that stepped this iterator: read it again.
  it = heap.get(id).get<CallableIterator>();
  std::optional<Value> got;
  if (!r.ok()) {
    if (!is_stop_iteration(r.error())) return err(r.take_error());
  } else {
    got = *r;
    // Comparing can run program code as well, so the sentinel is held by an owned copy until this
    // block ends. Identity is tried first and spares the call to eq_bool when it holds.
    const Value sentinel = vm.copy(it->sentinel);
    OwnedValue sentinel_owned(heap, sentinel);
    bool equal = is_identical(*got, sentinel);
    if (!equal) {
      auto eq = vm.eq_bool(*got, sentinel);
      if (!eq.ok()) {
        heap.release(*got);
        return err(eq.take_error());
      }
      equal = *eq;
    }
    // The result's reference goes to the caller here; on the paths that don't return it, a failed
    // comparison or a match, it is released instead.
    if (!equal) return item(*got);
    heap.release(*got);
  }
  // Read once more because eq_bool may have stepped the iterator. If a nested step already
  // exhausted it, the pair is gone and must not be released a second time.
  it = heap.get(id).get<CallableIterator>();
  if (!it->exhausted) {
    it->exhausted = true;
    const Value callable = it->callable;
    const Value sentinel = it->sentinel;
    // The slots are set to none before the releases, so the iterator never refers to a value whose
    // reference it has given up.
    it->callable = Value::none();
    it->sentinel = Value::none();
    heap.release(callable);
    heap.release(sentinel);
  }
  return done();
}

// Turns a StopIteration out of __next__ into the plain end of the iteration; other errors pass
// through unchanged.
Next instance_step(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  auto r = vm.call_instance_dunder(id, "__next__", {});
  if (!r.ok()) {
    if (is_stop_iteration(r.error())) return done();
    return err(r.take_error());
  }
  // An empty answer, as opposed to an error, becomes a TypeError that names the instance's class.
  if (!*r) return not_an_iterator(class_name(heap, vm.interns(), heap.instance_class(id)));
  return item(**r);
}

}  // namespace

// Picks the step by the heap object's kind. The callable and instance steps get the id instead of
// a reference to the record, since they run program code and must look the object up afresh
// afterwards.
Result<std::optional<Value>, RunError> iter_advance(Vm& vm, HeapId iterator) {
  Heap& heap = vm.heap();
  HeapObject& o = heap.get(iterator);
  switch (o.kind()) {
    case HeapKind::ListIterator: return list_step(heap, *o.get<ListIterator>());
    case HeapKind::TupleIterator: return tuple_step(heap, *o.get<TupleIterator>());
    case HeapKind::StrIterator: return str_step(vm, *o.get<StrIterator>());
    case HeapKind::BytesIterator: return bytes_step(vm, *o.get<BytesIterator>());
    case HeapKind::RangeIterator: return range_step(*o.get<RangeIterator>());
    case HeapKind::DictKeyIterator: return dict_step(heap, *o.get<DictKeyIterator>(), DictPart::Key);
    case HeapKind::DictValueIterator: return dict_step(heap, *o.get<DictValueIterator>(), DictPart::Value);
    case HeapKind::DictItemIterator: return dict_step(heap, *o.get<DictItemIterator>(), DictPart::Item);
    case HeapKind::SetIterator: return set_step(heap, *o.get<SetIterator>());
    case HeapKind::CallableIterator: return callable_step(vm, iterator);
    case HeapKind::Instance: return instance_step(vm, iterator);
    default:
      // A kind without a case above can still supply a step in its kind table row; a null entry
      // there means that it is no iterator.
      if (const auto step = kind_table(o.kind()).advance) return step(vm, iterator);
      return not_an_iterator(heap_type_name(o, heap, vm.interns()));
  }
}

}  // namespace jeq::interp
