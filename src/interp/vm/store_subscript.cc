// The write side of subscripts: dicts insert or replace here, kinds with a
// row of their own (lists past the loop's inline store) store through it,
// and every other kind refuses. There is no slice assignment.
#include <string>

#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/vm/handlers.h"
#include "interp/vm/kind_table.h"
#include "interp/vm/subscript.h"

namespace jeq::interp {
namespace {

RunError no_item_assignment(std::string_view type_name) {
  return exc_error(ExcType::TypeError, "'" + std::string(type_name) + "' object does not support item assignment");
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
