// The iteration protocol: which values iterate, and iterators reached
// through the kind table (an instance's through its __iter__ and __next__).
#include "interp/vm/iter.h"

#include <algorithm>
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/ops/char_index.h"
#include "interp/ops/kind_ops.h"
#include "interp/ops/seq.h"
#include "interp/vm/handlers.h"
#include "interp/vm/kind_table.h"

namespace jeq::interp {
namespace {

bool is_iterator_kind(HeapKind k) { return kind_ops(k).iterator; }

// The iterator an instance's __iter__ gives, run to completion.
Result<Value, RunError> instance_iter(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  // Used for both refusals below, the second of them reached only after user code has run.
  const std::string cls = class_name(heap, vm.interns(), heap.instance_class(id));
  // A class with no __iter__ and one that sets it to None both stop here, before any user code
  // runs.
  if (!instance_has_iter(vm, Value::ref(id)) || !has_iter_protocol(vm, Value::ref(id))) {
    return err(not_iterable_error(cls));
  }
  auto r = vm.call_instance_dunder(id, "__iter__", {});
  JEQ_TRY(r);
  if (!*r) return err(not_iterable_error(cls));
  // An owned reference from here on: handed to the caller when it passes the checks, released
  // otherwise.
  const Value got = **r;
  if (got.is(ValueKind::Ref)) {
    const HeapObject& o = heap.get(got.as_ref());
    if (is_iterator_kind(o.kind())) return got;
    // An instance passes on its class having __next__; nothing is called until the first step.
    if (o.kind() == HeapKind::Instance &&
        class_method_lookup(heap, vm.interns(), heap.instance_class(got.as_ref()), "__next__") != nullptr) {
      return got;
    }
  }
  // The message names the type of got, so it is built before the release that may free the object.
  RunError e = exc_error(ExcType::TypeError, "iter() returned non-iterator of type '" + vm.type_name_of(got) + "'");
  heap.release(got);
  return err(std::move(e));
}

}  // namespace

bool instance_has_iter(Vm& vm, const Value& v) {
  if (!v.is(ValueKind::Ref) || vm.heap().get(v.as_ref()).kind() != HeapKind::Instance) return false;
  Heap& heap = vm.heap();
  return class_method_lookup(heap, vm.interns(), heap.instance_class(v.as_ref()), "__iter__") != nullptr;
}

bool has_iter_protocol(Vm& vm, const Value& v) {
  if (v.is(ValueKind::InternString) || v.is(ValueKind::InternBytes)) return true;
  if (!v.is(ValueKind::Ref)) return false;
  Heap& heap = vm.heap();
  const HeapKind k = heap.get(v.as_ref()).kind();
  if (k == HeapKind::Instance) {
    // A class with __iter__ = None gives false here but true from instance_has_iter.
    const Value* found = class_method_lookup(heap, vm.interns(), heap.instance_class(v.as_ref()), "__iter__");
    return found != nullptr && !found->is(ValueKind::None);
  }
  return kind_table(k).iter != nullptr || is_iterator_kind(k);
}

Result<Value, RunError> get_iter(Vm& vm, const Value& iterable) {
  Heap& heap = vm.heap();
  if (iterable.is(ValueKind::InternString) || iterable.is(ValueKind::InternBytes)) {
    // An interned value has no heap object, so its text or bytes kind picks the row, whose
    // iter_interned takes the value itself.
    const HeapKind kind = iterable.is(ValueKind::InternString) ? HeapKind::Str : HeapKind::Bytes;
    return kind_table(kind).iter_interned(vm, iterable);
  }
  if (!iterable.is(ValueKind::Ref)) return err(not_iterable_error(vm.type_name_of(iterable)));
  const HeapId id = iterable.as_ref();
  HeapPtr guard = heap.read_ptr(id);
  HeapObject& o = guard.object();
  if (o.kind() == HeapKind::Instance) {
    // __iter__ runs user code that may write to this same instance, so the read guard closes first
    // and only the id is used afterwards.
    guard.close();
    return instance_iter(vm, id);
  }
  if (const auto make = kind_table(o.kind()).iter) return make(heap, id);
  if (is_iterator_kind(o.kind())) {
    // An iterator is its own iterator: the caller gets a second owned reference to the same
    // object, so stepping either one moves both.
    heap.inc_ref(id);
    return iterable;
  }
  return err(not_iterable_error(heap_type_name(o, heap, vm.interns())));
}

uint64_t iterator_length_hint(Vm& vm, HeapId iterator) {
  const auto hint = kind_table(vm.heap().get(iterator).kind()).length_hint;
  // A 0 can mean an exhausted iterator or a kind without a hint, so it does not prove that nothing
  // is left.
  return hint != nullptr ? hint(vm, iterator) : 0;
}

namespace {

Result<std::optional<Value>, RunError> not_an_iterator(std::string_view type_name) {
  return err(exc_error(ExcType::TypeError, "'" + std::string(type_name) + "' object is not an iterator"));
}

// Two empty optionals meet here: from call_instance_dunder it means the class has no __next__,
// from this function it means exhausted. A __next__ that returns None therefore yields None as an
// item.
Result<std::optional<Value>, RunError> instance_next(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  auto r = vm.call_instance_dunder(id, "__next__", {});
  if (!r.ok()) {
    // Only StopIteration ends the iteration; another error goes on to the caller unchanged.
    if (is_stop_iteration(r.error())) return std::optional<Value>();
    return err(r.take_error());
  }
  if (!*r) return not_an_iterator(class_name(heap, vm.interns(), heap.instance_class(id)));
  return std::optional<Value>(**r);
}

}  // namespace

bool is_stop_iteration(const RunError& e) {
  // The catchable test comes first, so raise() is read only for an error that passed it.
  return e.is_catchable() && e.raise().exc.exc_type == ExcType::StopIteration;
}

Result<std::optional<Value>, RunError> iter_advance(Vm& vm, HeapId iterator) {
  Heap& heap = vm.heap();
  const HeapObject& o = heap.get(iterator);
  // Instances step through their class's __next__, other kinds through their row's advance; a kind
  // without one, such as an iterable that is not an iterator, gets the TypeError.
  if (o.kind() == HeapKind::Instance) return instance_next(vm, iterator);
  if (const auto step = kind_table(o.kind()).advance) return step(vm, iterator);
  return not_an_iterator(heap_type_name(o, heap, vm.interns()));
}

RunError not_iterable_error(std::string_view type_name) {
  return exc_error(ExcType::TypeError, "'" + std::string(type_name) + "' object is not iterable");
}

bool Vm::has_iter_protocol(const Value& v) { return interp::has_iter_protocol(*this, v); }

Result<Value, RunError> Vm::get_iter(const Value& iterable) { return interp::get_iter(*this, iterable); }

Result<std::optional<Value>, RunError> Vm::advance_iterator(HeapId iterator) {
  return interp::iter_advance(*this, iterator);
}

Result<std::optional<Value>, RunError> Vm::iterator_next(const Value& iterator) {
  IterReader reader(*this, iterator);
  return reader.next();
}

uint64_t Vm::iterator_length_hint(const Value& iterator) {
  // A value that is not a heap reference has no row to ask, so it gives 0.
  return iterator.is(ValueKind::Ref) ? interp::iterator_length_hint(*this, iterator.as_ref()) : 0;
}

}  // namespace jeq::interp
