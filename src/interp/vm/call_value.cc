// One call step of any callable value: user functions (a frame, or a
// coroutine for an async def), builtins and exception classes through the
// natives, and the other callable heap objects through their kinds' rows;
// and one method call of any receiver.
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

RunError not_callable_error(std::string_view type_name) {
  return exc_error(ExcType::TypeError, "'" + std::string(type_name) + "' object is not callable");
}

// Binds the pack after the first `base` values of `ns` and completes the
// namespace; on failure what was appended is released.
Result<void, RunError> bind_namespace(Vm& vm, const CompiledFunction& f, const UserFunction& fn, ArgValues args,
                                      ValueVec& ns, size_t base) {
  auto bound = bind_python_args(vm, f, std::move(args), fn.defaults, fn.default_count, ns);
  if (bound.ok()) bound = prepare_namespace_cells(vm, f, fn.cells, fn.cell_count, ns, base);
  if (!bound.ok()) {
    for (size_t i = base; i < ns.size(); ++i) vm.heap().release(ns[i]);
    ns.truncate(base);
  }
  return bound;
}

// A user function with its captured cells and defaults (borrowed from the
// callee, which the caller holds): a pushed frame whose locals are bound
// where they stand on the operand stack, or a new coroutine for an async def.
Result<CallResult, RunError> call_user_function(Vm& vm, const UserFunction& fn, ArgValues args) {
  const CompiledFunction& f = function_record(vm, fn.id);
  if (f.namespace_size > UINT16_MAX) fatal("function namespace size exceeds u16");
  if (f.is_async) {
    ValueVec ns;
    JEQ_TRY(bind_namespace(vm, f, fn, std::move(args), ns, 0));
    // No frame yet: the body runs when the coroutine is awaited.
    auto made = vm.heap().new_object(Coroutine{fn.id, std::move(ns), 0});
    JEQ_TRY(made);
    return CallResult(call::Value{*made});
  }
  const size_t base = vm.stack.size();
  JEQ_TRY(bind_namespace(vm, f, fn, std::move(args), vm.stack, base));
  JEQ_TRY(vm.push_function_frame(fn.id, *f.code, base, static_cast<uint16_t>(f.namespace_size)));
  return CallResult(call::FramePushed{});
}

}  // namespace

RunError init_return_error(std::string_view type_name) {
  return exc_error(ExcType::TypeError, "__init__() should return None, not '" + std::string(type_name) + "'");
}

std::optional<UserFunction> user_function(const Heap& heap, const Value& callee) {
  if (callee.is(ValueKind::DefFunction)) return UserFunction{callee.as_function_id()};
  if (!callee.is(ValueKind::Ref)) return std::nullopt;
  const HeapObject& o = heap.get(callee.as_ref());
  if (const auto* c = o.get<Closure>()) {
    return UserFunction{c->function, c->cells.data(), c->cells.size(), c->defaults.data(), c->defaults.size()};
  }
  if (const auto* d = o.get<FunctionDefaults>()) {
    return UserFunction{d->function, nullptr, 0, d->defaults.data(), d->defaults.size()};
  }
  return std::nullopt;
}

bool is_function_value(const Heap& heap, const Value& v) {
  return user_function(heap, v) || (v.is(ValueKind::Ref) && kind_table(heap.get(v.as_ref()).kind()).binds_as_method);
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

Result<CallResult, RunError> call_value(Vm& vm, Value callee, ArgValues args) {
  switch (callee.kind()) {
    case ValueKind::DefFunction: return call_user_function(vm, UserFunction{callee.as_function_id()}, std::move(args));
    case ValueKind::Ref: {
      // The caller's reference holds the callee, its cells and defaults,
      // for the whole call.
      OwnedValue owned(vm.heap(), callee);
      if (const auto fn = user_function(vm.heap(), callee)) return call_user_function(vm, *fn, std::move(args));
      const HeapObject& o = vm.heap().get(callee.as_ref());
      if (const auto call = kind_table(o.kind()).call) return call(vm, callee.as_ref(), std::move(args));
      release_args(vm.heap(), args);
      return err(not_callable_error(heap_type_name(o, vm.heap(), vm.interns())));
    }
    case ValueKind::Builtin: {
      const BuiltinKind k = callee.as_builtin();
      switch (k.variant) {
        case BuiltinVariant::Function: return natives().call_builtin_function(vm, k.function, std::move(args));
        case BuiltinVariant::ExcType:
        case BuiltinVariant::Type: {
          auto v = k.variant == BuiltinVariant::Type ? natives().call_builtin_type(vm, k.type, std::move(args))
                                                     : natives().call_exception_class(vm, k.exc, std::move(args));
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

// receiver.name(...): heap objects through their kinds' method tables,
// interned strs and bytes through theirs and builtin types through their
// class-level table (all reached through the natives); every other value
// has no methods.
Result<CallResult, RunError> call_attr(Vm& vm, Value receiver, const AttrName& name, ArgValues args) {
  Heap& heap = vm.heap();
  OwnedValue owned(heap, receiver);
  switch (receiver.kind()) {
    case ValueKind::Ref: {
      HeapPtr guard = heap.read_ptr(receiver.as_ref());
      return natives().call_attr(vm, receiver.as_ref(), name, std::move(args));
    }
    case ValueKind::InternString:
    case ValueKind::InternBytes: return natives().call_interned_attr(vm, receiver, name, std::move(args));
    case ValueKind::Builtin: {
      const BuiltinKind k = receiver.as_builtin();
      if (k.variant != BuiltinVariant::Type) break;
      return natives().call_type_attr(vm, k.type, name, std::move(args));
    }
    default: break;
  }
  release_args(heap, args);
  return err(no_attribute_error_for_type_name(vm.type_name_of(receiver), attr_text(name, vm.interns())));
}

}  // namespace jeq::interp
