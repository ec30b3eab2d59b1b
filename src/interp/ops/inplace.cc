/*
 * Tries the left operand's own in-place update first, and computes a new value through the binary
 * operator only when that is declined. Addition takes a separate path, with its own per-kind
 * update and error text.
 */
#include "interp/ops/inplace.h"

#include "interp/ops/add.h"
#include "interp/ops/dict_flavour.h"

namespace jeq::interp {
namespace {

Result<std::optional<Value>, RunError> inplace_add(InterpContext& ctx, const Value& left, const Value& right) {
  if (left.is(ValueKind::Ref)) {
    auto extended = iadd_by_kind(ctx, left.as_ref(), right);
    JEQ_TRY(extended);
    if (*extended) return std::optional<Value>();
  }
  StepResult r = add_values(ctx.heap(), ctx.interns(), left, right);
  // The reflected step takes its operands swapped, and runs only when the forward step declined
  // rather than failed.
  if (r.is_not_handled()) r = radd_values(ctx.heap(), right, left);
  if (r.is_error()) return err(r.take_error());
  if (r.is_not_handled()) return err(binary_op_error_for(ctx.heap(), ctx.interns(), "+=", left, right));
  return std::optional<Value>(r.value());
}

}  // namespace

Result<std::optional<Value>, RunError> inplace_value(InterpContext& ctx, BinaryOp op, const Value& left,
                                                     const Value& right) {
  if (op == BinaryOp::Add) return inplace_add(ctx, left, right);
  if (left.is(ValueKind::Ref)) {
    if (const Dict* d = ctx.heap().get(left.as_ref()).get<Dict>()) {
      // A dict whose flavour has no in-place function, or whose function declines, falls through
      // to the binary operator below.
      if (const auto inplace = dict_flavour_ops(*d).inplace) {
        auto applied = inplace(ctx, op, left.as_ref(), right);
        JEQ_TRY(applied);
        if (*applied) return std::optional<Value>();
      }
    }
  }
  auto made = binary_value(ctx, op, left, right);
  JEQ_TRY(made);
  return std::optional<Value>(*made);
}

}  // namespace jeq::interp
