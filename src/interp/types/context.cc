// __enter__ and __exit__ by heap kind. An instance calls its class's
// methods; an open file enters as itself and closes at exit, never
// suppressing an exception; every other kind has neither method.
#include <string>

#include "base/fatal.h"
#include "interp/heap/names.h"
#include "interp/types/files/files.h"
#include "interp/types/kinds.h"

namespace jeq::interp::types {
namespace {

// The method is looked up in the namespace of the instance's class, so an attribute set on the
// instance alone does not count. The lookup's result is owned for the length of the call, which
// keeps the method alive even if its body rebinds the name on the class.
Result<CallResult, RunError> instance_enter(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  const HeapId cls = heap.instance_class(id);
  auto found = class_namespace_get(heap, vm.interns(), cls, "__enter__");
  if (!found) return err(context_manager_protocol_error(class_name(heap, vm.interns(), cls), "__enter__"));
  OwnedValue method(heap, *found);
  return call_with_receiver(vm, method.get(), id, ArgValues{});
}

// Without an exception all three arguments are None; with one they are its builtin type, the
// exception object and None. A class lacking the method gives an attribute error here, where
// instance_enter gives the protocol error.
Result<CallResult, RunError> instance_exit(Vm& vm, HeapId id, std::optional<HeapId> exception) {
  Heap& heap = vm.heap();
  const HeapId cls = heap.instance_class(id);
  auto found = class_namespace_get(heap, vm.interns(), cls, "__exit__");
  if (!found) return err(no_attribute_error_for_type_name(class_name(heap, vm.interns(), cls), "__exit__"));
  OwnedValue method(heap, *found);
  Value type = Value::none();
  Value value = Value::none();
  if (exception) {
    const ExceptionObject* e = heap.get(*exception).get<ExceptionObject>();
    if (e == nullptr) {
      fatal("internal error: entered unreachable code: Instance py_exit called with a non-exception heap id");
    }
    type = Value::builtin(BuiltinKind::of_exception(e->exc.exc_type));
    // The exception id is only borrowed from the caller, so the argument pack needs a reference of
    // its own to hand over.
    heap.inc_ref(*exception);
    value = Value::ref(*exception);
  }
  // The traceback argument is always None.
  auto items = ValueVec::of(heap.account(), {type, value, Value::none()});
  // No pack exists to own the exception on this path, so the reference taken above is given back
  // by hand.
  if (!items.ok()) {
    heap.release(value);
    return err(items.error().into_run_error());
  }
  return call_with_receiver(vm, method.get(), id, ArgValues::from_vec(std::move(*items)));
}

}  // namespace

Result<CallResult, RunError> kind_py_enter(Vm& vm, HeapId object) {
  Heap& heap = vm.heap();
  const HeapObject& o = heap.get(object);
  if (o.kind() == HeapKind::Instance) return instance_enter(vm, object);
  if (const OpenFile* f = o.get<OpenFile>()) {
    if (f->closed) return err(exc_error(ExcType::ValueError, "I/O operation on closed file."));
    // The result is a further owner of the same file object, beside the caller's own reference.
    heap.inc_ref(object);
    return CallResult(call::Value{Value::ref(object)});
  }
  return err(no_attribute_error_for_type_name(heap_type_name(o, heap, vm.interns()), "__enter__"));
}

Result<CallResult, RunError> kind_py_exit(Vm& vm, HeapId object, std::optional<HeapId> exception) {
  Heap& heap = vm.heap();
  HeapObject& o = heap.get(object);
  if (o.kind() == HeapKind::Instance) return instance_exit(vm, object, exception);
  if (OpenFile* f = o.get<OpenFile>()) {
    // `exception` is not read for a file: it is closed the same way whether or not the body
    // raised.
    close_open_file(heap, *f);
    return CallResult(call::Value{Value::none()});
  }
  return err(no_attribute_error_for_type_name(heap_type_name(o, heap, vm.interns()), "__exit__"));
}

}  // namespace jeq::interp::types
