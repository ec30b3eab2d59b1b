// The write side of subscripts: lists replace the element at a position
// (never changing their length), dicts insert or replace, kinds with a row
// of their own store through it, and every other kind refuses. There is no
// slice assignment.
#include <string>
#include <utility>

#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/ops/index.h"
#include "interp/vm/handlers.h"
#include "interp/vm/kind_table.h"
#include "interp/vm/subscript.h"

namespace jeq::interp {
namespace {

RunError no_item_assignment(std::string_view type_name) {
  return exc_error(ExcType::TypeError, "'" + std::string(type_name) + "' object does not support item assignment");
}

Result<void, RunError> list_setitem(Vm& vm, List& l, const Value& key, Value value) {
  std::optional<int64_t> index;
  if (key.is(ValueKind::Bool)) {
    index = key.as_bool() ? 1 : 0;
  } else if (key.is(ValueKind::Int) || is_big_int(vm, key)) {
    index = int_like_i64(vm, key);
    if (!index) return err(cannot_fit_error("int"));
  } else {
    return err(exc_error(ExcType::TypeError, "list indices must be integers or slices, not " + vm.type_name_of(key)));
  }
  const std::optional<uint64_t> at = normalize_index(*index, l.items.size());
  if (!at) return err(exc_error(ExcType::IndexError, "list assignment index out of range"));
  l.has_refs = l.has_refs || value.is(ValueKind::Ref);
  vm.heap().release(std::exchange(l.items[*at], value));
  return {};
}

bool has_no_item_store(HeapKind k) {
  switch (k) {
    case HeapKind::NamedTupleClass:
    case HeapKind::HostClassType:
    case HeapKind::ClassObject: return true;
    default: return false;
  }
}

}  // namespace

Result<void, RunError> set_item(Vm& vm, const Value& container, Value key, Value value) {
  Heap& heap = vm.heap();
  if (!container.is(ValueKind::Ref)) {
    heap.release(key);
    heap.release(value);
    return err(no_item_assignment(vm.type_name_of(container)));
  }
  HeapPtr guard = heap.read_ptr(container.as_ref());
  HeapObject& o = guard.object();
  Result<void, RunError> r;
  switch (o.kind()) {
    case HeapKind::List: r = list_setitem(vm, *o.get<List>(), key, value); break;
    case HeapKind::Dict: {
      // The dict keeps the key and the value, or releases both on failure.
      auto replaced = dict_set_item(*o.get<Dict>(), key, value, vm);
      JEQ_TRY(replaced);
      if (*replaced) heap.release(**replaced);
      return {};
    }
    default:
      if (const auto store = kind_table(o.kind()).set_item) {
        r = store(vm, container.as_ref(), key, value);
        break;
      }
      r = err(no_item_assignment(has_no_item_store(o.kind()) ? std::string("type")
                                                             : heap_type_name(o, heap, vm.interns())));
      break;
  }
  if (!r.ok()) heap.release(value);
  heap.release(key);
  return r;
}

}  // namespace jeq::interp
