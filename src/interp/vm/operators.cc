// The operator opcodes: the machine pops the operands, the operator
// services compute, and the machine pushes or raises.
#include <string>

#include "base/result.h"
#include "interp/heap/typed_eq.h"
#include "interp/ops/compare.h"
#include "interp/ops/contains.h"
#include "interp/ops/dispatch.h"
#include "interp/ops/inplace.h"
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

// Pops right then left and pushes what `f` computes of them (a new value);
// both operands are released whatever the outcome.
template <class F>
Step binary_step(Vm& vm, F f) {
  const Value right = vm.pop();
  const Value left = vm.pop();
  OwnedValue owned_right(vm.heap(), right);
  OwnedValue owned_left(vm.heap(), left);
  return push_or_raise(vm, f(left, right));
}

// The dispatch loop has settled the pairs of ints and floats before
// (hot::number_arith).
template <BinaryOp Op>
Step op_binary(Vm& vm) {
  return binary_step(vm, [&vm](const Value& l, const Value& r) { return binary_value(vm, Op, l, r); });
}

// The left operand may be updated in place and pushed back.
template <BinaryOp Op>
Step op_inplace(Vm& vm) {
  const Value right = vm.pop();
  const Value left = vm.pop();
  OwnedValue owned_right(vm.heap(), right);
  OwnedValue owned_left(vm.heap(), left);
  auto r = inplace_value(vm, Op, left, right);
  if (!r.ok()) return vm.raise(r.take_error());
  vm.push(*r ? **r : owned_left.take());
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
template <CompareOp Op>
Step op_compare(Vm& vm) {
  return binary_step(vm, [&vm](const Value& l, const Value& r) { return compare_values(vm, Op, l, r); });
}

// The container is the right operand.
template <bool Negate>
Step op_contains(Vm& vm) {
  return binary_step(vm, [&vm](const Value& item, const Value& container) -> Result<Value, RunError> {
    auto found = contains_op(vm, container, item);
    JEQ_TRY(found);
    return Value::boolean(*found != Negate);
  });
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
  set(Opcode::BinaryAdd, op_binary<BinaryOp::Add>);
  set(Opcode::BinarySub, op_binary<BinaryOp::Sub>);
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
  set(Opcode::InplaceAdd, op_inplace<BinaryOp::Add>);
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
