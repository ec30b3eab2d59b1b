// The read side of subscripts: plain dicts here (a flavoured dict's missing
// key through the dict's row), every other kind through its row of the kind
// table.
#include "interp/vm/subscript.h"

#include <string>

#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/vm/handlers.h"
#include "interp/vm/kind_table.h"
#include "interp/vm/text.h"

namespace jeq::interp {
namespace {

RunError not_subscriptable(std::string_view type_name) {
  return exc_error(ExcType::TypeError, "'" + std::string(type_name) + "' object is not subscriptable");
}

// A lookup has three outcomes: an error from hashing or comparing goes straight back, a found key
// gives its item, and an absent key falls through to the lines after the second read.
Result<Value, RunError> dict_item(Vm& vm, HeapId id, const Value& key) {
  Dict& d = *vm.heap().get(id).get<Dict>();
  auto found = dict_get(d, key, vm);
  JEQ_TRY(found);
  if (*found) return **found;
  // The lookup may have run __eq__ and __hash__: read the dict again.
  const Dict& after = *vm.heap().get(id).get<Dict>();
  // No kind means a plain dict, which answers with KeyError; a dict with a kind passes the miss to
  // its row's hook, by id and not by reference.
  if (after.kind == nullptr) return err(key_error_new(vm, key));
  return kind_table(HeapKind::Dict).missing(vm, id, key);
}

Result<Value, RunError> heap_item(Vm& vm, const Value& container, const Value& key) {
  Heap& heap = vm.heap();
  const HeapId id = container.as_ref();
  HeapObject& o = heap.get(id);
  switch (o.kind()) {
    case HeapKind::Dict: return dict_item(vm, id, key);
    // These three kinds share one refusal, worded for "type" and not for the class's own name.
    case HeapKind::NamedTupleClass:
    case HeapKind::HostClassType:
    case HeapKind::ClassObject: return err(not_subscriptable("type"));
    default:
      // A row whose get_item is null marks a kind that cannot be subscripted, so it is tested
      // before the call.
      if (const auto item = kind_table(o.kind()).get_item) return item(vm, id, key);
      return err(not_subscriptable(heap_type_name(o, heap, vm.interns())));
  }
}

}  // namespace

Result<Value, RunError> get_item(Vm& vm, const Value& container, const Value& key) {
  switch (container.kind()) {
    // Interned values go through whole, having no heap id for the ordinary row entry to take.
    case ValueKind::InternString: return kind_table(HeapKind::Str).get_item_interned(vm, container, key);
    case ValueKind::InternBytes: return kind_table(HeapKind::Bytes).get_item_interned(vm, container, key);
    case ValueKind::Ref: {
      HeapPtr guard = vm.heap().read_ptr(container.as_ref());
      return heap_item(vm, container, key);
    }
    default: return err(not_subscriptable(vm.type_name_of(container)));
  }
}

RunError key_error_new(Vm& vm, const Value& key) {
  auto text = value_str(vm, key);
  // An error from str() is dropped here, so the caller still gets a KeyError: a key of type Foo
  // would read "<Foo>".
  std::string message = text.ok() ? std::move(*text) : "<" + vm.type_name_of(key) + ">";
  return exc_error(ExcType::KeyError, std::move(message));
}

Result<Value, RunError> Vm::get_item(const Value& container, const Value& key) {
  return interp::get_item(*this, container, key);
}

}  // namespace jeq::interp
