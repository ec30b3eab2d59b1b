/*
 * Starts calls whose argument count already fits the callee, without going through a binder.
 * enter_method locates the receiver with method_receiver, gives up with nullopt while the stack is
 * still untouched, and otherwise hands over to enter_simple, which builds the frame on the values
 * in place. make_simple_coroutine moves the arguments off the operand stack into a heap object
 * instead.
 */
#include "interp/vm/entry.h"

#include <cstring>

#include "base/fatal.h"
#include "interp/heap/instance_attrs.h"
#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/vm/calls.h"
#include "interp/vm/hot_ops.h"

namespace jeq::interp {

// A plain function called with exactly its parameter count: the arguments
// already on the stack become the first locals, with no pack and no binder.
// `base` is where the locals start; with a callee slot there, the
// arguments move down over it.
Step hot::enter_simple(Vm& vm, FunctionId id, const CompiledFunction& f, size_t base, size_t n, bool over_callee) {
  if (f.namespace_size > UINT16_MAX) fatal("function namespace size exceeds u16");
  ValueVec& stack = vm.stack;
  if (over_callee) {
    // Source and target overlap, hence memmove: with base 4 and n 2, slots 5 and 6 move to 4 and
    // 5, and the stale slot 6 is cut off.
    std::memmove(static_cast<void*>(&stack[base]), &stack[base + 1], n * sizeof(Value));
    stack.truncate(stack.size() - 1);
  }
  const auto locals = static_cast<uint16_t>(f.namespace_size);
  auto pushed = vm.push_function_frame(id, *f.code, base, locals);
  if (!pushed.ok()) return vm.raise(pushed.take_error());
  for (size_t i = n; i < locals; ++i) stack.push_back_unchecked(Value::undefined());
  return Step::Continue;
}

KeywordNames read_keyword_names(Vm& vm) {
  const uint8_t k = vm.read_u8();
  // Each name takes two bytes, so k = 3 needs six more; the check comes first because the result
  // points straight into the bytecode.
  if (vm.frame.ip + 2 * size_t{k} > vm.frame.bytecode_len) Vm::ip_out_of_bounds();
  KeywordNames names{vm.frame.bytecode + vm.frame.ip, k};
  vm.frame.ip += 2 * size_t{k};
  return names;
}

const Instance* method_receiver(Vm& vm, size_t n, size_t& base) {
  if (vm.stack.size() < n + 1) return nullptr;
  base = vm.stack.size() - n - 1;
  const Value& receiver = vm.stack[base];
  if (!receiver.is(ValueKind::Ref)) return nullptr;
  return vm.heap().get(receiver.as_ref()).get<Instance>();
}

std::optional<Step> enter_method(Vm& vm, uint16_t name, size_t n) {
  size_t base = 0;
  const Instance* inst = method_receiver(vm, n, base);
  if (inst == nullptr) return std::nullopt;
  Heap& heap = vm.heap();
  const std::string_view text = vm.name_text(name);
  // An attribute on the instance itself shadows the class's method, so such a call is declined
  // here.
  if (instance_len(*inst) != 0 && instance_get_text(heap, vm.interns(), *inst, text) != nullptr) return std::nullopt;
  const Value* found = class_method_lookup(heap, vm.interns(), inst->class_id, text);
  if (found == nullptr || !found->is(ValueKind::DefFunction)) return std::nullopt;
  const FunctionId id = found->as_function_id();
  const CompiledFunction& f = function_record(vm, id);
  const CallShape shape = f.call_shape ? *f.call_shape : call_shape_of(f);
  // The receiver counts as a parameter: o.m(a, b) has n = 2 and needs a positional_count of 3.
  if (shape.kind != CallShape::Simple || shape.positional_count != n + 1) return std::nullopt;
  return hot::enter_simple(vm, id, f, base, n + 1, false);
}

Step make_simple_coroutine(Vm& vm, FunctionId id, const CompiledFunction& f, size_t base, size_t n) {
  auto ns = ValueVec::copy_of(vm.heap().account(), &vm.stack[base + 1], n);
  if (!ns.ok()) return vm.raise(ns.error().into_run_error());
  // The references now belong to `ns`, so the stack just drops its slots, and a failure below must
  // release `ns`.
  vm.stack.truncate(base);
  auto ready = prepare_namespace_cells(vm, f, nullptr, 0, *ns, 0);
  if (!ready.ok()) {
    release_all(vm.heap(), *ns);
    return vm.raise(ready.take_error());
  }
  auto made = vm.heap().new_object(Coroutine{id, std::move(*ns), 0});
  if (!made.ok()) return vm.raise(made.take_error());
  vm.push(*made);
  return Step::Continue;
}

}  // namespace jeq::interp
