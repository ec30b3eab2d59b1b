// The handlers of the instructions every loop runs: the topic files put
// them in the table, and the dispatch loop calls them directly so that the
// compiler inlines them there. Their rare paths stay out of line.
#pragma once

#include <cstddef>

#include "interp/vm/vm.h"

namespace jeq::interp::hot {

// Rare paths, out of line.
[[noreturn]] void local_slot_out_of_range(size_t slot);
Step unbound_local(Vm& vm, size_t slot);
Step for_iter_slow(Vm& vm, int16_t offset);
Step list_append_slow(Vm& vm, uint8_t depth, Value v);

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
