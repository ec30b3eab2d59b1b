// One call step of any callable value: user functions (a frame, or a
// coroutine for an async def), the callable heap objects, builtins through
// the natives, and exception classes.
#include <string>
#include <utility>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/vm/bind.h"
#include "interp/vm/calls.h"
#include "interp/vm/kind_table.h"
#include "interp/vm/module_natives.h"
#include "interp/vm/natives.h"

namespace jeq::interp {
namespace {

void release_range(Heap& heap, ValueVec& values, size_t from) {
  for (size_t i = from; i < values.size(); ++i) heap.release(values[i]);
  values.truncate(from);
}

// An exception class called with no argument or one str.
Result<CallResult, RunError> exception_instance(Vm& vm, ExcType kind, ArgValues args) {
  std::optional<std::string> message;
  bool accepted = args.form == ArgValues::Form::Empty;
  if (args.form == ArgValues::Form::One) {
    if (auto text = str_text(args.first, vm.heap(), vm.interns())) {
      message = std::string(*text);
      accepted = true;
    }
  }
  release_args(vm.heap(), args);
  if (!accepted) return err(RunError::internal("exceptions can only be called with zero or one string argument"));
  auto made = vm.heap().new_object(ExceptionObject{SimpleException{kind, std::move(message), {}}});
  JEQ_TRY(made);
  return CallResult(call::Value{*made});
}

// Binds into `ns` after its first `base` values and completes the
// namespace; on failure everything from `base` on is released.
Result<void, RunError> bind_namespace(Vm& vm, const CompiledFunction& f, const HeapId* cells, size_t cell_count,
                                      const Value* defaults, size_t default_count, ArgValues args, ValueVec& ns,
                                      size_t base) {
  auto bound = bind_python_args(vm, f, std::move(args), defaults, default_count, ns);
  if (bound.ok()) bound = prepare_namespace_cells(vm, f, cells, cell_count, ns, base);
  if (!bound.ok()) release_range(vm.heap(), ns, base);
  return bound;
}

Result<CallResult, RunError> make_coroutine(Vm& vm, FunctionId id, const CompiledFunction& f, const HeapId* cells,
                                            size_t cell_count, const Value* defaults, size_t default_count,
                                            ArgValues args) {
  ValueVec ns;
  if (auto room = ns.reserve(vm.heap().account(), f.namespace_size); !room.ok()) {
    release_args(vm.heap(), args);
    return err(room.error().into_run_error());
  }
  JEQ_TRY(bind_namespace(vm, f, cells, cell_count, defaults, default_count, std::move(args), ns, 0));
  // No frame yet: the body runs when the coroutine is awaited.
  auto made = vm.heap().new_object(Coroutine{id, std::move(ns), 0});
  JEQ_TRY(made);
  return CallResult(call::Value{*made});
}

}  // namespace

RunError not_callable_error(std::string_view type_name) {
  return exc_error(ExcType::TypeError, "'" + std::string(type_name) + "' object is not callable");
}

RunError init_return_error(std::string_view type_name) {
  return exc_error(ExcType::TypeError, "__init__() should return None, not '" + std::string(type_name) + "'");
}

bool is_function_value(const Heap& heap, const Value& v) {
  if (v.is(ValueKind::DefFunction)) return true;
  if (!v.is(ValueKind::Ref)) return false;
  const HeapKind k = heap.get(v.as_ref()).kind();
  switch (k) {
    case HeapKind::Closure:
    case HeapKind::FunctionDefaults: return true;
    default: return kind_table(k).binds_as_method;
  }
}

bool is_sync_python_function(Vm& vm, const Value& callee) {
  if (callee.is(ValueKind::DefFunction)) return !function_record(vm, callee.as_function_id()).is_async;
  if (!callee.is(ValueKind::Ref)) return false;
  const HeapObject& o = vm.heap().get(callee.as_ref());
  if (const auto* c = o.get<Closure>()) return !function_record(vm, c->function).is_async;
  if (const auto* d = o.get<FunctionDefaults>()) return !function_record(vm, d->function).is_async;
  if (const auto* m = o.get<BoundMethod>()) return is_sync_python_function(vm, m->function);
  return false;
}

Result<void, RunError> prepare_namespace_cells(Vm& vm, const CompiledFunction& f, const HeapId* cells,
                                               size_t cell_count, ValueVec& ns, size_t base) {
  Heap& heap = vm.heap();
  if (ns.size() - base < f.namespace_size) {
    if (auto grown = ns.resize(heap.account(), base + f.namespace_size, Value::undefined()); !grown.ok()) {
      return err(grown.error().into_run_error());
    }
  }
  if (f.cell_params.size() != f.cell_slots.size()) fatal("cell parameters do not match the cell slots");
  for (size_t i = 0; i < f.cell_slots.size(); ++i) {
    const size_t slot = base + f.cell_slots[i];
    if (slot >= ns.size()) fatal("index out of range: cell slot " + std::to_string(f.cell_slots[i]));
    Value initial = Value::undefined();
    if (const auto& param = f.cell_params[i]) {
      if (base + *param >= ns.size()) fatal("index out of range: cell parameter " + std::to_string(*param));
      initial = clone_ref(ns[base + *param], heap);
    }
    auto cell = heap.new_object(Cell{initial});
    JEQ_TRY(cell);
    heap.release(ns[slot]);
    ns[slot] = *cell;
  }
  if (cell_count > f.free_var_slots.size()) fatal("more captured cells than free variables");
  for (size_t i = 0; i < cell_count; ++i) {
    const size_t slot = base + f.free_var_slots[i];
    if (slot >= ns.size()) fatal("index out of range: free variable slot " + std::to_string(f.free_var_slots[i]));
    heap.inc_ref(cells[i]);
    heap.release(ns[slot]);
    ns[slot] = Value::ref(cells[i]);
  }
  return {};
}

Result<CallResult, RunError> call_def_function(Vm& vm, FunctionId id, const HeapId* cells, size_t cell_count,
                                               const Value* defaults, size_t default_count, ArgValues args) {
  const CompiledFunction& f = function_record(vm, id);
  if (f.is_async) return make_coroutine(vm, id, f, cells, cell_count, defaults, default_count, std::move(args));
  if (f.namespace_size > UINT16_MAX) fatal("function namespace size exceeds u16");
  // The arguments are bound in the machine's reusable namespace, then moved
  // onto the operand stack as the new frame's locals.
  ValueVec ns = std::move(vm.scratch_namespace);
  ns.clear();
  if (auto room = ns.reserve(vm.heap().account(), f.namespace_size); !room.ok()) {
    vm.scratch_namespace = std::move(ns);
    release_args(vm.heap(), args);
    return err(room.error().into_run_error());
  }
  auto bound = bind_namespace(vm, f, cells, cell_count, defaults, default_count, std::move(args), ns, 0);
  if (bound.ok()) bound = vm.reserve_stack(ns.size());
  if (!bound.ok()) {
    release_range(vm.heap(), ns, 0);
    vm.scratch_namespace = std::move(ns);
    return err(bound.take_error());
  }
  const size_t base = vm.stack.size();
  append_reserved(vm.stack, ns.data(), ns.size());
  ns.clear();
  vm.scratch_namespace = std::move(ns);
  JEQ_TRY(vm.push_function_frame(id, *f.code, base, static_cast<uint16_t>(f.namespace_size)));
  return CallResult(call::FramePushed{});
}

Result<CallResult, RunError> instantiate_class(Vm& vm, HeapId cls, ArgValues args) {
  Heap& heap = vm.heap();
  heap.inc_ref(cls);
  auto made = heap.allocate_object(Instance(cls));
  if (!made.ok()) {
    release_args(heap, args);
    return err(made.error().into_run_error());
  }
  OwnedValue instance(heap, Value::ref(*made));
  std::optional<Value> found = class_namespace_get(heap, vm.interns(), cls, "__init__");
  if (!found) {
    if (is_dataclass(heap, vm.interns(), cls)) return module_natives().dataclass_init(vm, cls, *made, std::move(args));
    if (args.positional_count() == 0 && !args.has_keywords()) {
      release_args(heap, args);
      return CallResult(call::Value{instance.take()});
    }
    release_args(heap, args);
    return err(exc_error(ExcType::TypeError, class_name(heap, vm.interns(), cls) + "() takes no arguments"));
  }
  OwnedValue init(heap, *found);
  // Only user functions take the instance: a partial, a builtin or a bound
  // method stored as __init__ is called with the arguments as given.
  if (init.get().is(ValueKind::DefFunction) ||
      (init.get().is(ValueKind::Ref) && (heap.get(init.get().as_ref()).kind() == HeapKind::Closure ||
                                         heap.get(init.get().as_ref()).kind() == HeapKind::FunctionDefaults))) {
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

Result<CallResult, RunError> call_heap_callable(Vm& vm, HeapId callee, ArgValues args) {
  Heap& heap = vm.heap();
  HeapObject& o = heap.get(callee);
  switch (o.kind()) {
    case HeapKind::Closure: {
      // The caller holds the closure for the whole call: its cells and
      // defaults are read in place.
      const Closure& c = *o.get<Closure>();
      return call_def_function(vm, c.function, c.cells.data(), c.cells.size(), c.defaults.data(), c.defaults.size(),
                               std::move(args));
    }
    case HeapKind::FunctionDefaults: {
      const FunctionDefaults& d = *o.get<FunctionDefaults>();
      return call_def_function(vm, d.function, nullptr, 0, d.defaults.data(), d.defaults.size(), std::move(args));
    }
    case HeapKind::BoundMethod: {
      const BoundMethod& m = *o.get<BoundMethod>();
      const Value function = clone_ref(m.function, heap);
      auto with_self = prepend_arg(heap, std::move(args), clone_ref(m.self, heap));
      if (!with_self.ok()) {
        heap.release(function);
        return err(with_self.take_error());
      }
      return call_value(vm, function, std::move(*with_self));
    }
    case HeapKind::ClassObject: return instantiate_class(vm, callee, std::move(args));
    case HeapKind::NamedTupleClass: return module_natives().construct_namedtuple(vm, callee, std::move(args));
    case HeapKind::HostClassType:
      return CallResult(call::HostMethodCall{"__call__", std::move(args), o.get<HostClassType>()->uuid});
    case HeapKind::ExternalFunction:
      return CallResult(call::ExternalCall{*o.get<ExternalFunction>()->name, std::move(args)});
    default:
      if (const auto call = kind_table(o.kind()).call) return call(vm, callee, std::move(args));
      break;
  }
  release_args(heap, args);
  return err(not_callable_error(heap_type_name(o, heap, vm.interns())));
}

Result<CallResult, RunError> call_value(Vm& vm, Value callee, ArgValues args) {
  switch (callee.kind()) {
    case ValueKind::DefFunction:
      return call_def_function(vm, callee.as_function_id(), nullptr, 0, nullptr, 0, std::move(args));
    case ValueKind::Ref: {
      OwnedValue owned(vm.heap(), callee);
      return call_heap_callable(vm, callee.as_ref(), std::move(args));
    }
    case ValueKind::Builtin: {
      const BuiltinKind k = callee.as_builtin();
      switch (k.variant) {
        case BuiltinVariant::Function: return natives().call_builtin_function(vm, k.function, std::move(args));
        case BuiltinVariant::ExcType: return exception_instance(vm, k.exc, std::move(args));
        case BuiltinVariant::Type: {
          auto v = natives().call_builtin_type(vm, k.type, std::move(args));
          JEQ_TRY(v);
          return CallResult(call::Value{*v});
        }
      }
      break;
    }
    case ValueKind::ModuleFunction:
      return module_natives().call_module_function(vm, callee.as_module_function(), std::move(args));
    default: break;
  }
  release_args(vm.heap(), args);
  return err(not_callable_error(vm.type_name_of(callee)));
}

Result<CallResult, RunError> call_with_receiver(Vm& vm, const Value& attribute, HeapId receiver, ArgValues args) {
  Heap& heap = vm.heap();
  if (is_function_value(heap, attribute)) {
    heap.inc_ref(receiver);
    auto with_self = prepend_arg(heap, std::move(args), Value::ref(receiver));
    JEQ_TRY(with_self);
    args = std::move(*with_self);
  }
  return call_value(vm, clone_ref(attribute, heap), std::move(args));
}

}  // namespace jeq::interp
