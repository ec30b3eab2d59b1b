// The equality and orderings of Counters: == and the inclusion operators
// between two Counters (a missing count standing for zero), and the order
// of one Counter's entries by count, largest first.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/ops/heap_eq.h"
#include "interp/ops/step.h"

namespace jeq::interp {

// l == r for two Counters: the same count for every key, a key one of them
// lacks counting as zero.
EqResult counter_eq(InterpContext& ctx, HeapId left, HeapId right);

// The answer of `l op r` (op Lt to Ge) when both are Counters; none for
// every other pair of operands.
Result<std::optional<bool>, RunError> counter_inclusion(InterpContext& ctx, CompareOp op, const Value& l,
                                                        const Value& r);

// The entry positions of a Counter ordered by its counts (consumed), largest
// first and stably: a count moves before an earlier one only when the
// earlier one is less by Python's `<`. Equal and unordered counts (a NaN)
// keep their order; counts without an order fail with the TypeError naming
// the earlier count's type first.
Result<RunVec<uint64_t>, RunError> counter_sorted_order(InterpContext& ctx, ValueVec counts);

}  // namespace jeq::interp
