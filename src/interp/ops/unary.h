// Unary minus, plus and invert of heap operands, chosen by the operand's heap kind.
// NotHandled becomes the "bad operand type for unary" TypeError of the
// dispatch loop.
#pragma once

#include "interp/heap/heap.h"
#include "interp/ops/step.h"

namespace jeq::interp {

// The operand is borrowed; a result is a new reference.
StepResult unary_neg_heap(Heap& heap, HeapId operand);
StepResult unary_pos_heap(Heap& heap, HeapId operand);
StepResult unary_invert_heap(Heap& heap, HeapId operand);

// The TypeError "bad operand type for unary {op}: '{type}'".
RunError unary_op_error(char op, std::string_view type_name);

}  // namespace jeq::interp
