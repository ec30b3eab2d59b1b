// The call instructions: packs built from the operand stack, the direct
// entry of simple functions, function objects and returns.
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "base/fatal.h"
#include "interp/heap/dict.h"
#include "interp/heap/names.h"
#include "interp/ops/dict_walk.h"
#include "interp/vm/calls.h"
#include "interp/vm/handlers.h"
#include "interp/vm/hot_ops.h"
#include "interp/vm/natives.h"

namespace jeq::interp {
// A plain function called with exactly its parameter count: the arguments
// already on the stack become the first locals, with no pack and no binder.
// `base` is where the locals start; with a callee slot there, the
// arguments move down over it.
Step hot::enter_simple(Vm& vm, FunctionId id, const CompiledFunction& f, size_t base, size_t n, bool over_callee) {
  if (f.namespace_size > UINT16_MAX) fatal("function namespace size exceeds u16");
  ValueVec& stack = vm.stack;
  if (over_callee) {
    std::memmove(static_cast<void*>(&stack[base]), &stack[base + 1], n * sizeof(Value));
    stack.truncate(stack.size() - 1);
  }
  const auto locals = static_cast<uint16_t>(f.namespace_size);
  auto pushed = vm.push_function_frame(id, *f.code, base, locals);
  if (!pushed.ok()) return vm.raise(pushed.take_error());
  for (size_t i = n; i < locals; ++i) stack.push_back_unchecked(Value::undefined());
  return Step::Continue;
}

namespace {

// The top n values as a pack: inline for up to two, else a charged vector.
Result<ArgValues, RunError> pop_args(Vm& vm, size_t n) {
  switch (n) {
    case 0: return ArgValues{};
    case 1: return ArgValues::one(vm.pop());
    case 2: {
      const Value b = vm.pop();
      return ArgValues::two(vm.pop(), b);
    }
    default: break;
  }
  auto items = vm.pop_values(n);
  if (!items.ok()) return err(items.take_error());
  return ArgValues::from_vec(std::move(*items));
}

// A closure or a function with defaults, called without keywords with a
// count the binder's fast path accepts: the arguments stay where they are,
// missing trailing ones take their defaults and the cells are made in place,
// as binding them in a namespace would. None when the binder must take the
// call (a count it refuses, a general signature, an async def).
std::optional<Step> enter_bound(Vm& vm, size_t base, size_t n) {
  const Value callee = vm.stack[base];
  if (!callee.is(ValueKind::Ref)) return std::nullopt;
  Heap& heap = vm.heap();
  const HeapObject& o = heap.get(callee.as_ref());
  FunctionId id = 0;
  const HeapId* cells = nullptr;
  size_t cell_count = 0;
  const RunVec<Value>* defaults = nullptr;
  if (const auto* c = o.get<Closure>()) {
    id = c->function;
    cells = c->cells.data();
    cell_count = c->cells.size();
    defaults = &c->defaults;
  } else if (const auto* d = o.get<FunctionDefaults>()) {
    id = d->function;
    defaults = &d->defaults;
  } else {
    return std::nullopt;
  }
  const CompiledFunction& f = function_record(vm, id);
  const Signature& s = f.signature;
  const uint8_t mode = s.binding_kind == kBindUnset ? bind_mode_of(s) : s.binding_kind;
  if (f.is_async || mode == kBindGeneral) return std::nullopt;
  const size_t total = s.args ? s.args->size() : 0;
  if (n > total || n + s.arg_default_count < total) return std::nullopt;
  if (f.namespace_size > UINT16_MAX) fatal("function namespace size exceeds u16");
  // The callee leaves the stack but stays held until the frame is made: its
  // cells and defaults are read in place.
  OwnedValue held(heap, callee);
  ValueVec& stack = vm.stack;
  std::memmove(static_cast<void*>(&stack[base]), &stack[base + 1], n * sizeof(Value));
  stack.truncate(stack.size() - 1);
  if (auto room = vm.reserve_stack(f.namespace_size + f.code->max_stack_depth); !room.ok()) {
    vm.truncate_stack(base);
    return vm.raise(room.take_error());
  }
  for (size_t i = n; i < total; ++i) {
    const size_t index = s.arg_default_count - (total - i);
    if (index >= defaults->size()) fatal("default index beyond the function's defaults");
    stack.push_back_unchecked(clone_ref((*defaults)[index], heap));
  }
  if (auto cells_made = prepare_namespace_cells(vm, f, cells, cell_count, stack, base); !cells_made.ok()) {
    vm.truncate_stack(base);
    return vm.raise(cells_made.take_error());
  }
  auto pushed = vm.push_function_frame(id, *f.code, base, static_cast<uint16_t>(f.namespace_size));
  if (!pushed.ok()) return vm.raise(pushed.take_error());
  return Step::Continue;
}

// An async def called with exactly its parameter count: a coroutine over
// the arguments, none of the body run.
Step make_simple_coroutine(Vm& vm, FunctionId id, const CompiledFunction& f, size_t base, size_t n) {
  auto ns = ValueVec::copy_of(vm.heap().account(), &vm.stack[base + 1], n);
  if (!ns.ok()) return vm.raise(ns.error().into_run_error());
  vm.stack.truncate(base);
  auto ready = prepare_namespace_cells(vm, f, nullptr, 0, *ns, 0);
  if (!ready.ok()) {
    release_all(vm, *ns);
    return vm.raise(ready.take_error());
  }
  auto made = vm.heap().new_object(Coroutine{id, std::move(*ns), 0});
  if (!made.ok()) return vm.raise(made.take_error());
  vm.push(*made);
  return Step::Continue;
}

}  // namespace

Step hot::call_function_slow(Vm& vm, uint8_t n) {
  if (vm.stack.size() < size_t{n} + 1) Vm::stack_underflow();
  const size_t base = vm.stack.size() - n - 1;
  const Value callee = vm.stack[base];
  if (callee.is(ValueKind::DefFunction)) {
    const FunctionId id = callee.as_function_id();
    const CompiledFunction& f = function_record(vm, id);
    const CallShape shape = f.call_shape ? *f.call_shape : call_shape_of(f);
    if (shape.positional_count == n) {
      if (shape.kind == CallShape::Simple) return hot::enter_simple(vm, id, f, base, n, true);
      if (shape.kind == CallShape::SimpleAsync) return make_simple_coroutine(vm, id, f, base, n);
    }
  } else if (auto entered = enter_bound(vm, base, n)) {
    return *entered;
  }
  auto args = pop_args(vm, n);
  if (!args.ok()) return vm.raise(args.take_error());
  const Value popped = vm.pop();
  return handle_call_result(vm, call_value(vm, popped, std::move(*args)));
}

namespace {

// The keyword names of a keyword call, read in place from its operand.
struct KeywordNames {
  const uint8_t* ids = nullptr;
  size_t count = 0;
  StringId at(size_t i) const { return static_cast<StringId>(ids[2 * i] | (ids[2 * i + 1] << 8)); }
};

KeywordNames read_keyword_names(Vm& vm) {
  const uint8_t k = vm.read_u8();
  if (vm.frame.ip + 2 * size_t{k} > vm.frame.bytecode_len) Vm::ip_out_of_bounds();
  KeywordNames names{vm.frame.bytecode + vm.frame.ip, k};
  vm.frame.ip += 2 * size_t{k};
  return names;
}

// The keyword values (top) and the positional values below them, the
// keywords named by the call site's bytecode.
Result<ArgValues, RunError> pop_keyword_args(Vm& vm, size_t positional, KeywordNames names) {
  const size_t k = names.count;
  if (vm.stack.size() < positional + k) Vm::stack_underflow();
  RunVec<ValuePair> pairs;
  if (auto room = pairs.reserve(vm.heap().account(), k); !room.ok()) return err(room.error().into_run_error());
  const size_t first = vm.stack.size() - k;
  for (size_t i = 0; i < k; ++i) {
    push_reserved(pairs, ValuePair{Value::intern_string(names.at(i)), vm.stack[first + i]});
  }
  vm.stack.truncate(first);
  ValueVec items;
  if (positional > 0) {
    auto popped = vm.pop_values(positional);
    if (!popped.ok()) {
      for (const ValuePair& p : pairs) vm.heap().release(p.second);
      return err(popped.take_error());
    }
    items = std::move(*popped);
  }
  return ArgValues::with_keywords(std::move(items), KwargsValues::inline_names(std::move(pairs)));
}

Step op_call_function_kw(Vm& vm) {
  const uint8_t positional = vm.read_u8();
  auto args = pop_keyword_args(vm, positional, read_keyword_names(vm));
  if (!args.ok()) return vm.raise(args.take_error());
  const Value callee = vm.pop();
  return handle_call_result(vm, call_value(vm, callee, std::move(*args)));
}

// The pack of an extended call: the items of the positional tuple and the
// keywords of the mapping (a fresh dict built from copies of its entries),
// all new references; the stack's tuple and mapping stay with the caller.
Result<ArgValues, RunError> extended_args(Vm& vm, const Value& tuple, const std::optional<Value>& mapping,
                                          const char* opcode) {
  Heap& heap = vm.heap();
  if (!tuple.is(ValueKind::Ref)) fatal(std::string(opcode) + ": args_tuple must be a Ref");
  const Tuple* t = heap.get(tuple.as_ref()).get<Tuple>();
  if (t == nullptr) fatal(std::string(opcode) + ": args_tuple must be a Tuple");
  auto items = ValueVec::copy_of(heap.account(), t->items.data(), t->items.size());
  if (!items.ok()) return err(items.error().into_run_error());
  for (const Value& v : *items) clone_ref(v, heap);
  if (!mapping) return ArgValues::from_vec(std::move(*items));
  if (!mapping->is(ValueKind::Ref)) fatal(std::string(opcode) + ": kwargs must be a Ref");
  if (heap.get(mapping->as_ref()).get<Dict>() == nullptr) fatal(std::string(opcode) + ": kwargs must be a Dict");
  auto pairs = dict_entries_snapshot(heap, mapping->as_ref());
  if (!pairs.ok()) {
    release_all(vm, *items);
    return err(pairs.take_error());
  }
  auto fresh = dict_from_pairs(std::move(*pairs), vm);
  if (!fresh.ok()) {
    release_all(vm, *items);
    return err(fresh.take_error());
  }
  auto keywords = KwargsValues::of_dict(heap, std::move(*fresh));
  if (!keywords.ok()) {
    release_all(vm, *items);
    return err(keywords.take_error());
  }
  // An empty mapping adds nothing: f(*t, **{}) passes what f(*t) passes.
  return ArgValues::with_keywords(std::move(*items), std::move(*keywords));
}

Step op_call_function_extended(Vm& vm) {
  const uint8_t flags = vm.read_u8();
  std::optional<Value> mapping;
  if (flags & kCallHasKwargs) mapping = vm.pop();
  const Value tuple = vm.pop();
  const Value callee = vm.pop();
  auto args = extended_args(vm, tuple, mapping, "CallFunctionExtended");
  if (mapping) vm.heap().release(*mapping);
  if (!args.ok()) {
    vm.heap().release(callee);
    vm.heap().release(tuple);
    return vm.raise(args.take_error());
  }
  auto r = call_value(vm, callee, std::move(*args));
  vm.heap().release(tuple);
  return handle_call_result(vm, std::move(r));
}

// obj.m(...) of an instance whose class defines m as a plain function with
// exactly the receiver and the arguments as parameters: the receiver and the
// arguments already on the stack become the locals, as the method table's
// call with the receiver in front would bind them. None when another path
// must take the call.
std::optional<Step> enter_method(Vm& vm, uint16_t name, size_t n) {
  if (vm.stack.size() < n + 1) return std::nullopt;
  const size_t base = vm.stack.size() - n - 1;
  const Value& receiver = vm.stack[base];
  if (!receiver.is(ValueKind::Ref)) return std::nullopt;
  Heap& heap = vm.heap();
  const Instance* inst = heap.get(receiver.as_ref()).get<Instance>();
  if (inst == nullptr) return std::nullopt;
  const std::string_view text = vm.name_text(name);
  if (inst->attrs.len() != 0 && dict_get_str(inst->attrs, text, heap, vm.interns()) != nullptr) return std::nullopt;
  const Value* found = class_method_lookup(heap, vm.interns(), inst->class_id, text);
  if (found == nullptr || !found->is(ValueKind::DefFunction)) return std::nullopt;
  const FunctionId id = found->as_function_id();
  const CompiledFunction& f = function_record(vm, id);
  const CallShape shape = f.call_shape ? *f.call_shape : call_shape_of(f);
  if (shape.kind != CallShape::Simple || shape.positional_count != n + 1) return std::nullopt;
  return hot::enter_simple(vm, id, f, base, n + 1, false);
}

Step op_call_attr(Vm& vm) {
  const uint16_t name = vm.read_u16();
  const uint8_t n = vm.read_u8();
  if (auto entered = enter_method(vm, name, n)) return *entered;
  auto args = pop_args(vm, n);
  if (!args.ok()) return vm.raise(args.take_error());
  const Value receiver = vm.pop();
  return handle_call_result(vm, call_attr(vm, receiver, AttrName(StringId{name}), std::move(*args)));
}

Step op_call_attr_kw(Vm& vm) {
  const uint16_t name = vm.read_u16();
  const uint8_t positional = vm.read_u8();
  auto args = pop_keyword_args(vm, positional, read_keyword_names(vm));
  if (!args.ok()) return vm.raise(args.take_error());
  const Value receiver = vm.pop();
  return handle_call_result(vm, call_attr(vm, receiver, AttrName(StringId{name}), std::move(*args)));
}

Step op_call_attr_extended(Vm& vm) {
  const uint16_t name = vm.read_u16();
  const uint8_t flags = vm.read_u8();
  std::optional<Value> mapping;
  if (flags & kCallHasKwargs) mapping = vm.pop();
  const Value tuple = vm.pop();
  const Value receiver = vm.pop();
  auto args = extended_args(vm, tuple, mapping, "CallAttrExtended");
  if (mapping) vm.heap().release(*mapping);
  if (!args.ok()) {
    vm.heap().release(receiver);
    vm.heap().release(tuple);
    return vm.raise(args.take_error());
  }
  auto r = call_attr(vm, receiver, AttrName(StringId{name}), std::move(*args));
  vm.heap().release(tuple);
  return handle_call_result(vm, std::move(r));
}

Step op_call_builtin_function(Vm& vm) {
  const uint8_t id = vm.read_u8();
  const uint8_t n = vm.read_u8();
  if (id >= kBuiltinFunctionCount) return vm.internal("CallBuiltinFunction: invalid builtin_id");
  auto args = pop_args(vm, n);
  if (!args.ok()) return vm.raise(args.take_error());
  return handle_call_result(
      vm, natives().call_builtin_function(vm, static_cast<BuiltinFunctionKind>(id), std::move(*args)));
}

// The types of CallBuiltinType's operand, by number.
constexpr TypeCode kCallableTypes[] = {TypeCode::Bool, TypeCode::Int,       TypeCode::Float, TypeCode::Str,
                                       TypeCode::Bytes, TypeCode::List,     TypeCode::Tuple, TypeCode::Dict,
                                       TypeCode::Set,  TypeCode::FrozenSet, TypeCode::Range, TypeCode::Slice,
                                       TypeCode::Iterator, TypeCode::Path};

Step op_call_builtin_type(Vm& vm) {
  const uint8_t id = vm.read_u8();
  const uint8_t n = vm.read_u8();
  if (id >= std::size(kCallableTypes)) return vm.internal("CallBuiltinType: invalid type_id");
  auto args = pop_args(vm, n);
  if (!args.ok()) return vm.raise(args.take_error());
  auto made = natives().call_builtin_type(vm, Type(kCallableTypes[id]), std::move(*args));
  if (!made.ok()) return vm.raise(made.take_error());
  vm.push(*made);
  return Step::Continue;
}

Step op_make_function(Vm& vm) {
  const uint16_t id = vm.read_u16();
  const uint8_t d = vm.read_u8();
  if (d == 0) {
    vm.push(Value::def_function(id));
    return Step::Continue;
  }
  auto defaults = vm.pop_values(d);
  if (!defaults.ok()) return vm.raise(defaults.take_error());
  auto made = vm.heap().new_object(FunctionDefaults{id, std::move(*defaults)});
  if (!made.ok()) return vm.raise(made.take_error());
  vm.push(*made);
  return Step::Continue;
}

Step op_make_closure(Vm& vm) {
  const uint16_t id = vm.read_u16();
  const uint8_t d = vm.read_u8();
  const uint8_t c = vm.read_u8();
  Heap& heap = vm.heap();
  RunVec<HeapId> cells;
  if (auto room = cells.reserve(heap.account(), c); !room.ok()) return vm.raise(room.error().into_run_error());
  for (uint8_t i = 0; i < c; ++i) {
    const Value v = vm.pop();
    if (!v.is(ValueKind::Ref)) {
      // The cells already popped belong to nobody else: they go before the
      // run ends.
      for (const HeapId cell : cells) heap.dec_ref(cell);
      return vm.stop(err(RunError::internal("MakeClosure: expected cell reference on stack")));
    }
    push_reserved(cells, v.as_ref());
  }
  for (size_t i = 0, j = cells.size(); i + 1 < j; ++i, --j) std::swap(cells[i], cells[j - 1]);
  auto defaults = vm.pop_values(d);
  if (!defaults.ok()) {
    for (const HeapId cell : cells) heap.dec_ref(cell);
    return vm.raise(defaults.take_error());
  }
  auto made = heap.new_object(Closure{id, std::move(cells), std::move(*defaults)});
  if (!made.ok()) return vm.raise(made.take_error());
  vm.push(*made);
  return Step::Continue;
}

}  // namespace

Step hot::return_value_slow(Vm& vm, Value v) {
  if (vm.frames.empty()) {
    if (vm.scheduler.current_task.value_or(0) != 0) {
      vm.push(v);
      return vm.not_built("returns of spawned tasks");
    }
    return vm.stop(FrameExit(ReturnExit{v}));
  }
  const bool init_check = vm.frame.init_check;
  const bool marked = vm.pop_frame();
  if (!init_check) {
    if (marked) return vm.stop(FrameExit(ReturnExit{v}));
    vm.push(v);
    return Step::Continue;
  }
  // An __init__ frame: the instance the class call left beneath it is the
  // call's value.
  if (v.is(ValueKind::None)) {
    if (marked) return vm.stop(FrameExit(ReturnExit{vm.pop()}));
    return Step::Continue;
  }
  RunError e = init_return_error(vm.type_name_of(v));
  vm.heap().release(v);
  if (marked) return vm.stop(err(std::move(e)));
  return vm.raise(std::move(e));
}

void add_call_handlers(HandlerTable& t) {
  auto set = [&](Opcode op, Handler h) { t[static_cast<size_t>(op)] = h; };
  set(Opcode::CallFunction, hot::call_function);
  set(Opcode::CallFunctionKw, op_call_function_kw);
  set(Opcode::CallFunctionExtended, op_call_function_extended);
  set(Opcode::CallAttr, op_call_attr);
  set(Opcode::CallAttrKw, op_call_attr_kw);
  set(Opcode::CallAttrExtended, op_call_attr_extended);
  set(Opcode::CallBuiltinFunction, op_call_builtin_function);
  set(Opcode::CallBuiltinType, op_call_builtin_type);
  set(Opcode::MakeFunction, op_make_function);
  set(Opcode::MakeClosure, op_make_closure);
  set(Opcode::ReturnValue, hot::return_value);
}

}  // namespace jeq::interp
