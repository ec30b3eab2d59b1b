// The ordering operators between two Counters: multiset inclusion, a
// missing count standing for zero.
#pragma once

#include <optional>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/ops/step.h"

namespace jeq::interp {

// The answer of `l op r` (op Lt to Ge) when both are Counters; none for
// every other pair of operands.
Result<std::optional<bool>, RunError> counter_inclusion(InterpContext& ctx, CompareOp op, const Value& l,
                                                        const Value& r);

}  // namespace jeq::interp
