// The with statement: BeforeWith enters the manager, WithExit leaves it on
// the normal way out, WithExceptStart hands it the exception that left the
// body. Only instances whose class defines __exit__ and the kinds whose row
// says so (open files) manage a context.
#include <string>

#include "interp/heap/names.h"
#include "interp/vm/calls.h"
#include "interp/vm/handlers.h"
#include "interp/vm/kind_table.h"
#include "interp/vm/natives.h"

namespace jeq::interp {
RunError context_manager_protocol_error(std::string_view type_name, std::string_view method) {
  return exc_error(ExcType::TypeError, "'" + std::string(type_name) +
                                           "' object does not support the context manager protocol (missed " +
                                           std::string(method) + " method)");
}

namespace {

Step op_before_with(Vm& vm) {
  const Value manager = vm.peek();
  Heap& heap = vm.heap();
  const HeapKind kind = manager.is(ValueKind::Ref) ? heap.get(manager.as_ref()).kind() : HeapKind::Str;
  bool managed = kind_table(kind).manages_context;
  if (kind == HeapKind::Instance) {
    // __exit__ is checked before __enter__ is looked at.
    managed = class_method_lookup(heap, vm.interns(), heap.instance_class(manager.as_ref()), "__exit__") != nullptr;
  }
  if (!managed || !manager.is(ValueKind::Ref)) {
    return vm.raise(context_manager_protocol_error(vm.type_name_of(manager), "__exit__"));
  }
  return handle_call_result(vm, natives().py_enter(vm, manager.as_ref()));
}

Step op_with_exit(Vm& vm) {
  const Value manager = vm.pop();
  if (!manager.is(ValueKind::Ref)) {
    vm.heap().release(manager);
    return vm.internal("WithExit: expected context-manager ref on stack");
  }
  auto r = natives().py_exit(vm, manager.as_ref(), std::nullopt);
  vm.heap().release(manager);
  return handle_call_result(vm, std::move(r));
}

Step op_with_except_start(Vm& vm) {
  const Value exception = vm.at_depth(0);
  const Value manager = vm.at_depth(1);
  if (!exception.is(ValueKind::Ref)) return vm.internal("WithExceptStart: expected exception ref on stack");
  if (!manager.is(ValueKind::Ref)) return vm.internal("WithExceptStart: expected context-manager ref on stack");
  return handle_call_result(vm, natives().py_exit(vm, manager.as_ref(), exception.as_ref()));
}

}  // namespace

void add_with_handlers(HandlerTable& t) {
  auto set = [&](Opcode op, Handler h) { t[static_cast<size_t>(op)] = h; };
  set(Opcode::BeforeWith, op_before_with);
  set(Opcode::WithExit, op_with_exit);
  set(Opcode::WithExceptStart, op_with_except_start);
}

}  // namespace jeq::interp
