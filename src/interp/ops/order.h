// The order of lists, of tuples with named tuples, and of two objects of a
// kind whose row has an order (deques): item by item, the first unequal
// pair deciding, then the shorter first.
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

// What the sequence orders share. One pair of items: the ordering that
// decides, or none to go on; items without an order, or with none between
// them (a NaN), still go on when == finds them equal, so a sequence order
// never stops at items its == passes. Then, when every pair went on, the
// shorter sequence first.
Result<std::optional<PyOrdering>, RunError> order_pair(InterpContext& ctx, const Value& a, const Value& b);
PyOrdering by_length(uint64_t a, uint64_t b);

// The order of two tuples as sequence_order gives it, without the machine:
// none when a pair of items has no quick order (see quick_items_order),
// when either is not a plain tuple, or when the comparison would be refused
// its level of call depth.
std::optional<PyOrdering> quick_tuple_order(InterpContext& ctx, HeapId l, HeapId r);

}  // namespace jeq::interp
