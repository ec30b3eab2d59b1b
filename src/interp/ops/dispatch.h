// The entry of every binary arithmetic and bitwise operator: the immediate
// step on numbers and interned text, the left operand's heap kind, the right
// operand's heap kind (reflected), and the TypeError when none applies.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/heap.h"
#include "interp/ops/numeric.h"
#include "interp/ops/step.h"
#include "interp/value/interns.h"

namespace jeq::interp {

// The symbol an operator shows in its TypeError ("**" shows "** or pow()").
std::string_view binary_symbol(BinaryOp op);

// Steps 1 to 3 of `left OP right`; both operands borrowed. NotHandled when
// no rule applies.
StepResult binary_steps(Heap& heap, const Interns& interns, BinaryOp op, const Value& left, const Value& right);

// All four steps: a new value, or the error of a rule or of binary_op_error.
Result<Value, RunError> binary_value(Heap& heap, const Interns& interns, BinaryOp op, const Value& left,
                                     const Value& right);

// The same steps with the interpreter's context, which the containers'
// operators need (hashing, __eq__, count arithmetic): sets, frozensets and
// dict views in - & | ^, Counters in + - & |. The machine's operators use
// these.
StepResult binary_steps(InterpContext& ctx, BinaryOp op, const Value& left, const Value& right);
Result<Value, RunError> binary_value(InterpContext& ctx, BinaryOp op, const Value& left, const Value& right);

// The immediate and left steps of +, then its reflected step (a right
// operand that is no heap reference gives NotHandled at once).
StepResult add_values(Heap& heap, const Interns& interns, const Value& left, const Value& right);
StepResult radd_values(Heap& heap, const Value& right, const Value& left);

// The operator TypeError, its row chosen by the left operand's type:
// concatenation wording for str, list and deque under "+" and "+=".
RunError binary_op_error(std::string_view symbol, Type left_type, std::string left_name, std::string right_name);

// The TypeError of all four steps for these operands.
RunError binary_op_error_for(Heap& heap, const Interns& interns, std::string_view symbol, const Value& left,
                             const Value& right);

// Unary minus, plus and invert of any value: numbers here, heap kinds by
// their tables; the TypeError "bad operand type for unary" otherwise. The
// operand is borrowed, the result a new value.
Result<Value, RunError> unary_neg_value(Heap& heap, const Interns& interns, const Value& v);
Result<Value, RunError> unary_pos_value(Heap& heap, const Interns& interns, const Value& v);
Result<Value, RunError> unary_invert_value(Heap& heap, const Interns& interns, const Value& v);
// Unary minus and plus with the context, which a Counter operand needs.
Result<Value, RunError> unary_neg_value(InterpContext& ctx, const Value& v);
Result<Value, RunError> unary_pos_value(InterpContext& ctx, const Value& v);

}  // namespace jeq::interp
