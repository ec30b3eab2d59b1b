// The + tables by heap kind: the left operand's implementation, the
// reflected one of the right operand, and the in-place step of +=.
#pragma once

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
// The in-place step of +=: true when the left object was extended, false to
// go on with binary +.
Result<bool, RunError> iadd_by_kind(InterpContext& ctx, HeapId left, const Value& right);

}  // namespace jeq::interp
