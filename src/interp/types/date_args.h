// What the date and time constructors need beyond the checked payloads: the
// tzinfo argument, a new time object, the integer fields of a timedelta and
// the constructor-form text of a duration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "interp/vm/call_result.h"
#include "interp/vm/vm.h"

namespace jeq::interp::types {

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
