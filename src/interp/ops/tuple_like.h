// Named tuples in + and *: their results are plain tuples; deques keep
// their maxlen through both.
#pragma once

#include <optional>
#include <vector>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/heap.h"
#include "interp/ops/step.h"

namespace jeq::interp {

// New references to the items of a tuple or named tuple (16 bytes per item
// checked); none for every other value.
std::optional<Result<ValueVec, RunError>> tuple_like_items(Heap& heap, const Value& v);

StepResult namedtuple_add(Heap& heap, HeapId left, const Value& right);
StepResult namedtuple_radd(Heap& heap, HeapId right, const Value& left);
StepResult namedtuple_mul(Heap& heap, HeapId seq, const Value& other);

StepResult deque_add(Heap& heap, HeapId left, const Value& right);
StepResult deque_mul(Heap& heap, HeapId seq, const Value& other);

// Appends every item of an iterable (borrowed) at the deque's right end;
// past its maxlen the oldest items fall off the left end.
Result<void, RunError> deque_extend_from_iter(InterpContext& ctx, HeapId deque, const Value& iterable);

// The items of a deque front to back as new references, checked.
Result<ValueVec, RunError> deque_to_vec(Heap& heap, HeapId deque);

}  // namespace jeq::interp
