#include "interp/vm/entry.h"

#include <array>
#include <cstring>

#include "base/fatal.h"
#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/vm/calls.h"
#include "interp/vm/hot_ops.h"

namespace jeq::interp {
namespace {

// What a call of a user function value reads: its code, its captured
// cells and its defaults (borrowed from the callee, which the caller holds).
struct UserFunction {
  FunctionId id = 0;
  const HeapId* cells = nullptr;
  size_t cell_count = 0;
  const Value* defaults = nullptr;
  size_t default_count = 0;
};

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

// More parameters than this take the binder: the keyword map is a fixed array.
constexpr size_t kMaxDirectParams = 16;

}  // namespace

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

KeywordNames read_keyword_names(Vm& vm) {
  const uint8_t k = vm.read_u8();
  if (vm.frame.ip + 2 * size_t{k} > vm.frame.bytecode_len) Vm::ip_out_of_bounds();
  KeywordNames names{vm.frame.bytecode + vm.frame.ip, k};
  vm.frame.ip += 2 * size_t{k};
  return names;
}

std::optional<Step> enter_on_stack(Vm& vm, size_t base, size_t n, KeywordNames keywords) {
  Heap& heap = vm.heap();
  ValueVec& stack = vm.stack;
  const Value callee = stack[base];
  const std::optional<UserFunction> fn = user_function(heap, callee);
  if (!fn) return std::nullopt;
  const CompiledFunction& f = function_record(vm, fn->id);
  const Signature& s = f.signature;
  if (f.is_async || s.pos_only || s.kw_only || s.var_kwargs) return std::nullopt;
  const size_t total = s.args ? s.args->size() : 0;
  if (total > kMaxDirectParams || (n > total && !s.var_args)) return std::nullopt;
  // Each parameter's source: a positional value, a keyword, or its default.
  std::array<int, kMaxDirectParams> from_keyword;
  from_keyword.fill(-1);
  for (size_t i = 0; i < keywords.count; ++i) {
    const StringId name = keywords.at(i);
    size_t j = 0;
    while (j < total && (*s.args)[j] != name) ++j;
    if (j == total || j < n || from_keyword[j] >= 0) return std::nullopt;
    from_keyword[j] = static_cast<int>(i);
  }
  const size_t given = n < total ? n : total;
  const size_t first_default = total - s.arg_default_count;
  for (size_t j = given; j < first_default; ++j) {
    if (from_keyword[j] < 0) return std::nullopt;
  }
  if (f.namespace_size > UINT16_MAX) fatal("function namespace size exceeds u16");
  // The charges come first, with every value still in place: a refusal
  // unwinds them like the values of any failed instruction.
  if (auto room = vm.reserve_stack(f.namespace_size + f.code->max_stack_depth + 1); !room.ok()) {
    return vm.raise(room.take_error());
  }
  const size_t first_value = base + 1;
  std::optional<Value> rest;
  if (s.var_args) {
    auto items = ValueVec::copy_of(heap.account(), &stack[first_value + given], n - given);
    if (!items.ok()) return vm.raise(items.error().into_run_error());
    for (const Value& v : *items) clone_ref(v, heap);
    auto tuple = new_tuple_value(heap, std::move(*items));
    if (!tuple.ok()) return vm.raise(tuple.take_error());
    rest = *tuple;
  }
  // From here nothing fails before the frame's own push: the callee's slot
  // goes (its reference held until the frame is made), the arguments move
  // into their parameters' slots.
  OwnedValue held(heap, callee);
  // The keyword values are set aside (raw: a call fills only what it uses)
  // before the parameters' slots are written over them.
  alignas(Value) unsigned char raw[kMaxDirectParams * sizeof(Value)];
  std::memcpy(raw, &stack[first_value + n], keywords.count * sizeof(Value));
  const auto by_keyword = [&](size_t i) {
    Value v;
    std::memcpy(static_cast<void*>(&v), raw + i * sizeof(Value), sizeof(Value));
    return v;
  };
  for (size_t i = given; i < n; ++i) heap.release(stack[first_value + i]);
  std::memmove(static_cast<void*>(&stack[base]), &stack[first_value], given * sizeof(Value));
  stack.truncate(base + given);
  for (size_t j = given; j < total; ++j) {
    if (from_keyword[j] >= 0) {
      stack.push_back_unchecked(by_keyword(static_cast<size_t>(from_keyword[j])));
      continue;
    }
    if (j - first_default >= fn->default_count) fatal("default index beyond the function's defaults");
    stack.push_back_unchecked(clone_ref(fn->defaults[j - first_default], heap));
  }
  if (rest) stack.push_back_unchecked(*rest);
  if (auto cells = prepare_namespace_cells(vm, f, fn->cells, fn->cell_count, stack, base); !cells.ok()) {
    vm.truncate_stack(base);
    return vm.raise(cells.take_error());
  }
  auto pushed = vm.push_function_frame(fn->id, *f.code, base, static_cast<uint16_t>(f.namespace_size));
  if (!pushed.ok()) return vm.raise(pushed.take_error());
  return Step::Continue;
}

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

Step make_simple_coroutine(Vm& vm, FunctionId id, const CompiledFunction& f, size_t base, size_t n) {
  auto ns = ValueVec::copy_of(vm.heap().account(), &vm.stack[base + 1], n);
  if (!ns.ok()) return vm.raise(ns.error().into_run_error());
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
