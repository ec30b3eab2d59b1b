// Counter arithmetic: counts combine with the interpreter's own + and - and
// ordering, and every result drops the entries whose count is not greater
// than zero. Binary and unary operators build a new Counter; the in-place
// forms change the left one. Loops run over snapshots of the entries, so
// no loop walks a dict it changes.
#pragma once

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/ops/numeric.h"
#include "interp/ops/step.h"

namespace jeq::interp {

// Adds `amount` to the count of `key` (both borrowed), or subtracts it:
// existing - amount, amount + existing in pair form (a mapping or keyword
// pair of update and of the constructor), existing + amount for a counted
// element and for the operators.
Result<void, RunError> counter_add_to_key(InterpContext& ctx, HeapId counter, const Value& key, const Value& amount,
                                          bool subtract, bool pair_form);

// + - & | with a Counter left and a Counter right; NotHandled for every
// other pair (a plain dict on either side included).
StepResult counter_binary_op(InterpContext& ctx, BinaryOp op, HeapId left, const Value& right);
// Unary + and - of a Counter; NotHandled for any other operand.
StepResult counter_unary(InterpContext& ctx, HeapId operand, bool negate);
// += -= &= |= on a Counter left: true when applied, false when the left
// operand is no Counter (the binary operator runs instead).
Result<bool, RunError> counter_inplace_op(InterpContext& ctx, BinaryOp op, HeapId left, const Value& right);

}  // namespace jeq::interp
