// The handlers of the instructions every loop runs: the topic files put
// them in the table, and the dispatch loop calls them directly so that the
// compiler inlines them there. Their rare paths stay out of line.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>

#include "interp/ops/iterator_walk.h"
#include "interp/ops/number_pairs.h"
#include "interp/ops/numeric.h"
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
// A loop's step: how many instructions after its own it ran (an unpack of
// its item), for the clock, or kLoopStopped. One byte, so that the common
// answer, 0, costs the loop the test a Step would.
using LoopStep = uint8_t;
inline constexpr LoopStep kLoopStopped = 0xFF;
inline LoopStep loop_step(Step s) { return s == Step::Stop ? kLoopStopped : 0; }
// The loop steps that for_iter does not take, and every step that asks an
// iterator's kind; `countdown` as for_iter's.
LoopStep for_iter_slow(Vm& vm, int16_t offset, int countdown);
// The steps of sets and dicts, whose containers may have changed size, and
// then for_iter_slow's; `o` is the iterator on top of the stack.
LoopStep for_iter_more(Vm& vm, HeapObject& o, int16_t offset, int countdown);
// The truth of a list, tuple, dict or set by its length; false for every
// other kind, whose truth may run code.
bool container_truth(Vm& vm, HeapId id, bool& truth);
Step list_append_slow(Vm& vm, uint8_t depth, Value v);
Step load_global_slow(Vm& vm, uint16_t slot);
Step load_global_callable_slow(Vm& vm, uint16_t slot, uint16_t name);
// Every call but the direct entry of a simple function, and the direct
// entry itself once the callee is known.
Step call_function_slow(Vm& vm, uint8_t n);
Step enter_simple(Vm& vm, FunctionId id, const CompiledFunction& f, size_t base, size_t n, bool over_callee);
// The returns of the root frame, of __init__ and of nested runs.
Step return_value_slow(Vm& vm, Value v);
// A slice built for the subscript that follows at once, of a kind that
// slices by its bounds: the pair runs as one, the slice never made, and the
// step it ended with is returned; none leaves both to their instructions.
std::optional<Step> slice_subscript(Vm& vm);

inline Value& local_slot(Vm& vm, size_t slot) {
  const size_t at = vm.frame.stack_base + slot;
  if (at >= vm.stack.size()) [[unlikely]]
    local_slot_out_of_range(slot);
  return vm.stack[at];
}

