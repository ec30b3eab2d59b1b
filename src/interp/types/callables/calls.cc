// The calls of the callable kinds that are not user functions: a class
// being constructed, a bound method, a named tuple class, and the host's
// classes and functions (which leave the run for the host). The machine
// reaches them through their kinds' `call` rows.
#include <string>
#include <utility>
#include <variant>

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/types/kind_rows.h"
#include "interp/vm/calls.h"
#include "interp/vm/module_natives.h"

namespace jeq::interp::types {
namespace {

Result<CallResult, RunError> refuse_args(Heap& heap, ArgValues& args, RunError e) {
  release_args(heap, args);
  return err(std::move(e));
}

// Whether calling the value pushes a frame of a non-async user function.
bool is_sync_python_function(Vm& vm, const Value& callee) {
  if (const auto fn = user_function(vm.heap(), callee)) return !function_record(vm, fn->id).is_async;
  if (!callee.is(ValueKind::Ref)) return false;
  const auto* m = vm.heap().get(callee.as_ref()).get<BoundMethod>();
  return m != nullptr && is_sync_python_function(vm, m->function);
}

// C(...) of a user class: a new instance, then its __init__ (a plain
// function's frame runs with the instance waiting beneath it), or the
// dataclass's generated one.
Result<CallResult, RunError> instantiate_class(Vm& vm, HeapId cls, ArgValues args) {
  Heap& heap = vm.heap();
  heap.inc_ref(cls);
  auto made = heap.allocate_instance(cls);
  if (!made.ok()) return refuse_args(heap, args, made.error().into_run_error());
  OwnedValue instance(heap, Value::ref(*made));
  std::optional<Value> found = class_namespace_get(heap, vm.interns(), cls, "__init__");
  if (!found) {
    if (is_dataclass(heap, vm.interns(), cls)) return module_natives().dataclass_init(vm, cls, *made, std::move(args));
    if (args.positional_count() == 0 && !args.has_keywords()) {
      release_args(heap, args);
      return CallResult(call::Value{instance.take()});
    }
    return refuse_args(heap, args,
                       exc_error(ExcType::TypeError, class_name(heap, vm.interns(), cls) + "() takes no arguments"));
  }
  OwnedValue init(heap, *found);
  // Only user functions take the instance: a partial, a builtin or a bound
  // method stored as __init__ is called with the arguments as given.
  if (user_function(heap, init.get())) {
    auto with_self = prepend_arg(heap, std::move(args), clone_ref(instance.get(), heap));
    JEQ_TRY(with_self);
    args = std::move(*with_self);
  }
  if (is_sync_python_function(vm, init.get())) {
    // The instance waits beneath the __init__ frame: its return (or the
    // unwinding of an error) decides what becomes of it.
    vm.push(instance.take());
    auto r = call_value(vm, clone_ref(init.get(), heap), std::move(args));
    JEQ_TRY(r);
    if (std::holds_alternative<call::FramePushed>(*r)) {
      vm.frame.init_check = true;
      return r;
    }
    release_call_result(heap, *r);
    heap.release(vm.pop());
    return err(exc_error(ExcType::TypeError, "__init__() must be a regular function"));
  }
  auto result = call_value_to_completion(vm, "__init__", clone_ref(init.get(), heap), std::move(args));
  JEQ_TRY(result);
  OwnedValue returned(heap, *result);
  if (!returned.get().is(ValueKind::None)) return err(init_return_error(vm.type_name_of(returned.get())));
  return CallResult(call::Value{instance.take()});
}

Result<CallResult, RunError> call_bound_method(Vm& vm, HeapId callee, ArgValues args) {
  Heap& heap = vm.heap();
  const BoundMethod& m = *heap.get(callee).get<BoundMethod>();
  const Value function = clone_ref(m.function, heap);
  auto with_self = prepend_arg(heap, std::move(args), clone_ref(m.self, heap));
  if (!with_self.ok()) {
    heap.release(function);
    return err(with_self.take_error());
  }
  return call_value(vm, function, std::move(*with_self));
}

Result<CallResult, RunError> construct_namedtuple(Vm& vm, HeapId cls, ArgValues args) {
  return module_natives().construct_namedtuple(vm, cls, std::move(args));
}

Result<CallResult, RunError> call_host_class(Vm& vm, HeapId cls, ArgValues args) {
  return CallResult(call::HostMethodCall{"__call__", std::move(args), vm.heap().get(cls).get<HostClassType>()->uuid});
}

Result<CallResult, RunError> call_external(Vm& vm, HeapId function, ArgValues args) {
  return CallResult(call::ExternalCall{*vm.heap().get(function).get<ExternalFunction>()->name, std::move(args)});
}

}  // namespace

void callable_rows(KindRows& rows) {
  rows.machine_of(HeapKind::ClassObject).call = instantiate_class;
  rows.machine_of(HeapKind::BoundMethod).call = call_bound_method;
  rows.machine_of(HeapKind::NamedTupleClass).call = construct_namedtuple;
  rows.machine_of(HeapKind::HostClassType).call = call_host_class;
  rows.machine_of(HeapKind::ExternalFunction).call = call_external;
}

}  // namespace jeq::interp::types
