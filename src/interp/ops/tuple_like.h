// Named tuples in + and *: their results are plain tuples.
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

}  // namespace jeq::interp
