// The handlers of the instructions every loop runs: the topic files put
// them in the table, and the dispatch loop calls them directly so that the
// compiler inlines them there. Their rare paths stay out of line.
#pragma once

#include <cstddef>

#include "interp/vm/attr_lookup.h"
#include "interp/vm/vm.h"

namespace jeq::interp::hot {

// Rare paths, out of line.
// The general attribute instructions, which also fill the instruction's
// cache entry; `site` is the instruction's address.
Step load_attr_slow(Vm& vm, const uint8_t* site, uint16_t name);
Step store_attr_slow(Vm& vm, const uint8_t* site, uint16_t name);
[[noreturn]] void local_slot_out_of_range(size_t slot);
Step unbound_local(Vm& vm, size_t slot);
Step for_iter_slow(Vm& vm, int16_t offset);
Step list_append_slow(Vm& vm, uint8_t depth, Value v);
Step load_global_slow(Vm& vm, uint16_t slot);
Step load_global_callable_slow(Vm& vm, uint16_t slot, uint16_t name);
// Every call but the direct entry of a simple function, and the direct
// entry itself once the callee is known.
Step call_function_slow(Vm& vm, uint8_t n);
Step enter_simple(Vm& vm, FunctionId id, const CompiledFunction& f, size_t base, size_t n, bool over_callee);
// The returns of the root frame, of __init__ and of nested runs.
Step return_value_slow(Vm& vm, Value v);

inline Value& local_slot(Vm& vm, size_t slot) {
  const size_t at = vm.frame.stack_base + slot;
  if (at >= vm.stack.size()) [[unlikely]] local_slot_out_of_range(slot);
  return vm.stack[at];
}

inline Step load_local(Vm& vm, size_t slot) {
  const Value& v = local_slot(vm, slot);
  if (v.is(ValueKind::Undefined)) [[unlikely]] return unbound_local(vm, slot);
  vm.push(vm.copy(v));
  return Step::Continue;
}

inline Step store_local(Vm& vm, size_t slot) {
  const Value v = vm.pop();
  Value& s = local_slot(vm, slot);
  const Value old = s;
  s = v;
  vm.heap().release(old);
  return Step::Continue;
}

inline Step load_global(Vm& vm) {
  const uint16_t slot = vm.read_u16();
  if (slot < vm.globals.size() && !vm.globals[slot].is(ValueKind::Undefined)) [[likely]] {
    vm.push(vm.copy(vm.globals[slot]));
    return Step::Continue;
  }
  return load_global_slow(vm, slot);
}

inline Step load_global_callable(Vm& vm) {
  const uint16_t slot = vm.read_u16();
  const uint16_t name = vm.read_u16();
  if (slot < vm.globals.size() && !vm.globals[slot].is(ValueKind::Undefined)) [[likely]] {
    vm.push(vm.copy(vm.globals[slot]));
    return Step::Continue;
  }
  return load_global_callable_slow(vm, slot, name);
}

// A plain function with exactly its parameter count enters at once; the
// shapes are filled before the run.
inline Step call_function(Vm& vm) {
  const uint8_t n = vm.read_u8();
  if (vm.stack.size() > n) [[likely]] {
    const size_t base = vm.stack.size() - n - 1;
    const Value& callee = vm.stack[base];
    if (callee.is(ValueKind::DefFunction)) {
      const FunctionId id = callee.as_function_id();
      if (id < vm.program.functions.size()) {
        const CompiledFunction& f = vm.program.functions[id];
        if (f.call_shape && f.call_shape->kind == CallShape::Simple && f.call_shape->positional_count == n) {
          return enter_simple(vm, id, f, base, n, true);
        }
      }
    }
  }
  return call_function_slow(vm, n);
}

// A return to a calling frame of the same run.
inline Step return_value(Vm& vm) {
  const Value v = vm.pop();
  if (!vm.frames.empty() && !vm.frame.init_check && !vm.frame.marked_for_return) [[likely]] {
    vm.pop_frame();
    vm.push(v);
    return Step::Continue;
  }
  return return_value_slow(vm, v);
}

// o.name of an instance, answered by the instruction's cache entry.
inline Step load_attr(Vm& vm) {
  const uint8_t* site = vm.frame.bytecode + vm.instruction_ip;
  const uint16_t name = vm.read_u16();
  if (!vm.stack.empty() && vm.stack.back().is(ValueKind::Ref)) [[likely]] {
    const AttrSite* s = vm.attr_cache.find(site);
    const Instance* inst = vm.heap().get(vm.stack.back().as_ref()).get<Instance>();
    if (s != nullptr && inst != nullptr) {
      const Value* v = cached_instance_attr(vm.heap(), *s, *inst, Value::intern_string(StringId{name}));
      // A function of the class binds anew on every read, and a heap value
      // of the class may be one: those take the general path.
      if (v != nullptr &&
          (s->kind == AttrSite::Kind::Own || (!v->is(ValueKind::DefFunction) && !v->is(ValueKind::Ref)))) {
        const Value got = vm.copy(*v);
        const Value object = vm.stack.back();
        vm.stack.back() = got;
        vm.heap().release(object);
        return Step::Continue;
      }
    }
  }
  return load_attr_slow(vm, site, name);
}

// o.name = v on an attribute the instance already has, where the cache
// entry says; a frozen dataclass's instance refuses on the general path.
inline Step store_attr(Vm& vm) {
  const uint8_t* site = vm.frame.bytecode + vm.instruction_ip;
  const uint16_t name = vm.read_u16();
  const size_t n = vm.stack.size();
  if (n >= 2 && vm.stack[n - 1].is(ValueKind::Ref)) [[likely]] {
    const AttrSite* s = vm.attr_cache.find(site);
    Heap& heap = vm.heap();
    Instance* inst = heap.get(vm.stack[n - 1].as_ref()).get<Instance>();
    if (s != nullptr && inst != nullptr && s->kind == AttrSite::Kind::Own &&
        entry_named(inst->attrs, s->index, Value::intern_string(StringId{name})) != nullptr) {
      const ClassObject* cls = heap.get(inst->class_id).get<ClassObject>();
      if (cls != nullptr && !cls->dataclass.frozen) {
        const Value object = vm.stack[n - 1];
        const Value value = vm.stack[n - 2];
        vm.stack.truncate(n - 2);
        Value& slot = inst->attrs.entries[s->index].value;
        const Value old = slot;
        slot = value;
        if (value.is(ValueKind::Ref)) inst->attrs.has_refs = true;
        heap.release(old);
        heap.release(object);
        return Step::Continue;
      }
    }
  }
  return store_attr_slow(vm, site, name);
}

inline Step load_small_int(Vm& vm) {
  vm.push(Value::integer(vm.read_i8()));
  return Step::Continue;
}

// The operator instructions settle two small ints in place; false leaves
// the operands to the instruction's full rules.
inline bool int_arith(Vm& vm, Opcode op) {
  const size_t n = vm.stack.size();
  if (n < 2) return false;
  Value& left = vm.stack[n - 2];
  const Value& right = vm.stack[n - 1];
  if (!left.is(ValueKind::Int) || !right.is(ValueKind::Int)) return false;
  int64_t r = 0;
  const bool add = op == Opcode::BinaryAdd || op == Opcode::InplaceAdd;
  const bool overflow = add ? __builtin_add_overflow(left.as_int(), right.as_int(), &r)
                            : __builtin_sub_overflow(left.as_int(), right.as_int(), &r);
  if (overflow) return false;
  left = Value::integer(r);
  vm.stack.pop_back();
  return true;
}

inline bool int_compare(Vm& vm, Opcode op) {
  const size_t n = vm.stack.size();
  if (n < 2) return false;
  Value& left = vm.stack[n - 2];
  const Value& right = vm.stack[n - 1];
  if (!left.is(ValueKind::Int) || !right.is(ValueKind::Int)) return false;
  const int64_t a = left.as_int();
  const int64_t b = right.as_int();
  bool r = false;
  switch (op) {
    case Opcode::CompareEq: r = a == b; break;
    case Opcode::CompareNe: r = a != b; break;
    case Opcode::CompareLt: r = a < b; break;
    case Opcode::CompareLe: r = a <= b; break;
    case Opcode::CompareGt: r = a > b; break;
    default: r = a >= b; break;
  }
  left = Value::boolean(r);
  vm.stack.pop_back();
  return true;
}

// A conditional jump on a bool; false leaves any other value to the
// instruction's truth test.
inline bool bool_jump(Vm& vm, bool when) {
  if (vm.stack.empty() || !vm.stack.back().is(ValueKind::Bool)) return false;
  const int16_t offset = vm.read_i16();
  const bool truth = vm.stack.back().as_bool();
  vm.stack.pop_back();
  if (truth == when) vm.jump(offset);
  return true;
}

inline Step pop(Vm& vm) {
  vm.heap().release(vm.pop());
  return Step::Continue;
}

inline Step jump(Vm& vm) {
  vm.jump(vm.read_i16());
  return Step::Continue;
}

// Lists advance without running any code: no reader is needed.
inline Step for_iter(Vm& vm) {
  const int16_t offset = vm.read_i16();
  const Value& top = vm.peek();
  if (top.is(ValueKind::Ref)) [[likely]] {
    if (auto* it = vm.heap().get(top.as_ref()).get<ListIterator>()) {
      const ValueVec& items = vm.heap().get(it->list).get<List>()->items;
      if (it->position < items.size()) {
        vm.push(vm.copy(items[it->position++]));
        return Step::Continue;
      }
    }
  }
  return for_iter_slow(vm, offset);
}

// Appends the top value to the list `depth` places below it; the growth is
// charged to the run first.
inline Step list_append(Vm& vm) {
  const uint8_t d = vm.read_u8();
  const Value v = vm.pop();
  const Value& target = vm.at_depth(d);
  List* list = target.is(ValueKind::Ref) ? vm.heap().get(target.as_ref()).get<List>() : nullptr;
  if (list == nullptr || list->items.size() == list->items.capacity()) [[unlikely]] {
    return list_append_slow(vm, d, v);
  }
  list->items.push_back_unchecked(v);
  if (v.is(ValueKind::Ref)) list->has_refs = true;
  return Step::Continue;
}

}  // namespace jeq::interp::hot
