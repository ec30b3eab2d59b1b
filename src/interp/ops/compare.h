// Ordering and equality of numbers, texts and byte strings, and the
// comparison operators built on them.
#pragma once

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/ops/numeric_cmp.h"
#include "interp/ops/step.h"
#include "interp/value/interns.h"

namespace jeq::interp {

// Python ordering of two borrowed values. Bool orders as an int, numbers
// exactly across kinds, str and bytes bytewise with the shorter first,
// lists, deques and tuples with named tuples item by item; every other pair
// is Incomparable.
Result<PyOrdering, RunError> py_cmp(InterpContext& ctx, const Value& l, const Value& r);

// py_cmp of the pairs that need neither the machine nor a reference: two
// numbers that are not heap big integers, or two strs; none for every other
// pair. Sorts, tuple orders and max() meet these pairs most, and each heap
// str's slot is read once.
std::optional<PyOrdering> quick_order(const Heap& heap, const Interns& interns, const Value& l, const Value& r);

// One step of ==: True, False or NotImplemented. Numbers, texts and bytes
// by value, heap objects by their kind's rule (containers item by item,
// identity first, each comparison one level of the call depth).
Result<Value, RunError> value_eq(InterpContext& ctx, const Value& l, const Value& r);
// The value of ==: the step, the reflected step, then the identity as a
// Bool; owned (a user __eq__ may answer any value).
Result<Value, RunError> equality_value(InterpContext& ctx, const Value& l, const Value& r);
// Full == as a truth: the truth of equality_value.
Result<bool, RunError> value_eq_bool(InterpContext& ctx, const Value& l, const Value& r);

// A comparison by code Eq to Ge: equality_value for Eq, a Bool for the
// others (owned). The ordering codes order
// two Counters by inclusion and raise the "not supported between
// instances" TypeError for incomparable kinds.
Result<Value, RunError> compare_values(InterpContext& ctx, CompareOp op, const Value& l, const Value& r);

}  // namespace jeq::interp
