// The subscript and slice opcodes: BinarySubscr, StoreSubscr and BuildSlice.
#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/ops/index.h"
#include "interp/vm/handlers.h"
#include "interp/vm/hot_items.h"
#include "interp/vm/kind_table.h"
#include "interp/vm/subscript.h"

namespace jeq::interp {
namespace {

Dict* dict_of_value(Vm& vm, const Value& v) {
  return v.is(ValueKind::Ref) ? vm.heap().get(v.as_ref()).get<Dict>() : nullptr;
}

// The reads of lists and tuples by an in-range int are the loop's own
// (hot::sequence_item), a dict's key found with nothing run is read here;
// this is every other subscript, out of line so that the dict's read
// keeps a small frame.
[[gnu::noinline]] Step binary_subscr_general(Vm& vm) {
  const Value key = vm.pop();
  const Value container = vm.pop();
  auto r = get_item(vm, container, key);
  vm.heap().release(container);
  vm.heap().release(key);
  if (!r.ok()) return vm.raise(r.take_error());
  vm.push(*r);
  return Step::Continue;
}

Step op_binary_subscr(Vm& vm) {
  const size_t n = vm.stack.size();
  if (Dict* d = dict_of_value(vm, vm.stack[n - 2])) {
    if (const uint64_t at = dict_find_quick(*d, vm.stack[n - 1], vm); at < d->entries.size()) {
      const Value v = vm.copy(d->entries[at].value);
      const Value key = vm.pop();
      const HeapId id = vm.stack.back().as_ref();
      vm.stack.back() = v;
      vm.heap().release(key);
      vm.heap().dec_ref(id);
      return Step::Continue;
    }
  }
  return binary_subscr_general(vm);
}

[[gnu::noinline]] Step store_subscr_general(Vm& vm) {
  const Value key = vm.pop();
  const Value container = vm.pop();
  const Value value = vm.pop();
  auto r = set_item(vm, container, key, value);
  vm.heap().release(container);
  if (!r.ok()) return vm.raise(r.take_error());
  return Step::Continue;
}

// A dict's key decided with nothing run is stored at once.
Step op_store_subscr(Vm& vm) {
  const size_t n = vm.stack.size();
  if (Dict* d = dict_of_value(vm, vm.stack[n - 2]);
      d != nullptr && dict_store_quick(*d, vm.stack[n - 1], vm.stack[n - 3], vm)) {
    const HeapId id = vm.stack[n - 2].as_ref();
    vm.stack.truncate(n - 3);
    vm.heap().dec_ref(id);
    return Step::Continue;
  }
  return store_subscr_general(vm);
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

std::optional<Step> hot::slice_subscript(Vm& vm) {
  const size_t n = vm.stack.size();
  if (n < 4 || vm.frame.ip >= vm.frame.bytecode_len ||
      vm.frame.bytecode[vm.frame.ip] != static_cast<uint8_t>(Opcode::BinarySubscr)) {
    return std::nullopt;
  }
  const Value container = vm.stack[n - 4];
  if (!container.is(ValueKind::Ref)) return std::nullopt;
  const HeapKind kind = vm.heap().get(container.as_ref()).kind();
  const KindMachine& row = kind_table(kind);
  const auto get_slice = row.get_slice;
  if (get_slice == nullptr) return std::nullopt;
  // Bounds other than ints and None go through __index__ or refuse.
  Slice s;
  std::optional<int64_t>* bounds[] = {&s.start, &s.stop, &s.step};
  for (size_t i = 0; i < 3; ++i) {
    const Value& b = vm.stack[n - 3 + i];
    if (b.is(ValueKind::Int)) {
      *bounds[i] = b.as_int();
    } else if (!b.is(ValueKind::None)) {
      return std::nullopt;
    }
  }
  // From here it is the subscript running: its errors are reported there.
  vm.instruction_ip = vm.frame.ip++;
  if (row.quick_slice != nullptr) {
    if (const HeapId made = row.quick_slice(vm.heap(), container.as_ref(), s)) {
      vm.stack.truncate(n - 3);
      vm.stack.back() = Value::ref(made);
      vm.heap().dec_ref(container.as_ref());
      return Step::Continue;
    }
  }
  vm.stack.truncate(n - 4);
  // A list's slice runs none of the run's code and the reference taken off
  // the stack keeps the list: it needs no reader.
  HeapPtr guard;
  if (kind != HeapKind::List) guard = vm.heap().read_ptr(container.as_ref());
  auto r = get_slice(vm, container.as_ref(), s);
  guard.close();
  vm.heap().release(container);
  if (!r.ok()) return vm.raise(r.take_error());
  vm.push(*r);
  return Step::Continue;
}

// A dict read by the key pushed after the local's read (see
// hot::local_item_read): its item where the lookup decides with nothing
// run; every other container, key and a missing key leave the
// instructions to run, the local pushed.
size_t hot::keyed_read_rest(Vm& vm, const Value& container, size_t budget) {
  const uint8_t* code = vm.frame.bytecode;
  const size_t ip = vm.frame.ip;
  const unsigned k = key_push_offset(code[ip]);
  const size_t after = ip + key_push_length(k);
  Dict* d = dict_of_value(vm, container);
  Value key;
  if (d == nullptr || budget < 2 || !pushed_key(vm, code, ip, k, key)) return local_pushed(vm, container);
  const uint64_t at = dict_find_quick(*d, key, vm);
  if (at >= d->entries.size()) return local_pushed(vm, container);
  Value& item = d->entries[at].value;
  if (code[after] == static_cast<uint8_t>(Opcode::Dup2)) {
    if (!item.is(ValueKind::Ref)) {
      if (const size_t ran = value_updated(vm, item, after, budget)) return ran;
    }
    if (budget < 3 || vm.stack.capacity() - vm.stack.size() < 3 || after + 1 >= vm.frame.bytecode_len ||
        code[after + 1] != static_cast<uint8_t>(Opcode::BinarySubscr)) {
      return local_pushed(vm, container);
    }
    const Value three[3] = {vm.copy(container), vm.copy(key), vm.copy(item)};
    vm.stack.append_unchecked(three, 3);
    vm.frame.ip = after + 2;
    return 3;
  }
  if (vm.stack.size() == vm.stack.capacity()) return local_pushed(vm, container);
  // Pushed first, its reference taken last: nothing held across the step.
  vm.stack.push_back_unchecked(item);
  vm.frame.ip = after + 1;
  if (item.is(ValueKind::Ref)) vm.heap().inc_ref(item.as_ref());
  return 2;
}

size_t hot::keyed_store(Vm& vm, const Value& container, size_t budget) {
  const uint8_t* code = vm.frame.bytecode;
  const size_t ip = vm.frame.ip;
  const unsigned k = key_push_offset(code[ip]);
  const size_t after = ip + key_push_length(k);
  Value key;
  if (budget < 2 || vm.stack.empty() || !pushed_key(vm, code, ip, k, key)) return local_pushed(vm, container);
  Heap& heap = vm.heap();
  HeapObject& o = heap.get(container.as_ref());
  if (List* l = o.get<List>()) {
    uint64_t at = 0;
    if (!key.is(ValueKind::Int) || !index_within(key.as_int(), l->items.size(), at)) {
      return local_pushed(vm, container);
    }
    const Value v = vm.stack.back();
    vm.stack.pop_back();
    if (v.is(ValueKind::Ref)) l->has_refs = true;
    const Value old = l->items[at];
    l->items[at] = v;
    vm.frame.ip = after + 1;
    heap.release(old);
    return 2;
  }
  Dict* d = o.get<Dict>();
  if (d == nullptr) return local_pushed(vm, container);
  // The dict takes a reference to the key, which the local keeps too.
  const Value owned = vm.copy(key);
  if (!dict_store_quick(*d, owned, vm.stack.back(), vm)) {
    heap.release(owned);
    return local_pushed(vm, container);
  }
  vm.stack.pop_back();
  vm.frame.ip = after + 1;
  return 2;
}

void add_subscript_handlers(HandlerTable& t) {
  auto set = [&](Opcode op, Handler h) { t[static_cast<size_t>(op)] = h; };
  set(Opcode::BinarySubscr, op_binary_subscr);
  set(Opcode::StoreSubscr, op_store_subscr);
  set(Opcode::BuildSlice, op_build_slice);
}

}  // namespace jeq::interp
