// Exact ordering of numbers of every kind against each other: Bool, Int,
// Float and heap big integers. Integers are never rounded to doubles.
#pragma once

#include <cstdint>
#include <optional>

#include "interp/heap/heap.h"
#include "interp/value/bigint.h"

namespace jeq::interp {

// Unordered: both are numbers but a NaN takes part. Incomparable: the kinds
// have no order at all (used by the callers for non-numbers).
enum class PyOrdering : uint8_t { Less, Equal, Greater, Unordered, Incomparable };

PyOrdering int_cmp_float(int64_t i, double x);
PyOrdering long_int_cmp_double(const BigInt& b, double x);
PyOrdering long_int_cmp_int(const BigInt& b, int64_t i);

// The order of two numbers; none when either operand is not a number.
std::optional<PyOrdering> numeric_cmp(Heap& heap, const Value& l, const Value& r);

// numeric_cmp of two values that are each a Bool, an Int or a Float.
PyOrdering small_number_cmp(const Value& l, const Value& r);

// Whether an ordering satisfies a comparison: Lt, Le, Gt, Ge by their codes
// 2 to 5; Unordered satisfies none.
bool ordering_satisfies(PyOrdering o, uint8_t code);

}  // namespace jeq::interp
