// The handlers of the instructions every loop runs: the topic files put
// them in the table, and the dispatch loop calls them directly so that the
// compiler inlines them there. Their rare paths stay out of line.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>

#include "interp/ops/number_pairs.h"
#include "interp/ops/numeric.h"
#include "interp/vm/vm.h"

namespace jeq::interp::hot {

// Rare paths, out of line.
[[noreturn]] void local_slot_out_of_range(size_t slot);
Step unbound_local(Vm& vm, size_t slot);
// The truth of a list, tuple, dict or set by its length; false for every
// other kind, whose truth may run code.
bool container_truth(Vm& vm, HeapId id, bool& truth);
Step list_append_slow(Vm& vm, uint8_t depth, Value v);
Step load_global_slow(Vm& vm, uint16_t slot);
Step load_global_callable_slow(Vm& vm, uint16_t slot, uint16_t name);
// Every call but the direct entry of a simple function, and the direct
// entry itself once the callee is known.
Step call_function_slow(Vm& vm, uint8_t n);
// A builtin callee read from a name; the stack holds it and its `n` values.
Step call_named_builtin(Vm& vm, uint8_t n);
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
    } else if (callee.is(ValueKind::Builtin)) {
      return call_named_builtin(vm, n);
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

inline Step load_small_int(Vm& vm) {
  vm.push(Value::integer(vm.read_i8()));
  return Step::Continue;
}

// A constant other than a big int (which becomes an int or a new object)
// pushed in place; false leaves it to the instruction, its operand unread.
[[gnu::always_inline]] inline bool load_const(Vm& vm) {
  const size_t ip = vm.frame.ip;
  const size_t index = Vm::code_u16(vm.frame.bytecode + ip);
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
  if (n <= TupleItems::kInline) {
    // One or two items go into the slot itself: its charge is all there is.
    Value inline_items[TupleItems::kInline];
    const Value* from = vm.stack.end() - n;
    for (size_t i = 0; i < n; ++i) inline_items[i] = from[i];
    vm.frame.ip = ip + 2;
    vm.stack.truncate(vm.stack.size() - n);
    auto id = heap.allocate_inline_tuple(inline_items, n);
    if (!id.ok()) [[unlikely]]
      return vm.raise(id.error().into_run_error());
    vm.push(Value::ref(*id));
    return Step::Continue;
  }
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
  const size_t n = Vm::code_u16(vm.frame.bytecode + ip);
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
// The comparison Op of two ints or two floats into `r`; false for any other
// pair, which the general comparison decides.
template <Opcode Op>
[[gnu::always_inline]] inline bool numbers_compared(const Value& left, const Value& right, bool& r) {
  if (left.is(ValueKind::Int) && right.is(ValueKind::Int)) {
    r = compared<Op>(left.as_int(), right.as_int());
  } else if (left.is(ValueKind::Float) && right.is(ValueKind::Float)) {
    r = compared<Op>(left.as_float(), right.as_float());
  } else {
    return false;
  }
  return true;
}

template <Opcode Op>
inline bool number_compare(Vm& vm) {
  const size_t n = vm.stack.size();
  if (n < 2) [[unlikely]]
    return false;
  Value& left = vm.stack[n - 2];
  bool r = false;
  if (!numbers_compared<Op>(left, vm.stack[n - 1], r)) return false;
  left = Value::boolean(r);
  vm.stack.truncate(n - 1);
  return true;
}

// The conditional jumps, in the order the tests below rely on.
static_assert(static_cast<uint8_t>(Opcode::JumpIfFalse) == static_cast<uint8_t>(Opcode::JumpIfTrue) + 1 &&
              static_cast<uint8_t>(Opcode::JumpIfTrueOrPop) == static_cast<uint8_t>(Opcode::JumpIfTrue) + 2 &&
              static_cast<uint8_t>(Opcode::JumpIfFalseOrPop) == static_cast<uint8_t>(Opcode::JumpIfTrue) + 3);
// Of a conditional jump's opcode: 0 where it jumps on true, 1 on false,
// 2 and 3 the same for those that keep their bool where they jump (`or`,
// `and`); anything else is above 3.
[[gnu::always_inline]] inline unsigned plain_jump_kind(uint8_t op) {
  return static_cast<uint8_t>(op - static_cast<uint8_t>(Opcode::JumpIfTrue));
}

// A bool that `or` or `and` keeps where it jumps, and lands on the test of
// an `if` or a `while` (`if a or b:` jumps to the test with a's bool): the
// test run at once on the bool, which is never pushed. `target` is where
// the jump lands, an instruction's start or the code's end, whose end byte
// is no opcode. False, nothing done, where no such test is there.
[[gnu::always_inline]] inline bool kept_bool_tested(Vm& vm, bool truth, size_t target) {
  const uint8_t* code = vm.frame.bytecode;
  const unsigned kind = plain_jump_kind(code[target]);
  if (kind > 1) return false;
  vm.frame.ip = target + 3;
  if (truth == (kind == 0)) vm.jump(static_cast<int16_t>(Vm::code_u16(code + target + 1)));
  return true;
}

// What number_compare_branch did: pushed the comparison's bool, also ran
// the conditional jump after it, or also the test that jump's kept bool
// lands on (kept_bool_tested), each the count of instructions it ran past
// the comparison; or left the pair to the instruction.
enum class CompareStep : uint8_t { Compared = 0, Branched = 1, Tested = 2, Declined = 0xFF };

// As number_compare, and where the next instruction is a conditional jump
// (the test of an `if`, a `while` or a conditional expression, or an `or`
// or `and`) and the clock leaves room for two (`countdown` as the loop's),
// that jump taken or passed at once, the bool pushed only where `or` or
// `and` keeps it, and not where the test it keeps it for comes next and the
// clock leaves room for three.
template <Opcode Op>
[[gnu::always_inline]] inline CompareStep number_compare_branch(Vm& vm, int countdown) {
  const size_t n = vm.stack.size();
  if (n < 2) [[unlikely]]
    return CompareStep::Declined;
  Value& left = vm.stack[n - 2];
  bool r = false;
  if (!numbers_compared<Op>(left, vm.stack[n - 1], r)) return CompareStep::Declined;
  // The offset is within the code or at its end, whose end byte is no
  // opcode: read untested.
  const size_t ip = vm.frame.ip;
  const uint8_t* code = vm.frame.bytecode;
  const unsigned kind = plain_jump_kind(code[ip]);
  if (countdown != 0 && kind <= 3) {
    // Two ints or floats hold no reference.
    vm.frame.ip = ip + 3;
    if (r != ((kind & 1) == 0)) {
      vm.stack.truncate(n - 2);
      return CompareStep::Branched;
    }
    const size_t target = ip + 3 + static_cast<int16_t>(Vm::code_u16(code + ip + 1));
    if (kind > 1) {
      if (countdown >= 2 && kept_bool_tested(vm, r, target)) {
        vm.stack.truncate(n - 2);
        return CompareStep::Tested;
      }
      // The bool stays where the jump is taken, as `or` and `and` keep it.
      left = Value::boolean(r);
      vm.stack.truncate(n - 1);
    } else {
      vm.stack.truncate(n - 2);
    }
    vm.frame.ip = target;
    return CompareStep::Branched;
  }
  left = Value::boolean(r);
  vm.stack.truncate(n - 1);
  return CompareStep::Compared;
}

// The answer of a binary or in-place operator the fused int steps run (+,
// -, *, //, %) on two ints, where it needs nothing more than them; false
// for any other operator, an overflow or a division by zero, which the
// instructions answer.
[[gnu::always_inline]] inline bool small_int_arith(Opcode op, int64_t a, int64_t b, Value& out) {
  switch (op) {
    case Opcode::BinaryAdd:
    case Opcode::InplaceAdd: return int_pair_arith<BinaryOp::Add>(a, b, out);
    case Opcode::BinarySub:
    case Opcode::InplaceSub: return int_pair_arith<BinaryOp::Sub>(a, b, out);
    case Opcode::BinaryMul:
    case Opcode::InplaceMul: return int_pair_arith<BinaryOp::Mul>(a, b, out);
    case Opcode::BinaryFloorDiv:
    case Opcode::InplaceFloorDiv: return int_pair_arith<BinaryOp::FloorDiv>(a, b, out);
    case Opcode::BinaryMod:
    case Opcode::InplaceMod: return int_pair_arith<BinaryOp::Mod>(a, b, out);
    default: return false;
  }
}

// An int local read followed by a small int and an operator between them
// (n - 1, i * 2, x % 3, n += 1, or n < 2 with the conditional jump after
// it), called with the offset at the LoadSmallInt: the instructions after
// the read run at once where their answers need nothing more than the two
// ints and the clock leaves room for them (`countdown` as the loop's), the
// result pushed or the jump taken. An in-place operator on ints answers as
// the binary one, and its result is stored by the StoreLocal after it
// (n += 1 of a local) where the clock leaves room, the local's old value
// released as the store does; a binary one's result is pushed with no
// look at what follows, which is most often a call or another operator.
// Answers how many ran beyond the read, 0 for none, with nothing done; an
// overflow leaves them all to the instructions.
[[gnu::always_inline]] inline int local_small_int_op(Vm& vm, int64_t a, int countdown) {
  const uint8_t* code = vm.frame.bytecode;
  const size_t ip = vm.frame.ip;
  // The LoadSmallInt's two bytes, whole, and the operator; the bytes read
  // lie within the code or are its end byte, which is no opcode.
  if (countdown < 2) return 0;
  const int64_t b = static_cast<int8_t>(code[ip + 1]);
  const auto op = static_cast<Opcode>(code[ip + 2]);
  Value out;
  if (op <= Opcode::BinaryMod) {
    if (!small_int_arith(op, a, b, out)) return 0;
  } else if (op >= Opcode::CompareEq && op <= Opcode::CompareGe) {
    const uint8_t jump = code[ip + 3];
    if (countdown < 3 ||
        (jump != static_cast<uint8_t>(Opcode::JumpIfFalse) && jump != static_cast<uint8_t>(Opcode::JumpIfTrue))) {
      return 0;
    }
    bool r = false;
    switch (op) {
      case Opcode::CompareEq: r = a == b; break;
      case Opcode::CompareNe: r = a != b; break;
      case Opcode::CompareLt: r = a < b; break;
      case Opcode::CompareLe: r = a <= b; break;
      case Opcode::CompareGt: r = a > b; break;
      default: r = a >= b; break;
    }
    vm.frame.ip = ip + 6;
    if (r == (jump == static_cast<uint8_t>(Opcode::JumpIfTrue))) {
      vm.jump(static_cast<int16_t>(Vm::code_u16(code + ip + 4)));
    }
    return 3;
  } else {
    if (!small_int_arith(op, a, b, out)) return 0;
    if (countdown >= 3 && code[ip + 3] == static_cast<uint8_t>(Opcode::StoreLocal)) {
      // The StoreLocal is whole: its operand is read untested.
      const size_t at = vm.frame.stack_base + code[ip + 4];
      if (at < vm.stack.size()) [[likely]] {
        Value& place = vm.stack[at];
        const Value old = place;
        place = out;
        vm.frame.ip = ip + 5;
        vm.heap().release(old);
        return 3;
      }
    }
  }
  vm.frame.ip = ip + 3;
  vm.push(out);
  return 2;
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
