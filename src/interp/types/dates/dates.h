// The date and time kinds (date, datetime, time, timedelta and timezone):
// everything they do lives in this folder, beside the checked payloads and
// the hash the heap keeps for them (interp/heap/date_values.h,
// interp/heap/date_hash.h). The rest of the interpreter reaches them
// through their rows of the kind tables, which `date_rows` fills, and the
// builtins through the constructors and class-level calls declared here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/ops/heap_eq.h"
#include "interp/ops/numeric_cmp.h"
#include "interp/ops/step.h"
#include "interp/types/kind_rows.h"
#include "interp/types/readers.h"
#include "interp/vm/call_result.h"
#include "interp/vm/vm.h"

namespace jeq::interp::types {

// Fills the rows of the five kinds.
void date_rows(KindRows& rows);

// The constructors date(), datetime(), time(), timedelta() and timezone();
// the pack is consumed.
Result<Value, RunError> construct_date(Vm& vm, ArgValues args);
Result<Value, RunError> construct_datetime(Vm& vm, ArgValues args);
Result<Value, RunError> construct_time(Vm& vm, ArgValues args);
Result<Value, RunError> construct_timedelta(Vm& vm, ArgValues args);
Result<Value, RunError> construct_timezone(Vm& vm, ArgValues args);

// The operators (operators.cc): sums and differences of dates, datetimes
// and timedeltas, a timedelta scaled and divided by an integer, its
// negation, equality of the five kinds and the order of dates, datetimes,
// times and timedeltas. A date or datetime result outside years 1 to 9999
// raises OverflowError "date value out of range"; a timedelta result beyond
// the day range raises the error of timedelta_from_micros.
//
// `left + right`, `left - right`, `left / right` and `left // right` with a
// date, datetime or timedelta on the left (borrowed); NotHandled for other
// right operands.
StepResult date_add(Heap& heap, const Interns& interns, HeapId left, const Value& right);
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
// The order of a date, datetime, time or timedelta with any value:
// Incomparable unless the right value is of the same kind.
PyOrdering date_family_order(Heap& heap, HeapId left, const Value& right);

// The fixed attributes (attributes.cc); none when the kind has no such
// attribute.
ReadResult date_getattr(Vm& vm, HeapId id, const AttrName& name);
ReadResult datetime_getattr(Vm& vm, HeapId id, const AttrName& name);
ReadResult timedelta_getattr(Vm& vm, HeapId id, const AttrName& name);
ReadResult time_getattr(Vm& vm, HeapId id, const AttrName& name);
// The class-level attributes of the date and time types (timezone.utc);
// none when the type has no such attribute.
ReadResult date_type_getattr(Vm& vm, TypeCode type, const AttrName& name);
// The tzinfo of a datetime: its timezone object, None when naive, or a new
// timezone of its stored offset.
Result<Value, RunError> datetime_tzinfo_value(Vm& vm, const DateTime& dt);

// strftime of a date, a datetime or a time (strftime.cc); ValueError
// "Invalid format string" for a format the formatter refuses.
Result<std::string, RunError> date_strftime(Heap& heap, const HeapObject& o, std::string_view format);

// A tzinfo argument (borrowed): none for None; for a timezone object a copy
// of its offset and name and its id; else TypeError "tzinfo argument must be
// None or of a tzinfo subclass, not type '{}'".
struct TzinfoArg {
  std::optional<TimeZone> zone;
  std::optional<HeapId> id;
};
Result<TzinfoArg, RunError> check_tzinfo_arg(Vm& vm, const Value& tzinfo);

// HeapTime::new_checked: the fields (hour, minute, second, microsecond,
// then fold), then the tzinfo (borrowed); a new time object.
Result<Value, RunError> time_new_checked(Vm& vm, int32_t hour, int32_t minute, int32_t second, int32_t microsecond,
                                         int32_t fold, const Value& tzinfo);
// HeapTime::allocate: a validated time with its zone object, which gains a
// reference.
Result<Value, RunError> time_allocate(Heap& heap, Time time, std::optional<HeapId> tzinfo);

// A timedelta field (borrowed): a bool or int; OverflowError "Python int
// too large to convert to C int" for a big integer; TypeError "'{}' object
// cannot be interpreted as an integer" for anything else (no __index__).
Result<int64_t, RunError> timedelta_int_arg(Vm& vm, const Value& v);

// The methods of date, datetime, time and timedelta objects; the pack is
// consumed.
Result<CallResult, RunError> date_family_call_attr(Vm& vm, HeapId object, const AttrName& name, ArgValues args);
// The class-level calls of the date, datetime and time types: the call's
// answer (the pack consumed), or none when the type has no such call (the
// pack left to the caller).
Result<std::optional<CallResult>, RunError> date_type_call_attr(Vm& vm, TypeCode type, const AttrName& name,
                                                                ArgValues& args);

// A method's value as its call's answer.
inline Result<CallResult, RunError> call_answer(Result<Value, RunError> v) {
  JEQ_TRY(v);
  return CallResult(call::Value{*v});
}

// The type name date and time messages show: "None" for None.
std::string date_arg_type_name(Vm& vm, const Value& v);

}  // namespace jeq::interp::types
