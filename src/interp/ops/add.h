// The + tables by heap kind: the left operand's implementation, the
// reflected one of the right operand, and the in-place step of +=.
#pragma once

#include <optional>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/heap.h"
#include "interp/ops/step.h"
#include "interp/value/interns.h"

namespace jeq::interp {

// left + right with a heap left operand; both borrowed.
StepResult add_by_kind(Heap& heap, const Interns& interns, HeapId left, const Value& right);
// left + right by the heap right operand's kind, after the left step declined.
StepResult radd_by_kind(Heap& heap, HeapId right, const Value& left);
// list + list and tuple + tuple, which run no user code and which every
// step of the general dispatch declines until the left kind's own + joins
// them: answered directly. Nothing when the operands are any other pair.
std::optional<Result<Value, RunError>> same_sequence_concat(Heap& heap, const Value& left, const Value& right);
// The in-place step of +=: true when the left object was extended, false to
// go on with binary +.
Result<bool, RunError> iadd_by_kind(InterpContext& ctx, HeapId left, const Value& right);

}  // namespace jeq::interp
