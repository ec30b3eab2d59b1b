// The operator opcodes: the machine pops the operands, the operator
// services compute, and the machine pushes or raises.
#include <optional>
#include <string>

#include "base/result.h"
#include "interp/heap/guarded_find.h"
#include "interp/heap/typed_eq.h"
#include "interp/ops/add.h"
#include "interp/ops/compare.h"
#include "interp/ops/contains.h"
#include "interp/ops/dict_flavour.h"
#include "interp/ops/dispatch.h"
#include "interp/ops/instance_eq.h"
#include "interp/ops/kind_ops.h"
#include "interp/ops/seq.h"
#include "interp/vm/handlers.h"
#include "interp/vm/operators.h"

namespace jeq::interp {

Result<Value, RunError> compare_op(Vm& vm, const Value& left, const Value& right, uint8_t code) {
  if (code == 6) return Value::boolean(is_identical(left, right));
  if (code == 7) return Value::boolean(!is_identical(left, right));
  if (code == 8 || code == 9) {
    auto found = contains_op(vm, right, left);
    JEQ_TRY(found);
    return Value::boolean(*found == (code == 8));
  }
  if (code == 0) {
    auto e = value_eq_bool(vm, left, right);
    JEQ_TRY(e);
    return Value::boolean(*e);
  }
  return compare_values(vm, static_cast<CompareOp>(code), left, right);
}

namespace {

Step push_or_raise(Vm& vm, Result<Value, RunError> r) {
  if (!r.ok()) return vm.raise(r.take_error());
  vm.push(*r);
  return Step::Continue;
}

Step op_unary_not(Vm& vm) {
  const Value v = vm.pop();
  auto t = vm.truth(v);
  vm.heap().release(v);
  if (!t.ok()) return vm.raise(t.take_error());
  vm.push(Value::boolean(!*t));
  return Step::Continue;
}

using UnaryFn = Result<Value, RunError> (*)(Heap&, const Interns&, const Value&);
template <UnaryFn Fn>
Step op_unary(Vm& vm) {
  const Value v = vm.pop();
  OwnedValue owned(vm.heap(), v);
  return push_or_raise(vm, Fn(vm.heap(), vm.interns(), v));
}

// Unary minus and plus may run a dict flavour's arithmetic (a Counter's),
// which needs the context.
using ContextUnaryFn = Result<Value, RunError> (*)(InterpContext&, const Value&);
template <ContextUnaryFn Fn>
Step op_unary_in_context(Vm& vm) {
  const Value v = vm.pop();
  OwnedValue owned(vm.heap(), v);
  return push_or_raise(vm, Fn(vm, v));
}

// Binary and in-place opcodes alike: pop right then left, compute a new
// value, release both operands whatever the outcome. The dispatch loop has
// settled the pairs of ints and floats before (hot::number_arith).
template <BinaryOp Op>
Step op_binary(Vm& vm) {
  const Value right = vm.pop();
  const Value left = vm.pop();
  OwnedValue owned_right(vm.heap(), right);
  OwnedValue owned_left(vm.heap(), left);
  return push_or_raise(vm, binary_value(vm, Op, left, right));
}

// The join of two lists taken off the stack, pushed or raised, and then
// the left operand released before the right. Out of line: its result
// would cost the quick sum the frame of a run error.
[[gnu::noinline]] Step list_sum_pushed(Vm& vm, const List& lo, const List& ro, HeapId left, HeapId right) {
  auto joined = list_concat(vm.heap(), lo, ro);
  Step step = Step::Continue;
  if (joined.ok()) [[likely]] {
    vm.push(*joined);
  } else {
    step = vm.raise(joined.take_error());
  }
  vm.heap().dec_ref(left);
  vm.heap().dec_ref(right);
  return step;
}

[[gnu::always_inline]] inline Result<Value, RunError> placed_join(Heap& heap, std::string_view left,
                                                                  std::string_view right) {
  auto id = heap.allocate_joined_str(left, right);
  if (!id.ok()) [[unlikely]]
    return err(id.error().into_run_error());
  return Value::ref(*id);
}

// str + str and str += str, a str having no in-place extension: the joined
// str is made from both texts as the general operator makes it, and then
// the operands leave the stack, the left released before the right, as the
// general operator's pops and releases leave them. False, with nothing
// done, for any other pair.
[[gnu::always_inline]] inline bool add_strs(Vm& vm, Step& step) {
  const size_t n = vm.stack.size();
  if (n < 2) [[unlikely]]
    return false;
  Value* const operands = vm.stack.data() + (n - 2);
  Heap& heap = vm.heap();
  std::string_view left;
  std::string_view right;
  if (!str_value_text(operands[0], heap, vm.interns(), left) || !str_value_text(operands[1], heap, vm.interns(), right))
    return false;
  // The usual join, neither checked first nor interned, goes straight to
  // its placement, whose refusal is the one joined_str_value raises.
  const size_t total = left.size() + right.size();
  auto joined =
      total >= 2 && total < kConcatCheckFrom ? placed_join(heap, left, right) : joined_str_value(heap, left, right);
  const Value l = operands[0];
  const Value r = operands[1];
  if (joined.ok()) [[likely]] {
    operands[0] = *joined;
    vm.stack.truncate(n - 1);
    step = Step::Continue;
  } else {
    vm.stack.truncate(n - 2);
    step = vm.raise(joined.take_error());
  }
  heap.release(l);
  heap.release(r);
  return true;
}

// A date, datetime or timedelta on the left of + or -: the general
// operator asks nothing of it before its kind's row (it is no number, text,
// sequence or container), so the row is asked here at once. The operands
// stay on the stack until the answer takes the left one's place; then they
// are released, the left before the right, after the push or the raise, as
// op_binary releases them. False, with nothing done, when the row declines
// (a right operand of another kind): the general operator asks it again and
// goes on to the right operand's reflected step and its error.
template <BinaryOp Op>
[[gnu::always_inline]] inline bool date_row_arith(Vm& vm, Step& step) {
  const size_t n = vm.stack.size();
  if (n < 2) [[unlikely]]
    return false;
  Value* const operands = vm.stack.data() + (n - 2);
  const Value l = operands[0];
  if (!l.is(ValueKind::Ref)) return false;
  Heap& heap = vm.heap();
  const HeapKind kind = heap.get(l.as_ref()).kind();
  if (kind != HeapKind::DateTime && kind != HeapKind::Date && kind != HeapKind::TimeDelta) return false;
  const Value r = operands[1];
  const KindOps& row = kind_ops(kind);
  if (Op == BinaryOp::Add ? row.add == nullptr : row.sub == nullptr) [[unlikely]]
    return false;
  StepResult answer = Op == BinaryOp::Add ? row.add(heap, vm.interns(), l.as_ref(), r) : row.sub(heap, l.as_ref(), r);
  if (answer.is_not_handled()) return false;
  if (answer.is_value()) [[likely]] {
    operands[0] = answer.value();
    vm.stack.truncate(n - 1);
    step = Step::Continue;
  } else {
    vm.stack.truncate(n - 2);
    step = vm.raise(answer.take_error());
  }
  heap.release(l);
  heap.release(r);
  return true;
}

// Out of line: inline, the str join's frame was set up for the list sum
// too.
[[gnu::noinline]] Step add_strs_or_binary(Vm& vm) {
  if (Step step; add_strs(vm, step)) return step;
  if (Step step; date_row_arith<BinaryOp::Add>(vm, step)) return step;
  return op_binary<BinaryOp::Add>(vm);
}

// Binary - asks a date kind's row first, and otherwise is the general
// operator.
Step op_binary_sub(Vm& vm) {
  if (Step step; date_row_arith<BinaryOp::Sub>(vm, step)) return step;
  return op_binary<BinaryOp::Sub>(vm);
}

// The sum of two lists (the loop has found no number pair) goes straight
// to their join, which the general operator reaches first for them too
// (same_sequence_concat), with the same pops and releases around it. A
// short sum that fits is made at once, with nothing to raise.
Step op_binary_add(Vm& vm) {
  const size_t n = vm.stack.size();
  if (n >= 2) {
    const Value& l = vm.stack[n - 2];
    const Value& r = vm.stack[n - 1];
    Heap& heap = vm.heap();
    const List* lo = l.is(ValueKind::Ref) ? heap.get(l.as_ref()).get<List>() : nullptr;
    const List* ro = lo != nullptr && r.is(ValueKind::Ref) ? heap.get(r.as_ref()).get<List>() : nullptr;
    if (ro != nullptr) {
      const HeapId right = r.as_ref();
      const HeapId left = l.as_ref();
      if (const HeapId sum = quick_list_concat(heap, *lo, *ro)) {
        vm.stack.truncate(n - 1);
        vm.stack.back() = Value::ref(sum);
        heap.dec_ref(left);
        heap.dec_ref(right);
        return Step::Continue;
      }
      vm.stack.truncate(n - 2);
      return list_sum_pushed(vm, *lo, *ro, left, right);
    }
  }
  return add_strs_or_binary(vm);
}

// An in-place operator first offers a dict with a flavour on the left its
// in-place update, which the flavour's row applies or declines (a Counter
// has -=, &= and |=); every other operand pair is the binary operator (so
// `s |= t` binds a new set).
template <BinaryOp Op>
Step op_inplace(Vm& vm) {
  const Value& left = vm.at_depth(1);
  if (left.is(ValueKind::Ref) && vm.heap().get(left.as_ref()).kind() == HeapKind::Dict) {
    const Value right = vm.pop();
    const Value target = vm.pop();
    OwnedValue owned_right(vm.heap(), right);
    OwnedValue owned_left(vm.heap(), target);
    const auto inplace = dict_flavour_ops(*vm.heap().get(target.as_ref()).get<Dict>()).inplace;
    auto applied = inplace != nullptr ? inplace(vm, Op, target.as_ref(), right) : Result<bool, RunError>(false);
    if (!applied.ok()) return vm.raise(applied.take_error());
    if (*applied) {
      vm.push(owned_left.take());
      return Step::Continue;
    }
    return push_or_raise(vm, binary_value(vm, Op, target, right));
  }
  return op_binary<Op>(vm);
}

// += first offers a mutable left operand its own extension; otherwise it is
// binary + whose TypeError shows "+=".
Step op_inplace_add(Vm& vm) {
  if (Step step; add_strs(vm, step)) return step;
  const Value right = vm.pop();
  const Value left = vm.pop();
  OwnedValue owned_right(vm.heap(), right);
  OwnedValue owned_left(vm.heap(), left);
  if (left.is(ValueKind::Ref)) {
    auto extended = iadd_by_kind(vm, left.as_ref(), right);
    if (!extended.ok()) return vm.raise(extended.take_error());
    if (*extended) {
      vm.push(owned_left.take());
      return Step::Continue;
    }
  }
  StepResult r = add_values(vm.heap(), vm.interns(), left, right);
  if (r.is_not_handled()) r = radd_values(vm.heap(), right, left);
  if (r.is_error()) return vm.raise(r.take_error());
  if (r.is_not_handled()) return vm.raise(binary_op_error_for(vm.heap(), vm.interns(), "+=", left, right));
  vm.push(r.value());
  return Step::Continue;
}

Step compare_identity(Vm& vm, bool negate) {
  const Value right = vm.pop();
  const Value left = vm.pop();
  const bool same = is_identical(left, right);
  vm.heap().release(left);
  vm.heap().release(right);
  vm.push(Value::boolean(same != negate));
  return Step::Continue;
}
// == and != of two instances whose classes compare by identity, the
// answer taking the left operand's place: nothing to look up or call, and
// the releases in the order of the general path below.
[[gnu::always_inline]] inline bool identity_compared(Vm& vm, bool negate) {
  const size_t n = vm.stack.size();
  if (n < 2) [[unlikely]]
    return false;
  // Read in place, field by field: the operands were pushed just before,
  // and a copy of each whole would wait for those stores to land.
  const Value& left = vm.stack[n - 2];
  const Value& right = vm.stack[n - 1];
  const std::optional<bool> same = identity_instances_eq(vm.heap(), vm.interns(), left, right);
  if (!same) return false;
  const HeapId l = left.as_ref();
  const HeapId r = right.as_ref();
  vm.stack[n - 2] = Value::boolean(*same != negate);
  vm.stack.truncate(n - 1);
  vm.heap().release(Value::ref(l));
  vm.heap().release(Value::ref(r));
  return true;
}

// Out of line, so that the identity test before it keeps a small frame.
template <CompareOp Op>
[[gnu::noinline]] Step compare_general(Vm& vm) {
  const Value right = vm.pop();
  const Value left = vm.pop();
  OwnedValue owned_right(vm.heap(), right);
  OwnedValue owned_left(vm.heap(), left);
  return push_or_raise(vm, compare_values(vm, Op, left, right));
}

template <CompareOp Op>
Step op_compare(Vm& vm) {
  if constexpr (Op == CompareOp::Eq || Op == CompareOp::Ne) {
    if (identity_compared(vm, Op == CompareOp::Ne)) return Step::Continue;
  }
  return compare_general<Op>(vm);
}

// Out of line, so that the quick lookup keeps a small frame.
template <bool Negate>
[[gnu::noinline]] Step contains_general(Vm& vm) {
  const Value container = vm.pop();
  const Value item = vm.pop();
  OwnedValue owned_container(vm.heap(), container);
  OwnedValue owned_item(vm.heap(), item);
  auto found = contains_op(vm, container, item);
  if (!found.ok()) return vm.raise(found.take_error());
  vm.push(Value::boolean(*found != Negate));
  return Step::Continue;
}

// The answer the quick lookup decides takes the item's place on the stack:
// no pop, push or room test, and the two releases in the order the general
// path makes them (the container first), so that what they free is freed
// in the same order.
// The container's slot is looked up once, for the lookup and the release.
template <bool Negate>
Step op_contains(Vm& vm) {
  const size_t n = vm.stack.size();
  if (n >= 2 && vm.stack[n - 1].is(ValueKind::Ref)) [[likely]] {
    Value* const operands = vm.stack.data() + (n - 2);
    const HeapId container = operands[1].as_ref();
    Heap& heap = vm.heap();
    HeapSlot& slot = heap.live_slot(container);
    const uint64_t at = contains_quick_in(vm, slot.payload, operands[0]);
    if (at != kKeyUndecided) {
      const Value item = operands[0];
      operands[0] = Value::boolean((at != kKeyMissing) != Negate);
      vm.stack.truncate(n - 1);
      heap.release_in(container, slot);
      heap.release(item);
      return Step::Continue;
    }
  }
  return contains_general<Negate>(vm);
}

Step op_compare_is(Vm& vm) { return compare_identity(vm, false); }
Step op_compare_is_not(Vm& vm) { return compare_identity(vm, true); }

Step op_binary_mat_mul(Vm& vm) {
  vm.heap().release(vm.pop());
  vm.heap().release(vm.pop());
  return vm.raise(exc_error(ExcType::NotImplementedError, "matrix multiplication (@) is not supported"));
}

}  // namespace

void add_operator_handlers(HandlerTable& t) {
  auto set = [&](Opcode op, Handler h) { t[static_cast<size_t>(op)] = h; };
  set(Opcode::UnaryNot, op_unary_not);
  set(Opcode::UnaryNeg, op_unary_in_context<unary_neg_value>);
  set(Opcode::UnaryPos, op_unary_in_context<unary_pos_value>);
  set(Opcode::UnaryInvert, op_unary<unary_invert_value>);
  set(Opcode::BinaryAdd, op_binary_add);
  set(Opcode::BinarySub, op_binary_sub);
  set(Opcode::BinaryMul, op_binary<BinaryOp::Mul>);
  set(Opcode::BinaryDiv, op_binary<BinaryOp::TrueDiv>);
  set(Opcode::BinaryFloorDiv, op_binary<BinaryOp::FloorDiv>);
  set(Opcode::BinaryMod, op_binary<BinaryOp::Mod>);
  set(Opcode::BinaryPow, op_binary<BinaryOp::Pow>);
  set(Opcode::BinaryAnd, op_binary<BinaryOp::And>);
  set(Opcode::BinaryOr, op_binary<BinaryOp::Or>);
  set(Opcode::BinaryXor, op_binary<BinaryOp::Xor>);
  set(Opcode::BinaryLShift, op_binary<BinaryOp::LShift>);
  set(Opcode::BinaryRShift, op_binary<BinaryOp::RShift>);
  set(Opcode::InplaceAdd, op_inplace_add);
  set(Opcode::InplaceSub, op_inplace<BinaryOp::Sub>);
  set(Opcode::InplaceMul, op_inplace<BinaryOp::Mul>);
  set(Opcode::InplaceDiv, op_inplace<BinaryOp::TrueDiv>);
  set(Opcode::InplaceFloorDiv, op_inplace<BinaryOp::FloorDiv>);
  set(Opcode::InplaceMod, op_inplace<BinaryOp::Mod>);
  set(Opcode::InplacePow, op_inplace<BinaryOp::Pow>);
  set(Opcode::InplaceAnd, op_inplace<BinaryOp::And>);
  set(Opcode::InplaceOr, op_inplace<BinaryOp::Or>);
  set(Opcode::InplaceXor, op_inplace<BinaryOp::Xor>);
  set(Opcode::InplaceLShift, op_inplace<BinaryOp::LShift>);
  set(Opcode::InplaceRShift, op_inplace<BinaryOp::RShift>);
  set(Opcode::CompareEq, op_compare<CompareOp::Eq>);
  set(Opcode::CompareNe, op_compare<CompareOp::Ne>);
  set(Opcode::CompareLt, op_compare<CompareOp::Lt>);
  set(Opcode::CompareLe, op_compare<CompareOp::Le>);
  set(Opcode::CompareGt, op_compare<CompareOp::Gt>);
  set(Opcode::CompareGe, op_compare<CompareOp::Ge>);
  set(Opcode::CompareIn, op_contains<false>);
  set(Opcode::CompareNotIn, op_contains<true>);
  set(Opcode::CompareIs, op_compare_is);
  set(Opcode::CompareIsNot, op_compare_is_not);
  set(Opcode::BinaryMatMul, op_binary_mat_mul);
}

}  // namespace jeq::interp
