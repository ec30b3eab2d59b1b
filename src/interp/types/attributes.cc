// Attribute reads and stores by heap kind: a user class answers from its
// namespace, an instance stores into its own dict (unless its class is a
// frozen dataclass), and the function, cell, exception, module and future
// kinds refuse every store.
#include <string>

#include "interp/heap/dict.h"
#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/types/kinds.h"

namespace jeq::interp::types {
namespace {

Result<std::optional<CallResult>, RunError> class_getattr(Vm& vm, HeapId cls, const AttrName& name) {
  Heap& heap = vm.heap();
  const std::string_view text = attr_text(name, vm.interns());
  // The class's own name, whatever its namespace binds under "__name__".
  if (attr_is(name, StaticString::DunderName)) {
    auto s = str_value_from_text(heap, class_name(heap, vm.interns(), cls));
    if (!s.ok()) return err(s.take_error());
    return std::optional<CallResult>(call::Value{*s});
  }
  if (auto found = class_namespace_get(heap, vm.interns(), cls, text)) {
    return std::optional<CallResult>(call::Value{*found});
  }
  return err(type_attribute_error(class_name(heap, vm.interns(), cls), text));
}

// Stores into a dict (an instance's attributes or a class's namespace);
// the replaced value is released.
Result<void, RunError> dict_store(Vm& vm, Dict& d, const AttrName& name, Value value) {
  auto key = attr_name_key(vm, name);
  if (!key.ok()) {
    vm.heap().release(value);
    return err(key.take_error());
  }
  auto replaced = dict_set_item(d, *key, value, vm);
  if (!replaced.ok()) return err(replaced.take_error());
  if (*replaced) vm.heap().release(**replaced);
  return {};
}

Result<void, RunError> instance_setattr(Vm& vm, HeapId id, const AttrName& name, Value value) {
  Heap& heap = vm.heap();
  Instance& inst = *heap.get(id).get<Instance>();
  const ClassObject* cls = heap.get(inst.class_id).get<ClassObject>();
  if (cls != nullptr && cls->dataclass.frozen) {
    heap.release(value);
    return err(exc_error(ExcType::FrozenInstanceError,
                         "cannot assign to field '" + std::string(attr_text(name, vm.interns())) + "'"));
  }
  return dict_store(vm, inst.attrs, name, value);
}

}  // namespace

Result<std::optional<CallResult>, RunError> kind_getattr(Vm& vm, HeapId object, const AttrName& name) {
  if (vm.heap().get(object).kind() == HeapKind::ClassObject) return class_getattr(vm, object, name);
  return std::optional<CallResult>();
}

Result<void, RunError> kind_setattr(Vm& vm, HeapId object, const AttrName& name, Value value) {
  Heap& heap = vm.heap();
  HeapObject& o = heap.get(object);
  switch (o.kind()) {
    case HeapKind::Instance: return instance_setattr(vm, object, name, value);
    case HeapKind::ClassObject: return dict_store(vm, o.get<ClassObject>()->namespace_dict, name, value);
    case HeapKind::Closure: case HeapKind::FunctionDefaults: case HeapKind::Cell: case HeapKind::Exception:
    case HeapKind::Module: case HeapKind::Coroutine: case HeapKind::GatherFuture: case HeapKind::ExternalFuture:
    case HeapKind::ExternalFunction:
      heap.release(value);
      return err(attribute_error_no_dict(heap_type_name(o, heap, vm.interns()), attr_text(name, vm.interns())));
    default:
      break;
  }
  heap.release(value);
  return err(RunError::internal("not built yet: attributes of " + heap_type_name(o, heap, vm.interns())));
}

}  // namespace jeq::interp::types
