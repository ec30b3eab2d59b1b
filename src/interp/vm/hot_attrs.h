// The attribute instructions every loop runs, answered by their cache
// entries, and their pairs with a local's read, Dup and Rot2 (see hot_ops.h).
#pragma once

#include "interp/vm/attr_lookup.h"
#include "interp/vm/hot_ops.h"

namespace jeq::interp::hot {

// Rare paths, out of line.
// The general attribute instructions, which also fill the instruction's
// cache entry; `site` is the instruction's address.
Step load_attr_slow(Vm& vm, const uint8_t* site, uint16_t name);
Step store_attr_slow(Vm& vm, const uint8_t* site, uint16_t name);

// The rarer answer of a read's cache entry, out of line: the class
// namespace's value under an entry of the class, which a plain value
// leaves kept in the entry until a class namespace is written.
const Value* cached_class_read(Vm& vm, AttrSite& s, const Instance& inst, uint16_t name);

// The cache entry of the attribute instruction at `site` where it names
// the layout of the instance `id` (set in `inst`, its slot in `slot`) and
// the name, else null. The slot lets the caller take or drop a reference
// to the instance without checking its id again.
[[gnu::always_inline]] inline AttrSite* cached_entry(Vm& vm, const uint8_t* site, uint16_t name, HeapId id,
                                                     Instance*& inst, HeapSlot*& slot) {
  AttrSite* s = vm.attr_cache.find(site);
  if (s == nullptr) [[unlikely]]
    return nullptr;
  // The kind tested on its own, the payload's address is known not null;
  // a free slot has no kind, and so is refused by the same test.
  slot = &vm.heap().slot_in_table(id);
  HeapObject& object = slot->payload;
  if (object.kind() != HeapKind::Instance) [[unlikely]]
    return nullptr;
  inst = object.get<Instance>();
  if (inst->layout != s->layout || s->name != name) [[unlikely]]
    return nullptr;
  return s;
}

// What o.name answers for the heap value `id` by the cache entry of the
// LoadAttr at `site` (borrowed), or null where the entry does not answer.
// Every entry an instance can match names its layout and the name: those
// two are tested first, for the instance's own attribute, the common case.
// A function of the class binds anew on every read, and a heap value of the
// class may be one: those take the general path.
[[gnu::always_inline]] inline const Value* cached_read(Vm& vm, const uint8_t* site, uint16_t name, HeapId id,
                                                       HeapSlot*& slot) {
  Instance* inst = nullptr;
  AttrSite* s = cached_entry(vm, site, name, id, inst, slot);
  if (s == nullptr) [[unlikely]]
    return nullptr;
  if (s->kind == AttrSite::Kind::Own) [[likely]]
    return &inst->values()[s->index];
  return cached_class_read(vm, *s, *inst, name);
}

// The place o.name = v writes for the instance `inst` (the heap value `id`)
// by the store entry `s` of its layout and the name (cached_entry): an
// attribute the instance already has, or the name added to an instance of
// the layout the entry saw gain it (the instance grown, its new place
// empty). The entry's own class took the store when it was filled (see
// attr_cache.h); another class is asked. Null where the entry does not
// answer: a frozen dataclass's instance, and room the memory limit
// refuses, take the general path, which raises. All but the own attribute
// of an instance of the entry's class is out of line.
Value* entry_other_place(Vm& vm, const AttrSite& s, Instance& inst, HeapId id);
[[gnu::always_inline]] inline Value* entry_place(Vm& vm, const AttrSite& s, Instance& inst, HeapId id) {
  if (s.kind == AttrSite::Kind::Own && inst.class_id == s.class_id) [[likely]]
    return &inst.values()[s.index];
  return entry_other_place(vm, s, inst, id);
}
// The same for the StoreAttr at `site`, its entry looked up.
[[gnu::always_inline]] inline Value* cached_place(Vm& vm, const uint8_t* site, uint16_t name, HeapId id) {
  Instance* inst = nullptr;
  HeapSlot* slot = nullptr;
  AttrSite* s = cached_entry(vm, site, name, id, inst, slot);
  return s != nullptr ? entry_place(vm, *s, *inst, id) : nullptr;
}

// o.name of an instance, answered by the instruction's cache entry.
inline Step load_attr(Vm& vm) {
  const uint8_t* site = vm.frame.bytecode + vm.instruction_ip;
  const uint16_t name = vm.read_u16();
  if (!vm.stack.empty() && vm.stack.back().is(ValueKind::Ref)) {
    const HeapId id = vm.stack.back().as_ref();
    HeapSlot* slot = nullptr;
    if (const Value* v = cached_read(vm, site, name, id, slot)) {
      const Value got = *v;
      if (got.is(ValueKind::Ref)) vm.heap().inc_ref(got.as_ref());
      vm.stack.back() = got;
      // The instance loses the stack's reference; its attribute's own
      // reference keeps what was read alive.
      vm.heap().release_in(id, *slot);
      return Step::Continue;
    }
  }
  return load_attr_slow(vm, site, name);
}

// Releases the value an attribute's place held and answers true; out of
// line, the callers' last step, so that a store replacing a value that
// holds no reference keeps nothing across a call.
[[gnu::noinline]] bool release_replaced(Heap& heap, Value old);

// Stores the value on top of the stack at an attribute's place, popped; the
// value the place held is released. True.
[[gnu::always_inline]] inline bool store_top_at(Vm& vm, Value* place) {
  const Value value = vm.stack.back();
  vm.stack.pop_back();
  const Value old = *place;
  *place = value;
  if (old.is(ValueKind::Ref)) [[unlikely]]
    return release_replaced(vm.heap(), old);
  return true;
}

// The same, then the reference to the attribute's instance `id`.
[[gnu::noinline]] bool release_replaced_then(Heap& heap, Value old, HeapId id);

// Stores the value on top of the stack at the place of an attribute of
// the instance `id` beneath it, both popped; the value the place held and
// the reference to the instance are released, in that order. True.
[[gnu::always_inline]] inline bool store_rot2_at(Vm& vm, Value* place, HeapId id) {
  const size_t n = vm.stack.size();
  const Value value = vm.stack[n - 1];
  vm.stack.truncate(n - 2);
  const Value old = *place;
  *place = value;
  if (old.is(ValueKind::Ref)) [[unlikely]]
    return release_replaced_then(vm.heap(), old, id);
  vm.heap().dec_ref(id);
  return true;
}

// o.name = v by the instruction's cache entry (see cached_place).
inline Step store_attr(Vm& vm) {
  const uint8_t* site = vm.frame.bytecode + vm.instruction_ip;
  const uint16_t name = vm.read_u16();
  const size_t n = vm.stack.size();
  if (n >= 2 && vm.stack[n - 1].is(ValueKind::Ref)) {
    const HeapId id = vm.stack[n - 1].as_ref();
    if (Value* place = cached_place(vm, site, name, id)) {
      vm.stack.pop_back();
      store_top_at(vm, place);
      vm.heap().dec_ref(id);
      return Step::Continue;
    }
  }
  return store_attr_slow(vm, site, name);
}

// The name operand of the attribute instruction at `site`, which the
// caller found whole within the code.
[[gnu::always_inline]] inline uint16_t site_name(const uint8_t* site) {
  return static_cast<uint16_t>(site[1] | (site[2] << 8));
}

// A read of a local holding the heap value `id` for the attribute
// instruction after it (self.x, self.x = v), whose opcode is at the ip,
// its operand whole (see Bytecode):
// where that instruction's cache entry answers for the local's instance,
// the pair runs as one and the instance is never copied to the stack.
// False leaves both to their instructions, the next one unread. The read
// and the store are apart, each with only its own values to keep, and
// their rarer entries are out of line.
//
// A class namespace's value for local_load_attr.
[[gnu::noinline]] bool local_load_class_attr(Vm& vm, AttrSite& s, const Instance& inst, uint16_t name);
// Where the stack has no room for the attribute, false: the instructions
// grow it.
inline bool local_load_attr(Vm& vm, HeapId id) {
  const size_t ip = vm.frame.ip;
  if (vm.stack.size() == vm.stack.capacity()) [[unlikely]]
    return false;
  const uint8_t* site = vm.frame.bytecode + ip;
  const uint16_t name = site_name(site);
  Instance* inst = nullptr;
  HeapSlot* slot = nullptr;
  AttrSite* s = cached_entry(vm, site, name, id, inst, slot);
  if (s == nullptr) [[unlikely]]
    return false;
  if (s->kind != AttrSite::Kind::Own) [[unlikely]]
    return local_load_class_attr(vm, *s, *inst, name);
  const Value& v = inst->values()[s->index];
  vm.frame.ip = ip + 3;
  if (v.is(ValueKind::Ref)) vm.heap().inc_ref(v.as_ref());
  vm.stack.push_back_unchecked(v);
  return true;
}
// The store of local_store_attr through any other entry than the own
// attribute of an instance of the entry's class: the entry and instance
// cached_entry found.
[[gnu::noinline]] bool local_store_attr_other(Vm& vm, const AttrSite& s, Instance& inst, HeapId id);
inline bool local_store_attr(Vm& vm, HeapId id) {
  const size_t ip = vm.frame.ip;
  if (vm.stack.empty()) [[unlikely]]
    return false;
  const uint8_t* site = vm.frame.bytecode + ip;
  const uint16_t name = site_name(site);
  Instance* inst = nullptr;
  HeapSlot* slot = nullptr;
  AttrSite* s = cached_entry(vm, site, name, id, inst, slot);
  if (s == nullptr) [[unlikely]]
    return false;
  if (s->kind != AttrSite::Kind::Own || inst->class_id != s->class_id) [[unlikely]]
    return local_store_attr_other(vm, *s, *inst, id);
  vm.frame.ip = ip + 3;
  return store_top_at(vm, &inst->values()[s->index]);
}

// o.name op= v opens with Dup and LoadAttr: where the read's cache entry
// answers, the pair pushes the attribute at once, the instance staying
// beneath it uncopied. False leaves both to their instructions.
inline bool dup_attr(Vm& vm) {
  const size_t ip = vm.frame.ip;
  // The offset is within the code or at its end, whose end byte is no
  // opcode: the byte is read untested.
  if (vm.stack.empty() || !vm.stack.back().is(ValueKind::Ref) ||
      vm.frame.bytecode[ip] != static_cast<uint8_t>(Opcode::LoadAttr)) {
    return false;
  }
  return local_load_attr(vm, vm.stack.back().as_ref());
}

// self.x += k and self.x -= k whole, where the attribute and k are ints
// and the sum fits: the six instructions after the local's read (Dup,
// LoadAttr, k's push by LoadSmallInt or a local's read, the operator, Rot2
// and StoreAttr of the same name) leave the stack as they found it and
// change the attribute alone, so the sum is stored at its place at once.
// The store takes its own entry, as rot2_store_attr does: only the own
// attribute of an instance of the entry's class, which took the store when
// the entry was filled. `ip` is the Dup's offset, the LoadAttr whole within
// the code; `value` is the attribute the read's entry found. False, nothing
// done, for any other statement.
[[gnu::always_inline]] inline bool local_attr_update(Vm& vm, Instance& inst, size_t ip, uint16_t name, Value value) {
  const uint8_t* code = vm.frame.bytecode;
  const size_t len = vm.frame.bytecode_len;
  // The operand's push follows the LoadAttr, whose end is within the code:
  // its opcode is within it or is the end byte, no opcode.
  size_t at = ip + 4;
  const uint8_t push = code[at];
  Value operand;
  if (push == static_cast<uint8_t>(Opcode::LoadSmallInt)) {
    if (at + 2 > len) return false;
    operand = Value::integer(static_cast<int8_t>(code[at + 1]));
    at += 2;
  } else {
    size_t local = 0;
    if (push >= static_cast<uint8_t>(Opcode::LoadLocal0) && push <= static_cast<uint8_t>(Opcode::LoadLocal3)) {
      local = push - static_cast<uint8_t>(Opcode::LoadLocal0);
      at += 1;
    } else if (push == static_cast<uint8_t>(Opcode::LoadLocal) && at + 2 <= len) {
      local = code[at + 1];
      at += 2;
    } else {
      return false;
    }
    const size_t where = vm.frame.stack_base + local;
    if (where >= vm.stack.size()) return false;
    operand = vm.stack[where];
    if (!operand.is(ValueKind::Int)) return false;
  }
  // The operator, Rot2 and the StoreAttr of the same name.
  if (at + 5 > len || code[at + 1] != static_cast<uint8_t>(Opcode::Rot2) ||
      code[at + 2] != static_cast<uint8_t>(Opcode::StoreAttr) || site_name(code + at + 2) != name) {
    return false;
  }
  Value sum;
  const uint8_t op = code[at];
  if (op == static_cast<uint8_t>(Opcode::InplaceAdd)) {
    if (!int_pair_arith<BinaryOp::Add>(value.as_int(), operand.as_int(), sum)) return false;
  } else if (op == static_cast<uint8_t>(Opcode::InplaceSub)) {
    if (!int_pair_arith<BinaryOp::Sub>(value.as_int(), operand.as_int(), sum)) return false;
  } else {
    return false;
  }
  const AttrSite* store = vm.attr_cache.find(code + at + 2);
  if (store == nullptr || store->layout != inst.layout || store->name != name || store->kind != AttrSite::Kind::Own ||
      store->class_id != inst.class_id) {
    return false;
  }
  // The place held an int (the read's entry names the same layout and
  // name): nothing is released.
  inst.values()[store->index] = sum;
  vm.frame.ip = at + 5;
  return true;
}

// self.x op= v opens with a local's read, Dup and LoadAttr (the Dup's
// opcode at the ip): where the read's cache entry answers with the own
// attribute of the local's instance `id`, the three push the instance and
// the attribute at once, or the whole statement runs (local_attr_update)
// where `budget`, what the clock leaves, allows its six. Returns how many
// instructions past the local's read ran: none leaves them to their
// instructions, the Dup unread, also where the stack has no room for two.
inline size_t local_dup_attr(Vm& vm, HeapId id, int budget) {
  const size_t ip = vm.frame.ip;
  // The Dup is no end byte, so the byte after it is within the code or is
  // its end byte.
  if (ip + 4 > vm.frame.bytecode_len || vm.frame.bytecode[ip + 1] != static_cast<uint8_t>(Opcode::LoadAttr) ||
      vm.stack.capacity() - vm.stack.size() < 2) [[unlikely]] {
    return 0;
  }
  const uint8_t* site = vm.frame.bytecode + ip + 1;
  const uint16_t name = site_name(site);
  Instance* inst = nullptr;
  HeapSlot* slot = nullptr;
  AttrSite* s = cached_entry(vm, site, name, id, inst, slot);
  if (s == nullptr || s->kind != AttrSite::Kind::Own) [[unlikely]]
    return 0;
  const Value v = inst->values()[s->index];
  if (v.is(ValueKind::Int) && budget >= 6 && local_attr_update(vm, *inst, ip, name, v)) return 6;
  // The room is taken before any count changes, so that its test, made
  // above, is not made again after stores the compiler cannot tell apart
  // from the stack's size.
  Value* top = vm.stack.extend_reserved(2);
  vm.frame.ip = ip + 4;
  top[0] = Value::ref(id);
  top[1] = v;
  slot->add_ref();
  if (v.is(ValueKind::Ref)) vm.heap().inc_ref(v.as_ref());
  return 2;
}

// The rarer entries of rot2_store_attr, out of line (see local_store_attr).
[[gnu::noinline]] bool rot2_store_attr_other(Vm& vm, const AttrSite& s, Instance& inst, HeapId id);
// ... and closes with Rot2 and StoreAttr under the operator's result: where
// the store's cache entry answers, the pair stores it at once. False
// leaves both to their instructions.
inline bool rot2_store_attr(Vm& vm) {
  const size_t n = vm.stack.size();
  const size_t ip = vm.frame.ip;
  if (n < 2 || !vm.stack[n - 2].is(ValueKind::Ref) || ip + 3 > vm.frame.bytecode_len ||
      vm.frame.bytecode[ip] != static_cast<uint8_t>(Opcode::StoreAttr)) {
    return false;
  }
  const uint8_t* site = vm.frame.bytecode + ip;
  const uint16_t name = site_name(site);
  const HeapId id = vm.stack[n - 2].as_ref();
  Instance* inst = nullptr;
  HeapSlot* slot = nullptr;
  AttrSite* s = cached_entry(vm, site, name, id, inst, slot);
  if (s == nullptr) [[unlikely]]
    return false;
  if (s->kind != AttrSite::Kind::Own || inst->class_id != s->class_id) [[unlikely]]
    return rot2_store_attr_other(vm, *s, *inst, id);
  vm.frame.ip = ip + 3;
  // The attribute's old value holds no reference, or its release is out of
  // line and drops the instance's there: here nothing was freed, and the
  // instance's slot is as cached_entry found it.
  const Value value = vm.stack[n - 1];
  Value* place = &inst->values()[s->index];
  const Value old = *place;
  vm.stack.truncate(n - 2);
  *place = value;
  if (old.is(ValueKind::Ref)) [[unlikely]]
    return release_replaced_then(vm.heap(), old, id);
  vm.heap().release_in(id, *slot);
  return true;
}

}  // namespace jeq::interp::hot
