// What the machine asks of a deque and its iterator: truth, iteration and
// its advance, the repr, subscripts, the host exchange (a deque goes to the
// host as a list) and the fixed attribute maxlen.
#include <cstdint>
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/ops/index.h"
#include "interp/ops/seq.h"
#include "interp/types/deque/deque.h"
#include "interp/types/deque/ring.h"
#include "interp/types/iterators/iterators.h"
#include "interp/types/readers.h"
#include "interp/types/repr/write.h"

namespace jeq::interp::types {
namespace {

bool deque_truth(const Heap&, const HeapObject& o) { return o.get<Deque>()->len != 0; }

Result<Value, RunError> new_deque_iterator(Heap& heap, HeapId id) {
  // The count taken here is what later steps compare with to notice a change. The iterator gets
  // its own reference to the deque, which keeps the deque alive while the iterator exists.
  const uint64_t mutations = heap.get(id).get<Deque>()->mutations;
  heap.inc_ref(id);
  return heap.new_object(DequeIterator{id, 0, mutations});
}

Result<std::optional<Value>, RunError> deque_iterator_next(Vm& vm, HeapId iterator) {
  Heap& heap = vm.heap();
  DequeIterator& it = *heap.get(iterator).get<DequeIterator>();
  const Deque* d = heap.get(it.deque).get<Deque>();
  if (d == nullptr) fatal("deque iterator must reference a deque");
  // Tested before the end test, so an iterator that has already run out still reports an error if
  // the deque has changed since.
  if (d->mutations != it.mutations) return err(deque_mutated_error());
  // The empty optional means the end, not a failure.
  if (it.position >= d->len) return std::optional<Value>();
  return std::optional<Value>(clone_ref(d->at(it.position++), heap));
}

uint64_t deque_iterator_hint(Vm& vm, HeapId iterator) {
  Heap& heap = vm.heap();
  const DequeIterator& it = *heap.get(iterator).get<DequeIterator>();
  const uint64_t len = heap.get(it.deque).get<Deque>()->len;
  // The hint makes no mutation test, so the deque may be shorter than the position by now;
  // position 3 with length 1 gives 0, where the unsigned subtraction would wrap.
  return it.position < len ? len - it.position : 0;
}

// The items are copied before any is rendered: a deque cannot be walked
// in place while an item's repr may rotate it.
bool write_deque(ReprRun& run, HeapId id, TextSink& out) {
  if (!put(run, out, "deque(")) return false;
  {
    const Nesting level(run);
    // When the level is refused, "..." stands in for the items, but any maxlen and the closing
    // parenthesis are still written.
    if (!level.entered()) {
      if (!put(run, out, "...")) return false;
    } else {
      auto items = deque_to_vec(run.heap, id);
      if (!items.ok()) return fail(run, items.take_error());
      const bool ok =
          put(run, out, "[") && write_value_run(run, items->data(), items->size(), out) && put(run, out, "]");
      // The copy holds its own references, so they are dropped before the result is looked at; a
      // failed write releases them as well.
      release_all(run.heap, *items);
      if (!ok) return false;
    }
  }
  // Looked up again by id because the item reprs may have run code since the start.
  const std::optional<size_t> maxlen = run.heap.get(id).get<Deque>()->maxlen;
  if (maxlen && !(put(run, out, ", maxlen=") && put_u64(run, out, *maxlen))) return false;
  return put(run, out, ")");
}

bool write_deque_iterator(ReprRun& run, HeapId id, TextSink& out) { return write_iterator(run, id, out); }

// The logical position a subscript names: TypeError "sequence index must
// be integer, not '{}'", IndexError "deque index out of range".
Result<uint64_t, RunError> deque_subscript_index(Vm& vm, const Deque& deque, const Value& key) {
  // Booleans pass as integers, so d[True] reads d[1].
  const bool integer = key.is(ValueKind::Int) || key.is(ValueKind::Bool) || is_big_int(vm, key);
  if (!integer) {
    return err(exc_error(ExcType::TypeError, "sequence index must be integer, not '" + vm.type_name_of(key) + "'"));
  }
  const std::optional<int64_t> index = int_like_i64(vm, key);
  // An integer too big for 64 bits fails with a conversion error, not with the IndexError of an
  // ordinary position past the end.
  if (!index) return err(cannot_fit_error("int"));
  const std::optional<uint64_t> at = normalize_index(*index, deque.len);
  if (!at) return err(exc_error(ExcType::IndexError, "deque index out of range"));
  return *at;
}

Result<Value, RunError> deque_get_item(Vm& vm, HeapId id, const Value& key) {
  Heap& heap = vm.heap();
  auto at = deque_subscript_index(vm, *heap.get(id).get<Deque>(), key);
  JEQ_TRY(at);
  return clone_ref(heap.get(id).get<Deque>()->at(*at), heap);
}

Result<void, RunError> deque_set_item(Vm& vm, HeapId id, const Value& key, Value value) {
  Deque& d = *vm.heap().get(id).get<Deque>();
  auto at = deque_subscript_index(vm, d, key);
  JEQ_TRY(at);
  // The flag only ever turns on here; replacing a reference with a plain value leaves it set,
  // since other slots may still hold references.
  d.has_refs = d.has_refs || value.is(ValueKind::Ref);
  // Maps the logical position onto the ring: with head 6, position 3 and a ring of 8 slots, the
  // slot is 1.
  Value& slot = d.ring[(d.head + *at) % d.ring.size()];
  const Value old = slot;
  slot = value;
  // Released last, when the slot already holds the new value, so the ring never shows a dead one.
  // The mutation count is left alone: assigning to an item does not stop a running iterator.
  vm.heap().release(old);
  return {};
}

size_t deque_exchange_len(const HeapObject& o) { return o.get<Deque>()->len; }

const Value* deque_exchange_item(const HeapObject& o, size_t i) {
  const Deque& q = *o.get<Deque>();
  // A null pointer tells the caller that the position is past the last item.
  return i < q.len ? &q.at(i) : nullptr;
}

ReadResult deque_getattr(Vm& vm, HeapId id, const AttrName& name) {
  if (!attr_is(name, StaticString::Maxlen)) return not_found();
  const Deque& d = *vm.heap().get(id).get<Deque>();
  if (!d.maxlen) return found(Value::none());
  // The constructor takes maxlen from a non-negative int64_t, so a larger one means a broken
  // deque, not bad input.
  if (*d.maxlen > static_cast<uint64_t>(INT64_MAX)) fatal("deque maxlen exceeds the signed 64-bit range");
  return found(Value::integer(static_cast<int64_t>(*d.maxlen)));
}

Result<void, RunError> deque_setattr(Vm& vm, HeapId, const AttrName& name, Value value) {
  // Assignment fails on both paths below, so the value handed over is dropped first. The name only
  // chooses the message.
  vm.heap().release(value);
  if (attr_is(name, StaticString::Maxlen)) {
    return err(exc_error(ExcType::AttributeError, "attribute 'maxlen' of 'collections.deque' objects is not writable"));
  }
  return err(attribute_error_no_dict("collections.deque", attr_text(name, vm.interns())));
}

}  // namespace

// Connects the deque and its iterator to the interpreter's tables. The direct method entry is not
// set here but by deque_method_rows.
void deque_rows(KindRows& rows) {
  KindOps& ops = rows.ops_of(HeapKind::Deque);
  ops.eq = deque_eq;
  ops.order = deque_order;
  ops.add = deque_add;
  ops.mul = deque_mul;
  ops.iadd = deque_iadd;
  ops.contains = deque_contains;
  KindMachine& m = rows.machine_of(HeapKind::Deque);
  m.truth = deque_truth;
  m.iter = new_deque_iterator;
  m.reversible = true;
  m.write_repr = write_deque;
  m.cycle_marker = "[...]";
  m.get_item = deque_get_item;
  m.set_item = deque_set_item;
  m.exchange_len = deque_exchange_len;
  m.exchange_item = deque_exchange_item;
  m.getattr = deque_getattr;
  m.setattr = deque_setattr;
  m.call_attr = deque_call_attr;

  rows.ops_of(HeapKind::DequeIterator).iterator = true;
  KindMachine& it = rows.machine_of(HeapKind::DequeIterator);
  it.advance = deque_iterator_next;
  it.length_hint = deque_iterator_hint;
  it.write_repr = write_deque_iterator;
}

}  // namespace jeq::interp::types
