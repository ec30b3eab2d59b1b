// The order of lists, of tuples with named tuples and of deques: item by
// item, the first unequal pair deciding, then the shorter first.
#pragma once

#include <optional>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/ops/numeric_cmp.h"

namespace jeq::interp {

// The sequence order of two borrowed values; none when they are not two
// lists, two deques, or two of tuple and named tuple. Counts one level of
// call depth.
Result<std::optional<PyOrdering>, RunError> sequence_order(InterpContext& ctx, const Value& l, const Value& r);

}  // namespace jeq::interp
