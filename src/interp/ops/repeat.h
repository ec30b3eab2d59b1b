// Repetition: a sequence times an integer count, and the * table by heap
// kind. The same functions serve seq * n and n * seq.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "interp/heap/heap.h"
#include "interp/ops/step.h"
#include "interp/value/interns.h"

namespace jeq::interp {

// The count of a repetition: none (NotHandled) for a value that is no
// integer; negative counts are 0; a big integer beyond 64 bits is an
// OverflowError.
Result<std::optional<uint64_t>, RunError> repeat_count(Heap& heap, const Value& v);

// The text repeated `count` times as a str value, after the size check.
StepResult str_repeat_value(Heap& heap, std::string_view text, uint64_t count);
// The same for bytes: always a new heap bytes object.
StepResult bytes_repeat_value(Heap& heap, std::string_view bytes, uint64_t count);

// The items repeated `count` times as new references, after the estimate of
// 16 bytes per item; the deadline is looked at after every 64th repetition
// and a passed one discards the partial copy.
Result<ValueVec, RunError> repeat_items(Heap& heap, std::span<const Value> items, uint64_t count);

StepResult str_mul(Heap& heap, HeapId seq, const Value& other);
StepResult bytes_mul(Heap& heap, HeapId seq, const Value& other);
StepResult list_mul(Heap& heap, HeapId seq, const Value& other);
StepResult tuple_mul(Heap& heap, HeapId seq, const Value& other);

// * with a heap object whose kind selects the implementation, and the other
// operand; both borrowed.
StepResult mul_by_kind(Heap& heap, HeapId object, const Value& other);

}  // namespace jeq::interp
