// The subscript and slice opcodes: BinarySubscr, StoreSubscr and BuildSlice.
#include "base/result.h"
#include "interp/vm/handlers.h"
#include "interp/vm/index.h"
#include "interp/vm/subscript.h"

namespace jeq::interp {
namespace {

// A list read by an in-range int allocates nothing and skips the dispatch.
bool list_fast_read(Vm& vm, const Value& container, const Value& key, Value& out) {
  if (!container.is(ValueKind::Ref) || !key.is(ValueKind::Int)) return false;
  const List* l = vm.heap().get(container.as_ref()).get<List>();
  if (l == nullptr) return false;
  const std::optional<uint64_t> at = normalize_index(key.as_int(), l->items.size());
  if (!at) return false;
  out = vm.copy(l->items[*at]);
  return true;
}

Step op_binary_subscr(Vm& vm) {
  const Value key = vm.pop();
  const Value container = vm.pop();
  Value fast;
  if (list_fast_read(vm, container, key, fast)) {
    vm.heap().release(container);
    vm.push(fast);
    return Step::Continue;
  }
  auto r = get_item(vm, container, key);
  vm.heap().release(container);
  vm.heap().release(key);
  if (!r.ok()) return vm.raise(r.take_error());
  vm.push(*r);
  return Step::Continue;
}

Step op_store_subscr(Vm& vm) {
  const Value key = vm.pop();
  const Value container = vm.pop();
  const Value value = vm.pop();
  auto r = set_item(vm, container, key, value);
  vm.heap().release(container);
  if (!r.ok()) return vm.raise(r.take_error());
  return Step::Continue;
}

Result<std::optional<int64_t>, RunError> slice_bound(Vm& vm, const Value& v) {
  if (v.is(ValueKind::None)) return std::optional<int64_t>();
  auto i = value_to_slice_index(vm, v);
  JEQ_TRY(i);
  if (!*i) return err(slice_index_type_error());
  return *i;
}

Step op_build_slice(Vm& vm) {
  const Value step = vm.pop();
  const Value stop = vm.pop();
  const Value start = vm.pop();
  OwnedValue owned_step(vm.heap(), step), owned_stop(vm.heap(), stop), owned_start(vm.heap(), start);
  Slice s;
  for (auto [v, bound] : {std::pair{start, &s.start}, std::pair{stop, &s.stop}, std::pair{step, &s.step}}) {
    auto b = slice_bound(vm, v);
    if (!b.ok()) return vm.raise(b.take_error());
    *bound = *b;
  }
  auto made = vm.heap().new_object(s);
  if (!made.ok()) return vm.raise(made.take_error());
  vm.push(*made);
  return Step::Continue;
}

}  // namespace

void add_subscript_handlers(HandlerTable& t) {
  auto set = [&](Opcode op, Handler h) { t[static_cast<size_t>(op)] = h; };
  set(Opcode::BinarySubscr, op_binary_subscr);
  set(Opcode::StoreSubscr, op_store_subscr);
  set(Opcode::BuildSlice, op_build_slice);
}

}  // namespace jeq::interp
