// The item reads, stores and unpacks every loop runs, and their pairs with
// a local's read (see hot_ops.h).
#pragma once

#include "interp/vm/hot_ops.h"

namespace jeq::interp::hot {

// The items of a list or tuple (not a named tuple), null for any other value.
// Forced inline: each caller has its own budget to keep.
[[gnu::always_inline]] inline ItemsPtr sequence_items(Vm& vm, const Value& v) {
  if (!v.is(ValueKind::Ref)) return nullptr;
  const HeapObject& o = vm.heap().get(v.as_ref());
  if (const List* l = o.get<List>()) return &l->items;
  if (const Tuple* t = o.get<Tuple>()) return &t->items;
  return nullptr;
}

// An int index within a length, a negative one counted from the end; false
// outside it.
[[gnu::always_inline]] inline bool index_within(int64_t index, uint64_t length, uint64_t& at) {
  const uint64_t i = index < 0 ? static_cast<uint64_t>(index) + length : static_cast<uint64_t>(index);
  if (i >= length) return false;
  at = i;
  return true;
}

// o[i] of a list or tuple by an int within its length reads the item in
// place; false leaves every other pair (a slice, an index out of range, a
// bool, another kind) to the instruction, which raises its own errors.
inline bool sequence_item(Vm& vm) {
  const size_t n = vm.stack.size();
  if (n < 2) [[unlikely]]
    return false;
  Value& container = vm.stack[n - 2];
  const Value& key = vm.stack[n - 1];
  if (!key.is(ValueKind::Int)) return false;
  const ItemsPtr items = sequence_items(vm, container);
  uint64_t at = 0;
  if (items == nullptr || !index_within(key.as_int(), items->size(), at)) return false;
  const Value item = vm.copy((*items)[at]);
  const HeapId id = container.as_ref();
  container = item;
  vm.stack.pop_back();
  vm.heap().dec_ref(id);
  return true;
}

// The close of list_item_replaced where the item replaced was a
// reference: it is released before the list's reference, as the
// instructions release them.
[[gnu::noinline]] inline bool release_item_then_list(Heap& heap, HeapId item, HeapId list) {
  heap.dec_ref(item);
  heap.dec_ref(list);
  return true;
}

// o[i] = v of a list by an int within its length, the three values at
// `list`, `key` and `value` of the stack's top three: the item is replaced
// in place, the three leave the stack and the offset moves `skip` bytes on
// past instructions run with it. False leaves everything else to the
// instruction, the stack as it was. Only the list's own release is inline:
// no value lives across a call, so the common path saves no register.
[[gnu::always_inline]] inline bool list_item_replaced(Vm& vm, size_t list, size_t key, size_t value, size_t skip = 0) {
  const size_t n = vm.stack.size();
  if (n < 3) [[unlikely]]
    return false;
  const Value* top = vm.stack.data() + (n - 3);
  const Value& container = top[list];
  const Value& index = top[key];
  if (!container.is(ValueKind::Ref) || !index.is(ValueKind::Int)) return false;
  Heap& heap = vm.heap();
  const HeapId id = container.as_ref();
  List* l = heap.get(id).get<List>();
  uint64_t at = 0;
  if (l == nullptr || !index_within(index.as_int(), l->items.size(), at)) return false;
  const Value v = top[value];
  vm.stack.truncate(n - 3);
  vm.frame.ip += skip;
  if (v.is(ValueKind::Ref)) l->has_refs = true;
  Value& slot = l->items[at];
  const Value old = slot;
  slot = v;
  if (old.is(ValueKind::Ref)) return release_item_then_list(heap, old.as_ref(), id);
  heap.dec_ref(id);
  return true;
}

// StoreSubscr: value, list, key.
[[gnu::always_inline]] inline bool list_store_item(Vm& vm) { return list_item_replaced(vm, 1, 2, 0); }

// a, b, c = s of a list or tuple holding exactly as many items: the items
// are pushed in place, the first on top. False leaves every other value to
// the instruction, and so does a count whose general walk would read the
// clock (its 64th step) or a stack that would need more room (a charge).
inline bool unpack_sequence(Vm& vm) {
  if (vm.frame.ip >= vm.frame.bytecode_len || vm.stack.empty()) [[unlikely]]
    return false;
  const uint8_t count = vm.frame.bytecode[vm.frame.ip];
  const Value v = vm.stack.back();
  const ItemsPtr items = sequence_items(vm, v);
  if (items == nullptr || items->size() != count || count >= 63) return false;
  if (vm.stack.capacity() - vm.stack.size() + 1 < count) return false;
  ++vm.frame.ip;
  vm.stack.pop_back();
  for (size_t i = count; i > 0; --i) vm.stack.push_back_unchecked(vm.copy((*items)[i - 1]));
  vm.heap().dec_ref(v.as_ref());
  return true;
}

// The most items an unpack into locals takes at once: the values they
// replace are held in a small array until the stores are done.
inline constexpr size_t kUnpackMax = 8;

// a, b, c = s of a list or tuple `seq` holding exactly as many items, the
// UnpackSequence's operand at `operand`, its targets plain locals (a
// StoreLocal each, into a slot below `limit`): each item is stored in turn,
// the first target first, and the values they replace are released only
// once all are stored, so that a release which frees the container (a
// target that held it, or held what held it) cannot free an item still to
// be stored. Returns how many stores ran; none, when the clock is nearer
// than that (`budget`) or the count is past kUnpackMax, leaves everything
// to the instructions.
[[gnu::noinline]] inline size_t unpack_stored(Vm& vm, const Value& seq, size_t operand, size_t budget, size_t limit) {
  const uint8_t* code = vm.frame.bytecode;
  const size_t count = code[operand];
  if (count == 0 || count > budget || count > kUnpackMax || operand + 1 + 2 * count > vm.frame.bytecode_len) {
    return 0;
  }
  const uint8_t* stores = code + operand + 1;
  for (size_t k = 0; k < count; ++k) {
    if (stores[2 * k] != static_cast<uint8_t>(Opcode::StoreLocal) || vm.frame.stack_base + stores[2 * k + 1] >= limit) {
      return 0;
    }
  }
  const ItemsPtr items = sequence_items(vm, seq);
  if (items == nullptr || items->size() != count) return 0;
  Heap& heap = vm.heap();
  // The new references first, in a pass of their own: the stores after
  // them make no call.
  const Value* src = items->data();
  for (size_t k = 0; k < count; ++k) {
    if (src[k].is(ValueKind::Ref)) heap.inc_ref(src[k].as_ref());
  }
  Value* locals = vm.stack.data() + vm.frame.stack_base;
  HeapId replaced[kUnpackMax];
  size_t n = 0;
  for (size_t k = 0; k < count; ++k) {
    Value& slot = locals[stores[2 * k + 1]];
    if (slot.is(ValueKind::Ref)) replaced[n++] = slot.as_ref();
    slot = src[k];
  }
  vm.frame.ip = operand + 1 + 2 * count;
  for (size_t k = 0; k < n; ++k) heap.dec_ref(replaced[k]);
  return count;
}
// The first target tested before the call: a nested target declines at once.
[[gnu::always_inline]] inline size_t unpack_into_locals(Vm& vm, const Value& seq, size_t operand, size_t budget,
                                                        size_t limit) {
  if (operand + 1 >= vm.frame.bytecode_len ||
      vm.frame.bytecode[operand + 1] != static_cast<uint8_t>(Opcode::StoreLocal)) {
    return 0;
  }
  return unpack_stored(vm, seq, operand, budget, limit);
}

// The same of the sequence on top of the stack, after UnpackSequence was
// read: no target may be the container's own place, which leaves the
// stack last.
inline size_t unpack_to_locals(Vm& vm, size_t budget) {
  if (vm.frame.ip >= vm.frame.bytecode_len || vm.stack.empty()) [[unlikely]]
    return 0;
  const size_t below = vm.stack.size() - 1;
  const Value v = vm.stack[below];
  const size_t stored = unpack_into_locals(vm, v, vm.frame.ip, budget, below);
  if (stored == 0) return 0;
  vm.stack.pop_back();
  vm.heap().dec_ref(v.as_ref());
  return stored;
}

// A local's sequence unpacked by the UnpackSequence that follows its read,
// the local never copied to the stack (see unpack_into_locals). Returns how
// many instructions past the local's read ran, or none.
inline size_t local_unpack(Vm& vm, const Value& seq, size_t budget) {
  const size_t ip = vm.frame.ip;
  if (budget < 2 || ip + 1 >= vm.frame.bytecode_len) return 0;
  const size_t stored = unpack_into_locals(vm, seq, ip + 1, budget - 1, vm.stack.size());
  return stored == 0 ? 0 : stored + 1;
}

// The byte at `ahead` places past the next instruction's start is `op`.
inline bool next_is(const Vm& vm, size_t ahead, Opcode op) {
  return vm.frame.ip + ahead < vm.frame.bytecode_len &&
         vm.frame.bytecode[vm.frame.ip + ahead] == static_cast<uint8_t>(op);
}

// x[i] op= y opens with Dup2 and BinarySubscr; of a list or tuple by an int
// within its length the pair reads the item at once, the container and the
// index staying below it uncopied. False leaves both to their instructions:
// another pair, an index out of range, or a stack that Dup2 would have to
// grow (a charge).
inline bool dup2_item(Vm& vm) {
  if (!next_is(vm, 0, Opcode::BinarySubscr)) return false;
  const size_t n = vm.stack.size();
  if (n < 2 || vm.stack.capacity() - n < 2) return false;
  const Value& key = vm.stack[n - 1];
  if (!key.is(ValueKind::Int)) return false;
  const ItemsPtr items = sequence_items(vm, vm.stack[n - 2]);
  uint64_t at = 0;
  if (items == nullptr || !index_within(key.as_int(), items->size(), at)) return false;
  const Value item = vm.copy((*items)[at]);
  ++vm.frame.ip;
  vm.stack.push_back_unchecked(item);
  return true;
}

// x[i] op= y closes with Rot3 and StoreSubscr under the operator's result;
// of a list by an int within its length (checked again: the right operand
// may have changed the list) the three store the result at once, from the
// order list, key, result. False leaves them to their instructions. It
// runs after the operator's one-byte instruction, so the offset is within
// the code or at its end byte: the next byte is read untested, and the one
// after it only where the next is Rot3, no end byte.
inline bool store_inplace_item_after_rot3(Vm& vm) {
  if (vm.frame.bytecode[vm.frame.ip + 1] != static_cast<uint8_t>(Opcode::StoreSubscr)) return false;
  return list_item_replaced(vm, 0, 1, 2, 2);
}
inline bool store_inplace_item(Vm& vm) {
  if (vm.frame.bytecode[vm.frame.ip] != static_cast<uint8_t>(Opcode::Rot3)) return false;
  return store_inplace_item_after_rot3(vm);
}

// A local's read may take the instructions after it where they are a key's
// push (LoadSmallInt or a local's read, whose opcodes run in a row) and a
// subscript (BinarySubscr, or Dup2 opening `o[k] op= y`), or an unpack.
// The pattern is decoded here, where the loop tests it, so that every other
// read is pushed without a call; local_item_read relies on it.
static_assert(static_cast<uint8_t>(Opcode::LoadLocal0) == static_cast<uint8_t>(Opcode::LoadSmallInt) + 1 &&
              static_cast<uint8_t>(Opcode::LoadLocal3) == static_cast<uint8_t>(Opcode::LoadSmallInt) + 4 &&
              static_cast<uint8_t>(Opcode::LoadLocal) == static_cast<uint8_t>(Opcode::LoadSmallInt) + 5);
// The length of a key's push, `d` its opcode past LoadSmallInt (at most 5):
// LoadSmallInt and LoadLocal carry an operand byte.
[[gnu::always_inline]] inline size_t key_push_length(unsigned d) { return 1 + ((0x21u >> d) & 1u); }
[[gnu::always_inline]] inline unsigned key_push_offset(uint8_t b) {
  return static_cast<uint8_t>(b - static_cast<uint8_t>(Opcode::LoadSmallInt));
}
// The offset is within the code or at its end byte, which is no opcode:
// its byte is read untested, and a key's push there is within the code.
[[gnu::always_inline]] inline bool next_takes_local(const Vm& vm) {
  const size_t ip = vm.frame.ip;
  const uint8_t* code = vm.frame.bytecode;
  const uint8_t b = code[ip];
  const unsigned d = key_push_offset(b);
  if (d > 5) return b == static_cast<uint8_t>(Opcode::UnpackSequence);
  const uint8_t next = code[ip + key_push_length(d)];
  return next == static_cast<uint8_t>(Opcode::BinarySubscr) || next == static_cast<uint8_t>(Opcode::Dup2) ||
         next == static_cast<uint8_t>(Opcode::StoreSubscr);
}

// The operator instruction `op`, where it is +, - or * of the two numbers
// on top of the stack, settled in place (see number_arith).
[[gnu::always_inline]] inline bool number_item_arith(Vm& vm, uint8_t op) {
  switch (static_cast<Opcode>(op)) {
    case Opcode::BinaryMul: return number_arith<BinaryOp::Mul>(vm);
    case Opcode::BinaryAdd: return number_arith<BinaryOp::Add>(vm);
    case Opcode::BinarySub: return number_arith<BinaryOp::Sub>(vm);
    default: return false;
  }
}

// The key pushed by the instruction at `pos` (its opcode `d` past
// LoadSmallInt): LoadSmallInt's operand, or the value of a local read (an
// unbound local is its instruction's to report: it is no int and no key a
// lookup decides). False for a local out of the frame.
[[gnu::always_inline]] inline bool pushed_key(const Vm& vm, const uint8_t* code, size_t pos, unsigned d, Value& key) {
  if (d == 0) {
    key = Value::integer(static_cast<int8_t>(code[pos + 1]));
    return true;
  }
  const size_t s = vm.frame.stack_base + (d == 5 ? code[pos + 1] : d - 1);
  if (s >= vm.stack.size()) return false;
  key = vm.stack[s];
  return true;
}

// The rarer ends of local_item_read, called with what it decoded, so that
// the item read keeps few values and no frame of its own. The local's own
// reference pushed, none of the instructions after it run:
[[gnu::noinline]] inline size_t local_pushed(Vm& vm, const Value& v) {
  vm.push(clone_ref(v, vm.heap()));
  return 0;
}
// Every container but a list or tuple by an int: a dict's item by a key
// its lookup decides with nothing run, or else the local pushed.
size_t keyed_read_rest(Vm& vm, const Value& container, size_t budget);
// o[k] = v (StoreSubscr after the key's push), v on top of the stack: a
// list's item by an int within its length replaced, or a dict's key its
// lookup decides stored where a new entry needs no room charged; else the
// local pushed.
size_t keyed_store(Vm& vm, const Value& container, size_t budget);
// The opening of `o[k] op= y` (Dup2, BinarySubscr), of the item `item` of
// `container` by `key`: the container, the key and the item pushed at once.
[[gnu::noinline]] inline size_t item_dup2(Vm& vm, const Value& container, const Value& item, int64_t key, size_t after,
                                          size_t budget) {
  // Dup2 at `after` is no end byte: the byte after it is within the code
  // or the end byte.
  if (budget < 3 || vm.stack.capacity() - vm.stack.size() < 3 ||
      vm.frame.bytecode[after + 1] != static_cast<uint8_t>(Opcode::BinarySubscr)) {
    return local_pushed(vm, container);
  }
  const Value three[3] = {container, Value::integer(key), item};
  vm.stack.append_unchecked(three, 3);
  vm.frame.ip = after + 2;
  vm.heap().inc_ref(container.as_ref());
  if (item.is(ValueKind::Ref)) vm.heap().inc_ref(item.as_ref());
  return 3;
}
// The opening of `o[k] op= y` of the list or tuple whose items `items`
// the local `container` holds (`list`, the list, else null), by the int
// `key`: of a number item in a list, the whole statement where
// item_updated takes it, else item_dup2; the local pushed where the key is
// out of range. Its own call, so that the item read keeps nothing across
// one.
[[gnu::noinline]] size_t keyed_dup2(Vm& vm, const Value& container, std::span<const Value> items, List* list,
                                    int64_t key, size_t budget);
// `d[k] op= y` whole, of the number `value` a dict holds under the key
// pushed before Dup2 at `after`, as keyed_dup2 settles a list's number
// item: the value replaced in its entry, which the statement's store
// would find again with nothing run between. Returns how many
// instructions past the local's read ran; none changes nothing.
size_t value_updated(Vm& vm, Value& value, size_t after, size_t budget);
// A number item `item` of the local `container`'s list or tuple (`o[k]`,
// the key's push and BinarySubscr before `then`) whose next instruction
// reads another number, a local's, a small int or a local sequence's
// item, which the +, -, * or / after it meets (`a[0] - b[0]`): the result
// is pushed, or stored by the StoreLocal after it into a local that holds
// no reference, at once. Else, and where the clock is nearer (`budget`),
// the item alone is pushed; where the stack would have to grow for it, the
// local. Returns how many instructions past the local's read ran.
[[gnu::noinline]] size_t item_met(Vm& vm, const Value& container, const Value& item, size_t then, size_t budget);
// The int key pushed by the instruction at `pos` (its opcode `d` past
// LoadSmallInt): LoadSmallInt's operand, or an int in the local read. False
// for any other value (an unbound local is its instruction's to report) or
// a local out of the frame.
[[gnu::always_inline]] inline bool pushed_int(const Vm& vm, const uint8_t* code, size_t pos, unsigned d, int64_t& key) {
  if (d == 0) {
    key = static_cast<int8_t>(code[pos + 1]);
    return true;
  }
  const size_t s = vm.frame.stack_base + (d == 5 ? code[pos + 1] : d - 1);
  if (s >= vm.stack.size() || !vm.stack[s].is(ValueKind::Int)) return false;
  key = vm.stack[s].as_int();
  return true;
}
// A list or tuple item `item` followed by a key's push or an unpack:
// `a, b = o[k]` stores its items into locals, `o[i][j]` reads the inner
// item at once where the row is a list or tuple and the second key an int
// within it, the row never pushed; else the item is pushed. None, where the
// stack would have to grow for it, pushes nothing.
[[gnu::noinline]] inline size_t item_read_on(Vm& vm, const Value& item, size_t after, size_t budget) {
  const uint8_t* code = vm.frame.bytecode;
  const size_t then = after + 1;
  const unsigned d = key_push_offset(code[then]);
  if (d > 5) {
    if (const size_t stored = unpack_into_locals(vm, item, after + 2, budget < 3 ? 0 : budget - 3, vm.stack.size())) {
      return stored + 3;
    }
  }
  if (vm.stack.size() == vm.stack.capacity()) return 0;
  if (d > 5) {
    vm.stack.push_back_unchecked(vm.copy(item));
    vm.frame.ip = then;
    return 2;
  }
  const size_t inner_at = then + key_push_length(d);
  int64_t key = 0;
  ItemsPtr inner = nullptr;
  uint64_t at = 0;
  if (budget >= 4 && inner_at < vm.frame.bytecode_len && code[inner_at] == static_cast<uint8_t>(Opcode::BinarySubscr) &&
      pushed_int(vm, code, then, d, key) && (inner = sequence_items(vm, item)) != nullptr &&
      index_within(key, inner->size(), at)) {
    vm.stack.push_back_unchecked(vm.copy((*inner)[at]));
    vm.frame.ip = inner_at + 1;
    return 4;
  }
  vm.stack.push_back_unchecked(vm.copy(item));
  vm.frame.ip = then;
  return 2;
}

// The instructions after a local's read that next_takes_local let through
// (a key's push, then BinarySubscr, Dup2 or StoreSubscr), of a local
// holding a list or tuple and an int key: the item of `o[k]` is pushed at
// once (no reference to the container is taken), or unpacked into locals by
// the UnpackSequence after it, or read by a second key and BinarySubscr
// after it (`o[i][j]`), or met by the +, - or * after it, or a number item
// met by the number read after it (item_met); the opening of `o[k] op= y`
// (Dup2, BinarySubscr) runs the whole statement where it reads numbers
// only, else pushes the container, the key and the item at once
// (keyed_dup2). A dict is read by keyed_read_rest, and a store is
// keyed_store's. Returns how many instructions past the local's read ran;
// none, when the clock is nearer than that (`budget`), when the key is out
// of range or not an int, or when the stack would have to grow (a charge),
// leaves them to their instructions, the local pushed.
inline size_t local_item_read(Vm& vm, const Value& container, size_t budget) {
  const uint8_t* code = vm.frame.bytecode;
  const size_t ip = vm.frame.ip;
  const unsigned d = key_push_offset(code[ip]);
  const size_t after = ip + key_push_length(d);
  if (code[after] == static_cast<uint8_t>(Opcode::StoreSubscr)) return keyed_store(vm, container, budget);
  int64_t key = 0;
  if (!pushed_int(vm, code, ip, d, key)) return keyed_read_rest(vm, container, budget);
  // The local holds a heap value (the loop's test).
  HeapObject& o = vm.heap().get(container.as_ref());
  ItemsPtr items = nullptr;
  const bool dup2 = code[after] == static_cast<uint8_t>(Opcode::Dup2);
  if (List* l = o.get<List>()) {
    if (dup2) return keyed_dup2(vm, container, l->items, l, key, budget);
    items = &l->items;
  } else if (const Tuple* t = o.get<Tuple>()) {
    if (dup2) return keyed_dup2(vm, container, t->items, nullptr, key, budget);
    items = &t->items;
  } else {
    return keyed_read_rest(vm, container, budget);
  }
  uint64_t at = 0;
  if (budget < 2 || !index_within(key, items->size(), at)) return local_pushed(vm, container);
  const Value& item = (*items)[at];
  // BinarySubscr at `after` is no end byte: the byte after it is within
  // the code or the end byte, which is no key's push, unpack or operator.
  const size_t then = after + 1;
  const uint8_t op = code[then];
  if (item.is(ValueKind::Ref) && (key_push_offset(op) <= 5 || op == static_cast<uint8_t>(Opcode::UnpackSequence))) {
    if (const size_t ran = item_read_on(vm, item, after, budget)) return ran;
    return local_pushed(vm, container);
  }
  if (key_push_offset(op) <= 5 && !item.is(ValueKind::Ref)) return item_met(vm, container, item, then, budget);
  if (vm.stack.size() == vm.stack.capacity()) return local_pushed(vm, container);
  if (item.is(ValueKind::Ref)) {
    // Pushed first, its reference taken last: no value lives across a call.
    const Value v = item;
    vm.stack.push_back_unchecked(v);
    vm.frame.ip = then;
    vm.heap().inc_ref(v.as_ref());
    return 2;
  }
  vm.stack.push_back_unchecked(item);
  vm.frame.ip = then;
  // A number item meets the +, - or * after it at once (`a * v[j]`), the
  // operator counted for the clock; any other pair is left to its
  // instruction.
  static_assert(static_cast<uint8_t>(Opcode::BinarySub) == static_cast<uint8_t>(Opcode::BinaryAdd) + 1 &&
                static_cast<uint8_t>(Opcode::BinaryMul) == static_cast<uint8_t>(Opcode::BinaryAdd) + 2);
  if (static_cast<uint8_t>(op - static_cast<uint8_t>(Opcode::BinaryAdd)) <= 2 && budget >= 3 &&
      number_item_arith(vm, op)) {
    vm.frame.ip = then + 1;
    return 3;
  }
  return 2;
}

}  // namespace jeq::interp::hot