// Forced inline: the loop outgrew the compiler's own budget for it.
[[gnu::always_inline]] inline Step load_local(Vm& vm, size_t slot) {
  const Value& v = local_slot(vm, slot);
  if (v.is(ValueKind::Undefined)) [[unlikely]]
    return unbound_local(vm, slot);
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

// Forced inline, as load_local: out of line, a call per global read costs
// about 5% of a loop calling a global function.
[[gnu::always_inline]] inline Step load_global(Vm& vm) {
  const uint16_t slot = vm.read_u16();
  if (slot < vm.globals.size() && !vm.globals[slot].is(ValueKind::Undefined)) [[likely]] {
    vm.push(vm.copy(vm.globals[slot]));
    return Step::Continue;
  }
  return load_global_slow(vm, slot);
}

[[gnu::always_inline]] inline Step load_global_callable(Vm& vm) {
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
  if (!vm.frames.empty() && !vm.frame.init_check && !vm.frame.marked_for_return) [[likely]] {
    vm.return_to_caller();
    return Step::Continue;
  }
  return return_value_slow(vm, vm.pop());
}

// Pushes a borrowed value as a new reference, its two words moved whole.
[[gnu::always_inline]] inline void push_copy(Vm& vm, const Value& v) {
  if (v.is(ValueKind::Ref)) vm.heap().inc_ref(v.as_ref());
  vm.push(v);
}

// The rarer answers of a read's cache entry, out of line: the class
// namespace's value under an entry of the class, and the place an entry
// that adds the name grows into.
const Value* cached_class_read(Vm& vm, const AttrSite& s, const Instance& inst, uint16_t name);
Value* cached_added_place(Vm& vm, const AttrSite& s, Instance& inst, HeapId id);

// The cache entry of the attribute instruction at `site` where it names
// the layout of the instance `id` (set in `inst`) and the name, else null.
[[gnu::always_inline]] inline const AttrSite* cached_entry(Vm& vm, const uint8_t* site, uint16_t name, HeapId id,
                                                           Instance*& inst) {
  const AttrSite* s = vm.attr_cache.find(site);
  if (s == nullptr) [[unlikely]]
    return nullptr;
  inst = vm.heap().get(id).get<Instance>();
  if (inst == nullptr || inst->layout != s->layout || s->name != name) [[unlikely]]
    return nullptr;
  return s;
}

// What o.name answers for the heap value `id` by the cache entry of the
// LoadAttr at `site` (borrowed), or null where the entry does not answer.
// Every entry an instance can match names its layout and the name: those
// two are tested first, for the instance's own attribute, the common case.
// A function of the class binds anew on every read, and a heap value of the
// class may be one: those take the general path.
[[gnu::always_inline]] inline const Value* cached_read(Vm& vm, const uint8_t* site, uint16_t name, HeapId id) {
  const AttrSite* s = vm.attr_cache.find(site);
  if (s == nullptr) [[unlikely]]
    return nullptr;
  const Instance* inst = vm.heap().get(id).get<Instance>();
  if (inst == nullptr || inst->layout != s->layout || s->name != name) [[unlikely]]
    return nullptr;
  if (s->kind == AttrSite::Kind::Own) [[likely]]
    return &inst->values()[s->index];
  return cached_class_read(vm, *s, *inst, name);
}

// Whether the instances of the class `cls` take stores (not a frozen
// dataclass's); out of line, for a store entry met by another class.
[[gnu::noinline]] bool class_takes_stores(const Heap& heap, HeapId cls);

// The place o.name = v writes for the heap value `id` by the cache entry of
// the StoreAttr at `site`: an attribute the instance already has, or the
// name added to an instance of the layout the entry saw gain it (the
// instance grown, its new place empty). The entry's own class took the
// store when it was filled (see attr_cache.h); another class is asked.
// Null where the entry does not answer: a frozen dataclass's instance,
// and room the memory limit refuses, take the general path, which raises.
[[gnu::always_inline]] inline Value* cached_place(Vm& vm, const uint8_t* site, uint16_t name, HeapId id) {
  const AttrSite* s = vm.attr_cache.find(site);
  if (s == nullptr) [[unlikely]]
    return nullptr;
  Heap& heap = vm.heap();
  Instance* inst = heap.get(id).get<Instance>();
  if (inst == nullptr || inst->layout != s->layout || s->name != name) [[unlikely]]
    return nullptr;
  if (inst->class_id != s->class_id && !class_takes_stores(heap, inst->class_id)) [[unlikely]]
    return nullptr;
  if (s->kind == AttrSite::Kind::Own) [[likely]]
    return &inst->values()[s->index];
  return cached_added_place(vm, *s, *inst, id);
}

// o.name of an instance, answered by the instruction's cache entry.
inline Step load_attr(Vm& vm) {
  const uint8_t* site = vm.frame.bytecode + vm.instruction_ip;
  const uint16_t name = vm.read_u16();
  if (!vm.stack.empty() && vm.stack.back().is(ValueKind::Ref)) {
    const HeapId id = vm.stack.back().as_ref();
    if (const Value* v = cached_read(vm, site, name, id)) {
      const Value got = *v;
      if (got.is(ValueKind::Ref)) vm.heap().inc_ref(got.as_ref());
      vm.stack.back() = got;
      vm.heap().dec_ref(id);
      return Step::Continue;
    }
  }
  return load_attr_slow(vm, site, name);
}

// Stores the value on top of the stack at an attribute's place, popped; the
// value the place held is released.
[[gnu::always_inline]] inline void store_top_at(Vm& vm, Value* place) {
  const Value value = vm.stack.back();
  vm.stack.pop_back();
  const Value old = *place;
  *place = value;
  vm.heap().release(old);
}

// Stores the value on top of the stack at the place of an attribute of
// the instance `id` beneath it, both popped; the value the place held and
// the reference to the instance are released.
[[gnu::always_inline]] inline void store_rot2_at(Vm& vm, Value* place, HeapId id) {
  const size_t n = vm.stack.size();
  const Value value = vm.stack[n - 1];
  vm.stack.truncate(n - 2);
  const Value old = *place;
  *place = value;
  vm.heap().release(old);
  vm.heap().dec_ref(id);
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

// A read of a local holding the heap value `id` for the attribute
// instruction after it (self.x, self.x = v), whose opcode is at the ip:
// where that instruction's cache entry answers for the local's instance,
// the pair runs as one and the instance is never copied to the stack.
// False leaves both to their instructions, the next one unread. The read
// and the store are apart, each with only its own values to keep, and
// their rarer entries are out of line.
//
// A class namespace's value for local_load_attr.
[[gnu::noinline]] bool local_load_class_attr(Vm& vm, const AttrSite& s, const Instance& inst, uint16_t name);
// Where the stack has no room for the attribute, false: the instructions
// grow it.
inline bool local_load_attr(Vm& vm, HeapId id) {
  const size_t ip = vm.frame.ip;
  if (ip + 3 > vm.frame.bytecode_len || vm.stack.size() == vm.stack.capacity()) [[unlikely]]
    return false;
  const uint8_t* site = vm.frame.bytecode + ip;
  const auto name = static_cast<uint16_t>(site[1] | (site[2] << 8));
  Instance* inst = nullptr;
  const AttrSite* s = cached_entry(vm, site, name, id, inst);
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
// attribute of an instance of the entry's class.
[[gnu::noinline]] bool local_store_attr_other(Vm& vm, const uint8_t* site, uint16_t name, HeapId id);
inline bool local_store_attr(Vm& vm, HeapId id) {
  const size_t ip = vm.frame.ip;
  if (ip + 3 > vm.frame.bytecode_len || vm.stack.empty()) [[unlikely]]
    return false;
  const uint8_t* site = vm.frame.bytecode + ip;
  const auto name = static_cast<uint16_t>(site[1] | (site[2] << 8));
  Instance* inst = nullptr;
  const AttrSite* s = cached_entry(vm, site, name, id, inst);
  if (s == nullptr) [[unlikely]]
    return false;
  if (s->kind != AttrSite::Kind::Own || inst->class_id != s->class_id) [[unlikely]]
    return local_store_attr_other(vm, site, name, id);
  vm.frame.ip = ip + 3;
  store_top_at(vm, &inst->values()[s->index]);
  return true;
}

// o.name op= v opens with Dup and LoadAttr: where the read's cache entry
// answers, the pair pushes the attribute at once, the instance staying
// beneath it uncopied. False leaves both to their instructions.
inline bool dup_attr(Vm& vm) {
  const size_t ip = vm.frame.ip;
  if (vm.stack.empty() || !vm.stack.back().is(ValueKind::Ref) || ip >= vm.frame.bytecode_len ||
      vm.frame.bytecode[ip] != static_cast<uint8_t>(Opcode::LoadAttr)) {
    return false;
  }
  return local_load_attr(vm, vm.stack.back().as_ref());
}

// The rarer entries of rot2_store_attr, out of line (see local_store_attr).
[[gnu::noinline]] bool rot2_store_attr_other(Vm& vm, const uint8_t* site, uint16_t name, HeapId id);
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
  const auto name = static_cast<uint16_t>(site[1] | (site[2] << 8));
  const HeapId id = vm.stack[n - 2].as_ref();
  Instance* inst = nullptr;
  const AttrSite* s = cached_entry(vm, site, name, id, inst);
  if (s == nullptr) [[unlikely]]
    return false;
  if (s->kind != AttrSite::Kind::Own || inst->class_id != s->class_id) [[unlikely]]
    return rot2_store_attr_other(vm, site, name, id);
  vm.frame.ip = ip + 3;
  store_rot2_at(vm, &inst->values()[s->index], id);
  return true;
}

inline Step load_small_int(Vm& vm) {
  vm.push(Value::integer(vm.read_i8()));
  return Step::Continue;
}

// A constant other than a big int (which becomes an int or a new object)
// pushed in place; false leaves it to the instruction, its operand unread.
[[gnu::always_inline]] inline bool load_const(Vm& vm) {
  const size_t ip = vm.frame.ip;
  if (ip + 2 > vm.frame.bytecode_len) [[unlikely]]
    return false;
  const size_t index = vm.frame.bytecode[ip] | (vm.frame.bytecode[ip + 1] << 8);
  const auto& pool = vm.frame.code->constants;
  if (index >= pool.size() || pool[index].is(ValueKind::InternLongInt)) [[unlikely]]
    return false;
  vm.frame.ip = ip + 2;
  vm.push(vm.copy(pool[index]));
  return true;
}

// (a, b, ...) where its block and slot are charged in turn (see
// build_tuple): the items go straight from the stack into the tuple's own
// block, leaving the stack only once the block exists, and a refused slot
// releases them with the tuple. Out of line, so that the usual display
// keeps its values in registers.
[[gnu::noinline]] inline Step build_tuple_charged(Vm& vm, size_t ip, size_t n) {
  Heap& heap = vm.heap();
  ValueVec items;
  if (auto room = items.reserve_first(heap.account(), n); !room.ok()) [[unlikely]]
    return vm.raise(room.error().into_run_error());
  const Value* first = vm.stack.end() - n;
  bool refs = false;
  for (size_t i = 0; i < n; ++i) {
    refs = refs || first[i].is(ValueKind::Ref);
    items.push_back_unchecked(first[i]);
  }
  vm.frame.ip = ip + 2;
  vm.stack.truncate(vm.stack.size() - n);
  auto id = heap.allocate_tuple(std::move(items), refs);
  if (!id.ok()) [[unlikely]]
    return vm.raise(id.error().into_run_error());
  vm.push(Value::ref(*id));
  return Step::Continue;
}

// (a, b, ...): where the block and the slot fit at once, both are charged
// and the tuple placed in one step (Heap::quick_tuple), the first item's
// stack place taking it. None leaves the empty tuple and a short stack to
// the instruction, its operand unread.
inline std::optional<Step> build_tuple(Vm& vm) {
  const size_t ip = vm.frame.ip;
  if (ip + 2 > vm.frame.bytecode_len) [[unlikely]]
    return std::nullopt;
  const size_t n = vm.frame.bytecode[ip] | (vm.frame.bytecode[ip + 1] << 8);
  if (n == 0 || n > vm.stack.size()) [[unlikely]]
    return std::nullopt;
  const size_t below = vm.stack.size() - n;
  if (const HeapId placed = vm.heap().quick_tuple(vm.stack.data() + below, n)) [[likely]] {
    vm.frame.ip = ip + 2;
    vm.stack.truncate(below + 1);
    vm.stack[below] = Value::ref(placed);
    return Step::Continue;
  }
  return build_tuple_charged(vm, ip, n);
}

// The arithmetic instructions settle number pairs in place (ops/number_pairs.h).
// Forced inline: the loop's own operators lose most of their gain as calls.
template <BinaryOp Op>
[[gnu::always_inline]] inline bool number_arith(Vm& vm) {
  const size_t n = vm.stack.size();
  if (n < 2) [[unlikely]]
    return false;
  Value& left = vm.stack[n - 2];
  const Value& right = vm.stack[n - 1];
  Value out;
  if constexpr (Op == BinaryOp::Pow) {
    if (!float_power(left, right, out)) return false;
  } else if (left.is(ValueKind::Int) && right.is(ValueKind::Int)) {
    if (!int_pair_arith<Op>(left.as_int(), right.as_int(), out)) return false;
  } else {
    double a = 0.0;
    double b = 0.0;
    if (!as_double_operand(left, a) || !as_double_operand(right, b)) return false;
    if (!float_pair_arith<Op>(a, b, out)) return false;
  }
  left = out;
  // The stack's length is known: a pop's own test, out of line in the loop,
  // cost a call.
  vm.stack.truncate(n - 1);
  return true;
}

template <Opcode Op, class T>
inline bool compared(T a, T b) {
  if constexpr (Op == Opcode::CompareEq) return a == b;
  if constexpr (Op == Opcode::CompareNe) return a != b;
  if constexpr (Op == Opcode::CompareLt) return a < b;
  if constexpr (Op == Opcode::CompareLe) return a <= b;
  if constexpr (Op == Opcode::CompareGt) return a > b;
  if constexpr (Op == Opcode::CompareGe) return a >= b;
}

// Two ints or two floats compared in place (IEEE order is Python's for two
// floats: NaN is unequal and unordered); an int with a float compares
// exactly, on the instruction's full path.
template <Opcode Op>
inline bool number_compare(Vm& vm) {
  const size_t n = vm.stack.size();
  if (n < 2) [[unlikely]]
    return false;
  Value& left = vm.stack[n - 2];
  const Value& right = vm.stack[n - 1];
  bool r = false;
  if (left.is(ValueKind::Int) && right.is(ValueKind::Int)) {
    r = compared<Op>(left.as_int(), right.as_int());
  } else if (left.is(ValueKind::Float) && right.is(ValueKind::Float)) {
    r = compared<Op>(left.as_float(), right.as_float());
  } else {
    return false;
  }
  left = Value::boolean(r);
  vm.stack.truncate(n - 1);
  return true;
}

// The items of a list or tuple (not a named tuple), null for any other value.
// Forced inline: each caller has its own budget to keep.
[[gnu::always_inline]] inline const ValueVec* sequence_items(Vm& vm, const Value& v) {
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
  const ValueVec* items = sequence_items(vm, container);
  uint64_t at = 0;
  if (items == nullptr || !index_within(key.as_int(), items->size(), at)) return false;
  const Value item = vm.copy((*items)[at]);
  const HeapId id = container.as_ref();
  container = item;
  vm.stack.pop_back();
  vm.heap().dec_ref(id);
  return true;
}

// o[i] = v of a list by an int within its length, the three values at
// `list`, `key` and `value` of the stack's top three: the item is replaced
// in place and the three leave the stack. False leaves everything else to
// the instruction, the stack as it was.
[[gnu::always_inline]] inline bool list_item_replaced(Vm& vm, size_t list, size_t key, size_t value) {
  const size_t n = vm.stack.size();
  if (n < 3) [[unlikely]]
    return false;
  const Value& container = vm.stack[n - 3 + list];
  const Value& index = vm.stack[n - 3 + key];
  if (!container.is(ValueKind::Ref) || !index.is(ValueKind::Int)) return false;
  Heap& heap = vm.heap();
  List* l = heap.get(container.as_ref()).get<List>();
  uint64_t at = 0;
  if (l == nullptr || !index_within(index.as_int(), l->items.size(), at)) return false;
  const HeapId id = container.as_ref();
  const Value v = vm.stack[n - 3 + value];
  vm.stack.truncate(n - 3);
  if (v.is(ValueKind::Ref)) l->has_refs = true;
  Value& slot = l->items[at];
  const Value old = slot;
  slot = v;
  heap.release(old);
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
  const ValueVec* items = sequence_items(vm, v);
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
  const ValueVec* items = sequence_items(vm, seq);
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

// The truth of a value that runs no code and cannot fail: a bool, an int,
// None, or (called) a list, tuple, dict or set by its length. False leaves
// any other value to the general truth test.
[[gnu::always_inline]] inline bool plain_truth(Vm& vm, const Value& v, bool& truth) {
  if (v.is(ValueKind::Bool)) {
    truth = v.as_bool();
  } else if (v.is(ValueKind::Int)) {
    truth = v.as_int() != 0;
  } else if (v.is(ValueKind::None)) {
    truth = false;
  } else {
    return v.is(ValueKind::Ref) && container_truth(vm, v.as_ref(), truth);
  }
  return true;
}

// A conditional jump on a value of plain truth; `keep` leaves the value on
// the stack when it jumps (the OrPop forms). False leaves any other value
// to the instruction's truth test.
[[gnu::always_inline]] inline bool bool_jump(Vm& vm, bool when, bool keep = false) {
  if (vm.stack.empty()) [[unlikely]]
    return false;
  const Value cond = vm.stack.back();
  bool truth = false;
  if (cond.is(ValueKind::Bool)) {
    // The bools of comparisons, the most common, hold no reference.
    truth = cond.as_bool();
    const int16_t offset = vm.read_i16();
    if (truth != when || !keep) vm.stack.pop_back();
    if (truth == when) vm.jump(offset);
    return true;
  }
  if (!plain_truth(vm, cond, truth)) return false;
  const int16_t offset = vm.read_i16();
  if (truth != when || !keep) {
    vm.stack.pop_back();
    vm.heap().release(cond);
  }
  if (truth == when) vm.jump(offset);
  return true;
}

// -x of an int (but the lowest, whose negation overflows) or a float;
// false leaves any other value, bools included, to the instruction.
inline bool number_neg(Vm& vm) {
  if (vm.stack.empty()) [[unlikely]]
    return false;
  Value& v = vm.stack.back();
  if (v.is(ValueKind::Int) && v.as_int() != INT64_MIN) {
    v = Value::integer(-v.as_int());
  } else if (v.is(ValueKind::Float)) {
    v = Value::floating(-v.as_float());
  } else {
    return false;
  }
  return true;
}

// not x of a value of plain truth; false leaves any other to the instruction.
inline bool unary_not(Vm& vm) {
  if (vm.stack.empty()) [[unlikely]]
    return false;
  Value& top = vm.stack.back();
  const Value v = top;
  bool truth = false;
  if (!plain_truth(vm, v, truth)) return false;
  top = Value::boolean(!truth);
  vm.heap().release(v);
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

// A loop's item unpacked by the UnpackSequence right after the ForIter into
// plain locals, never pushed (see unpack_into_locals): the item is
// borrowed from the container its iterator holds. Returns how many
// instructions past the ForIter ran, for the clock (`countdown`), or none,
// which leaves the item to be pushed.
[[gnu::noinline]] inline size_t loop_item_unpack(Vm& vm, const Value& item, int countdown) {
  if (countdown < 2) return 0;
  // Pairs, the common case, without unpack_stored's loops: as there, the
  // values replaced are released once both are stored.
  const size_t ip = vm.frame.ip;
  const uint8_t* code = vm.frame.bytecode;
  constexpr auto kStore = static_cast<uint8_t>(Opcode::StoreLocal);
  if (countdown >= 3 && ip + 6 <= vm.frame.bytecode_len && code[ip + 1] == 2 && code[ip + 2] == kStore &&
      code[ip + 4] == kStore) {
    const ValueVec* items = sequence_items(vm, item);
    const size_t a = vm.frame.stack_base + code[ip + 3];
    const size_t b = vm.frame.stack_base + code[ip + 5];
    const size_t limit = vm.stack.size() - 1;
    if (items == nullptr || items->size() != 2 || a >= limit || b >= limit) return 0;
    Heap& heap = vm.heap();
    const Value x = (*items)[0];
    const Value y = (*items)[1];
    if (x.is(ValueKind::Ref)) heap.inc_ref(x.as_ref());
    if (y.is(ValueKind::Ref)) heap.inc_ref(y.as_ref());
    const Value old_a = vm.stack[a];
    vm.stack[a] = x;
    const Value old_b = vm.stack[b];
    vm.stack[b] = y;
    vm.frame.ip = ip + 6;
    heap.release(old_a);
    heap.release(old_b);
    return 3;
  }
  // No target may be the iterator's own place, on top of the stack.
  const size_t stored =
      unpack_into_locals(vm, item, vm.frame.ip + 1, static_cast<size_t>(countdown) - 1, vm.stack.size() - 1);
  return stored == 0 ? 0 : stored + 1;
}

// The next item of a loop, `item` borrowed from its container: stored into
// locals by an unpack after it at once, else pushed.
[[gnu::always_inline]] inline LoopStep loop_item(Vm& vm, const Value& item, int countdown) {
  if (item.is(ValueKind::Ref)) {
    if (vm.frame.ip < vm.frame.bytecode_len &&
        vm.frame.bytecode[vm.frame.ip] == static_cast<uint8_t>(Opcode::UnpackSequence)) {
      if (const size_t ran = loop_item_unpack(vm, item, countdown)) return static_cast<LoopStep>(ran);
    }
    vm.heap().inc_ref(item.as_ref());
  }
  vm.push(item);
  return 0;
}

// The end of a loop whose iterator answers it without being asked: the
// iterator leaves the stack.
[[gnu::always_inline]] inline LoopStep loop_end(Vm& vm, int16_t offset) {
  vm.heap().release(vm.pop());
  vm.jump(offset);
  return 0;
}

// Lists, tuples and ranges advance without running any code or
// allocating, and their ends change nothing in their iterators (a list's
// reads its length at every step): no reader is needed. Every other kind
// takes the steps out of line. `countdown` is the loop's count of
// instructions before its periodic check, which bounds the instructions an
// unpack after the step may run with it.
inline LoopStep for_iter(Vm& vm, int countdown) {
  const int16_t offset = vm.read_i16();
  const Value& top = vm.peek();
  if (!top.is(ValueKind::Ref)) [[unlikely]]
    return for_iter_slow(vm, offset, countdown);
  Heap& heap = vm.heap();
  HeapObject& o = heap.get(top.as_ref());
  // Ranges first: most loops count.
  if (RangeIterator* r = o.get<RangeIterator>()) {
    int64_t v = 0;
    if (range_walk(*r, v)) {
      vm.push(Value::integer(v));
      return 0;
    }
    return loop_end(vm, offset);
  }
  if (ListIterator* it = o.get<ListIterator>()) {
    const ValueVec& list = heap.get(it->list).get<List>()->items;
    if (it->position < list.size()) return loop_item(vm, list[it->position++], countdown);
    return loop_end(vm, offset);
  }
  if (TupleIterator* it = o.get<TupleIterator>(); it != nullptr && !it->named) {
    const Tuple* tuple = heap.get(it->tuple).get<Tuple>();
    if (tuple == nullptr) return for_iter_slow(vm, offset, countdown);
    if (it->position < tuple->items.size()) return loop_item(vm, tuple->items[it->position++], countdown);
    return loop_end(vm, offset);
  }
  return for_iter_more(vm, o, offset, countdown);
}
// For the handler table, whose callers fuse nothing.
inline Step for_iter_step(Vm& vm) { return for_iter(vm, 0) == kLoopStopped ? Step::Stop : Step::Continue; }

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
  const ValueVec* items = sequence_items(vm, vm.stack[n - 2]);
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
// order list, key, result. False leaves them to their instructions.
inline bool store_inplace_item(Vm& vm) {
  if (!next_is(vm, 0, Opcode::Rot3) || !next_is(vm, 1, Opcode::StoreSubscr)) return false;
  if (!list_item_replaced(vm, 0, 1, 2)) return false;
  vm.frame.ip += 2;
  return true;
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
[[gnu::always_inline]] inline bool next_takes_local(const Vm& vm) {
  const size_t ip = vm.frame.ip;
  const size_t len = vm.frame.bytecode_len;
  if (ip + 1 >= len) return false;
  const uint8_t* code = vm.frame.bytecode;
  const uint8_t b = code[ip];
  const unsigned d = key_push_offset(b);
  if (d > 5) return b == static_cast<uint8_t>(Opcode::UnpackSequence);
  const size_t after = ip + key_push_length(d);
  if (after >= len) return false;
  const uint8_t next = code[after];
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
  if (budget < 3 || vm.stack.capacity() - vm.stack.size() < 3 || after + 1 >= vm.frame.bytecode_len ||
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
  const ValueVec* inner = nullptr;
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
// after it (`o[i][j]`), or met by the +, - or * after it; the opening of
// `o[k] op= y` (Dup2, BinarySubscr) pushes the container, the key and the
// item at once. A dict is read by keyed_read_rest, and a store is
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
  const HeapObject& o = vm.heap().get(container.as_ref());
  const ValueVec* items = nullptr;
  if (const List* l = o.get<List>()) {
    items = &l->items;
  } else if (const Tuple* t = o.get<Tuple>()) {
    items = &t->items;
  } else {
    return keyed_read_rest(vm, container, budget);
  }
  uint64_t at = 0;
  if (budget < 2 || !index_within(key, items->size(), at)) return local_pushed(vm, container);
  const Value& item = (*items)[at];
  if (code[after] == static_cast<uint8_t>(Opcode::Dup2)) return item_dup2(vm, container, item, key, after, budget);
  const size_t then = after + 1;
  const uint8_t op = then < vm.frame.bytecode_len ? code[then] : 0;
  if (item.is(ValueKind::Ref) && then < vm.frame.bytecode_len &&
      (key_push_offset(op) <= 5 || op == static_cast<uint8_t>(Opcode::UnpackSequence))) {
    if (const size_t ran = item_read_on(vm, item, after, budget)) return ran;
    return local_pushed(vm, container);
  }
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
