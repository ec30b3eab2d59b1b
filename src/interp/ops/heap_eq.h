// Equality of the heap kinds that have one of their own, chosen by the left
// operand's kind: containers by their items, ranges, slices and functions
// by their fields.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "interp/heap/context.h"

namespace jeq::interp {

enum class EqAnswer : uint8_t { Unequal, Equal, NotComparable };
using EqResult = Result<EqAnswer, RunError>;

// Equality of a heap object (borrowed, its kind's rule) with any value;
// NotComparable when the right value is not a kind the left one compares
// with. Container comparisons count one level of call depth each.
EqResult heap_eq(InterpContext& ctx, HeapId left, const Value& right);

// The per-kind rules, also used by the table.
EqResult list_eq(InterpContext& ctx, HeapId left, const Value& right);
EqResult tuple_eq(InterpContext& ctx, HeapId left, const Value& right);
EqResult namedtuple_eq(InterpContext& ctx, HeapId left, const Value& right);
EqResult dict_eq(InterpContext& ctx, HeapId left, const Value& right);
EqResult dict_keys_eq(InterpContext& ctx, HeapId left, const Value& right);
EqResult dict_items_eq(InterpContext& ctx, HeapId left, const Value& right);
EqResult set_eq(InterpContext& ctx, HeapId left, const Value& right);

// Both dicts' entries match by key and value, order aside.
EqResult dict_eq_entries(InterpContext& ctx, HeapId left, HeapId right);

// Items compare by identity, then by ==.
Result<bool, RunError> items_equal(InterpContext& ctx, const Value& a, const Value& b);

}  // namespace jeq::interp
