// Named tuples in + and *: their results are plain tuples; deques keep
// their maxlen through both.
#pragma once

#include <optional>
#include <vector>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/heap.h"
#include "interp/ops/step.h"
#include "interp/value/interns.h"

namespace jeq::interp {

// New references to the items of a tuple or named tuple (16 bytes per item
// checked); none for every other value.
std::optional<Result<ValueVec, RunError>> tuple_like_items(Heap& heap, const Value& v);

StepResult namedtuple_add(Heap& heap, HeapId left, const Value& right);
StepResult namedtuple_radd(Heap& heap, HeapId right, const Value& left);
StepResult namedtuple_mul(Heap& heap, HeapId seq, const Value& other);

StepResult deque_add(Heap& heap, HeapId left, const Value& right);
StepResult deque_mul(Heap& heap, HeapId seq, const Value& other);

// Removes items from the left of a deque's items (front to back) until at
// most `maxlen` remain; the removed items are released.
void deque_trim_to_maxlen(Heap& heap, ValueVec& items, size_t maxlen);
// A new deque of the items (taken over, front to back) and a maximum; the
// memory limit's refusal releases them.
Result<Value, RunError> new_deque_value(Heap& heap, ValueVec items, std::optional<size_t> maxlen);

// A bool, int or big integer (interned or heap) as a deque index; none for
// every other value, an instance with __index__ included. A big integer
// outside the signed 64-bit range is the error `too_large` builds.
Result<std::optional<int64_t>, RunError> deque_index_from_value(Heap& heap, const Interns& interns, const Value& v,
                                                                RunError (*too_large)());

// The items of a deque front to back as new references, checked.
Result<ValueVec, RunError> deque_to_vec(Heap& heap, HeapId deque);

}  // namespace jeq::interp
