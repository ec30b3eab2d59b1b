// The operators of the date and time kinds: sums and differences of dates,
// datetimes and timedeltas, a timedelta scaled and divided by an integer,
// its negation, equality of the five kinds and the order of dates,
// datetimes, times and timedeltas. A date or datetime result outside years
// 1 to 9999 raises OverflowError "date value out of range"; a timedelta
// result beyond the day range raises the error of timedelta_from_micros.
#pragma once

#include <optional>

#include "interp/heap/heap.h"
#include "interp/ops/heap_eq.h"
#include "interp/ops/numeric_cmp.h"
#include "interp/ops/step.h"

namespace jeq::interp {

// `left + right`, `left - right`, `left / right` and `left // right` with a
// date, datetime or timedelta on the left (borrowed); NotHandled for other
// right operands.
StepResult date_add(Heap& heap, HeapId left, const Value& right);
StepResult date_sub(Heap& heap, HeapId left, const Value& right);
StepResult timedelta_truediv(Heap& heap, HeapId left, const Value& right);
StepResult timedelta_floordiv(Heap& heap, HeapId left, const Value& right);
// A timedelta times a bool or int, on either side.
StepResult timedelta_mul(Heap& heap, HeapId delta, const Value& factor);
// -delta, and +delta (the same object).
StepResult timedelta_neg(Heap& heap, HeapId delta);
StepResult timedelta_pos(Heap& heap, HeapId delta);
// abs(delta): the object itself when not negative.
Result<Value, RunError> timedelta_abs(Heap& heap, HeapId delta);

// Equality of a date-family object with any value.
EqResult date_family_eq(InterpContext& ctx, HeapId left, const Value& right);
// The order of two date-family values of one kind; none when `l` is not of
// an ordered date kind; Incomparable for other pairs.
std::optional<PyOrdering> date_family_order(Heap& heap, const Value& l, const Value& r);

}  // namespace jeq::interp
