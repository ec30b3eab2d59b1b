// The step of a for loop, with the unpack of its item into locals (see
// hot_ops.h).
#pragma once

#include "interp/ops/iterator_walk.h"
#include "interp/vm/hot_items.h"

namespace jeq::interp::hot {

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

// The code and the offset the frame runs at, read once before a step
// writes into an iterator: the compiler cannot tell that such a store leaves
// the frame's fields unchanged, and would read them again after it.
struct CodeAt {
  const uint8_t* code;
  size_t ip;
};
[[gnu::always_inline]] inline CodeAt code_at(const Vm& vm) { return {vm.frame.bytecode, vm.frame.ip}; }

// A sequence this long no longer sits in the nearer caches: a loop that
// unpacks its items asks for them kLoopAhead items ahead.
inline constexpr size_t kFarSequence = 4096;
inline constexpr size_t kLoopAhead = 8;

// A loop's item unpacked by the UnpackSequence right after the ForIter into
// plain locals, never pushed (see unpack_into_locals): the item is
// borrowed from the container its iterator holds. Returns how many
// instructions past the ForIter ran, for the clock (`countdown`), or none,
// which leaves the item to be pushed.
// `seq`, where given, is the list's or tuple's items `item` is one of: a
// long one has what the steps ahead read asked for.
[[gnu::noinline]] inline size_t loop_item_unpack(Vm& vm, const Value& item, int countdown, const ValueVec* seq) {
  if (countdown < 2) return 0;
  if (seq != nullptr && seq->size() >= kFarSequence) {
    vm.heap().prefetch_ahead(seq->data(), seq->size(), static_cast<size_t>(&item - seq->data()), kLoopAhead);
  }
  // Pairs, the common case, without unpack_stored's loops: as there, the
  // values replaced are released once both are stored.
  const size_t ip = vm.frame.ip;
  const uint8_t* code = vm.frame.bytecode;
  constexpr auto kStore = static_cast<uint8_t>(Opcode::StoreLocal);
  if (countdown >= 3 && code[ip + 1] == 2 && code[ip + 2] == kStore && code[ip + 4] == kStore) {
    const ItemsPtr items = sequence_items(vm, item);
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

// A loop's item stored by the StoreLocal right after the ForIter into its
// plain local, never pushed: the local takes its own reference, and the
// value it held is released after the store, as the instruction does.
// False, nothing done, where the clock leaves no room for the store or the
// local would be the iterator's own place (on top of the stack). The
// StoreLocal at the offset is whole (see Bytecode): its operand is read
// untested.
[[gnu::always_inline]] inline bool loop_item_store(Vm& vm, CodeAt next, const Value& item, int countdown) {
  const size_t ip = next.ip;
  Value* const base = vm.stack.data();
  const size_t at = vm.frame.stack_base + next.code[ip + 1];
  if (countdown == 0 || at + 1 >= vm.stack.size()) [[unlikely]]
    return false;
  Heap& heap = vm.heap();
  if (item.is(ValueKind::Ref)) heap.inc_ref(item.as_ref());
  const Value old = base[at];
  base[at] = item;
  vm.frame.ip = ip + 2;
  heap.release(old);
  return true;
}

// The same for a StoreGlobal, as a module's loops store their items.
[[gnu::always_inline]] inline bool loop_item_store_global(Vm& vm, CodeAt next, const Value& item, int countdown) {
  const size_t ip = next.ip;
  const size_t slot = Vm::code_u16(next.code + ip + 1);
  if (countdown == 0 || slot >= vm.globals.size()) [[unlikely]]
    return false;
  if (item.is(ValueKind::Ref)) vm.heap().inc_ref(item.as_ref());
  Value& global = vm.globals[slot];
  const Value old = global;
  global = item;
  vm.frame.ip = ip + 3;
  vm.heap().release(old);
  return true;
}

// The next item of a loop, `item` borrowed from its container: stored into
// a local or a global or unpacked into locals by the instructions after it at once
// (counted for the clock), else pushed. The offset is within the code or
// at its end, whose end byte is no opcode: the next byte is read untested.
// `next` is where the instruction after the step starts, as code_at(vm)
// read it before the step moved its iterator.
[[gnu::always_inline]] inline LoopStep loop_item(Vm& vm, CodeAt next, const Value& item, int countdown,
                                                 const ValueVec* seq = nullptr) {
  const uint8_t op = next.code[next.ip];
  if (op == static_cast<uint8_t>(Opcode::StoreLocal)) {
    if (loop_item_store(vm, next, item, countdown)) return 1;
  } else if (op == static_cast<uint8_t>(Opcode::StoreGlobal)) {
    if (loop_item_store_global(vm, next, item, countdown)) return 1;
  } else if (op == static_cast<uint8_t>(Opcode::UnpackSequence) && item.is(ValueKind::Ref)) {
    if (const size_t ran = loop_item_unpack(vm, item, countdown, seq)) return static_cast<LoopStep>(ran);
  }
  if (item.is(ValueKind::Ref)) vm.heap().inc_ref(item.as_ref());
  vm.push(item);
  return 0;
}

// The end of a loop whose iterator answers it without being asked: the
// iterator leaves the stack, freed at once where the loop held it alone.
[[gnu::noinline]] inline LoopStep loop_end(Vm& vm, int16_t offset) {
  const Value it = vm.pop();
  if (it.is(ValueKind::Ref)) vm.heap().release_loop_iterator(it.as_ref());
  vm.jump(offset);
  return 0;
}

// Lists, tuples and ranges advance without running any code or
// allocating, and their ends change nothing in their iterators (a list's
// reads its length at every step): no reader is needed. Every other kind
// takes the steps out of line. `countdown` is the loop's count of
// instructions before its periodic check, which bounds the instructions an
// unpack after the step may run with it.
// `offset` is the instruction's operand, read by the caller, the offset
// already past it.
[[gnu::always_inline]] inline LoopStep for_iter_at(Vm& vm, int16_t offset, int countdown) {
  const Value& top = vm.peek();
  if (!top.is(ValueKind::Ref)) [[unlikely]]
    return for_iter_slow(vm, offset, countdown);
  const CodeAt next = code_at(vm);
  // The iterator's slot within the table: a free slot's tag is no kind, so
  // every kind's test below refuses it, and the slow step's read of the
  // iterator (for_iter_more's last resort) makes the check of its own.
  HeapObject& o = vm.heap().slot_in_table(top.as_ref()).payload;
  // Lists first, then ranges: most loops walk one or count. The kind is
  // read once, and the payloads taken as known.
  const HeapKind kind = o.kind();
  // A list's and a tuple's iterator hold their container's payload: its
  // length is read at every step, so a list changed in its own loop is
  // walked as it now stands.
  if (kind == HeapKind::ListIterator) {
    ListIterator& it = o.known<ListIterator>();
    const ValueVec& list = it.held->items;
    if (it.position < list.size()) return loop_item(vm, next, list[it.position++], countdown, &list);
    return loop_end(vm, offset);
  }
  if (kind == HeapKind::RangeIterator) {
    int64_t v = 0;
    if (range_walk(o.known<RangeIterator>(), v)) {
      vm.push(Value::integer(v));
      return 0;
    }
    return loop_end(vm, offset);
  }
  if (kind == HeapKind::TupleIterator) {
    TupleIterator& it = o.known<TupleIterator>();
    const Tuple* tuple = it.held;
    if (tuple == nullptr) return for_iter_slow(vm, offset, countdown);
    if (const std::span<const Value> items = tuple->items.view(); it.position < items.size()) {
      return loop_item(vm, next, items[it.position++], countdown, tuple->items.block());
    }
    return loop_end(vm, offset);
  }
  // An ASCII heap str's characters and a dict's keys, where a step finds
  // one; their ends, a dict that changed size and every other case are
  // for_iter_more's, whose own walk finds them again (an end it repeats
  // changes nothing more).
  if (kind == HeapKind::StrIterator) {
    StrIterator& it = o.known<StrIterator>();
    if (it.ascii && it.held != nullptr && it.position < it.held->text.size()) {
      const uint8_t c = static_cast<uint8_t>(it.held->text[it.position]);
      if (c < 128) {
        ++it.position;
        return loop_item(vm, next, Value::intern_string(static_cast<StringId>(c)), countdown);
      }
    }
  } else if (kind == HeapKind::DictKeyIterator) {
    const DictEntry* e = nullptr;
    if (dict_walk(o.known<DictKeyIterator>(), e) == WalkStep::Item) return loop_item(vm, next, e->key, countdown);
  }
  return for_iter_more(vm, o, offset, countdown);
}
[[gnu::always_inline]] inline LoopStep for_iter(Vm& vm, int countdown) {
  const int16_t offset = vm.read_i16();
  return for_iter_at(vm, offset, countdown);
}
// For the handler table, whose callers fuse nothing.
inline Step for_iter_step(Vm& vm) { return for_iter(vm, 0) == kLoopStopped ? Step::Stop : Step::Continue; }

// GetIter for every iterable but a list, a tuple or a range of step 1.
Step get_iter_slow(Vm& vm);
// A loop's iterator over a list, a tuple or a range of step 1, made in
// place of the iterable on the stack, whose reference it consumes.
inline Step get_iter(Vm& vm) {
  const Value top = vm.peek();
  if (!top.is(ValueKind::Ref)) return get_iter_slow(vm);
  Result<HeapId, MemoryExceeded> made = HeapId{0};
  if (!loop_iterator(vm.heap(), top.as_ref(), made)) return get_iter_slow(vm);
  if (!made.ok()) [[unlikely]] {
    vm.stack.pop_back();
    return vm.raise(made.error().into_run_error());
  }
  vm.stack.back() = Value::ref(*made);
  return Step::Continue;
}

// Whether a GetIter follows the operand of the display being run.
// The display's operand is whole and the next instruction's start or the
// code's end follows it (see Bytecode): read untested.
[[gnu::always_inline]] inline bool next_is_get_iter(const Vm& vm) {
  return vm.frame.bytecode[vm.frame.ip + 2] == static_cast<uint8_t>(Opcode::GetIter);
}
// A tuple display that a GetIter follows, as in `for d in (-1, 0, 1):`:
// the tuple and its loop iterator made at once (Heap::quick_tuple_iterator),
// the same objects in the same slots as the two instructions make, the
// iterator in the place of the display's first item. False, with nothing
// done, leaves both instructions to run.
[[gnu::noinline]] inline bool tuple_loop_start(Vm& vm) {
  const size_t ip = vm.frame.ip;
  const uint8_t* code = vm.frame.bytecode;
  if (!next_is_get_iter(vm)) [[unlikely]]
    return false;
  const size_t n = Vm::code_u16(code + ip);
  if (n == 0 || n > vm.stack.size()) [[unlikely]]
    return false;
  const size_t below = vm.stack.size() - n;
  const HeapId made = vm.heap().quick_tuple_iterator(vm.stack.data() + below, n);
  if (made == Heap::kEmptyTuple) [[unlikely]]
    return false;
  vm.frame.ip = ip + 3;
  vm.stack.truncate(below + 1);
  vm.stack[below] = Value::ref(made);
  return true;
}

}  // namespace jeq::interp::hot
