/*
 * Checks the arguments that date and time objects are built from, and makes time objects.
 * time_new_checked validates the fields, then the tzinfo, and only then calls time_allocate, so a
 * bad hour is reported ahead of a bad tzinfo and no object exists until both have passed.
 */
#include "interp/types/dates/dates.h"

#include "base/result.h"
#include "interp/heap/date_values.h"
#include "interp/heap/names.h"
#include "interp/ops/index.h"

namespace jeq::interp::types {

std::string date_arg_type_name(Vm& vm, const Value& v) { return v.is(ValueKind::None) ? "None" : vm.type_name_of(v); }

Result<TzinfoArg, RunError> check_tzinfo_arg(Vm& vm, const Value& tzinfo) {
  if (tzinfo.is(ValueKind::None)) return TzinfoArg{};
  if (tzinfo.is(ValueKind::Ref)) {
    if (const TimeZone* z = vm.heap().get(tzinfo.as_ref()).get<TimeZone>()) return TzinfoArg{*z, tzinfo.as_ref()};
  }
  return err(exc_error(ExcType::TypeError, "tzinfo argument must be None or of a tzinfo subclass, not type '" +
                                               vm.type_name_of(tzinfo) + "'"));
}

Result<Value, RunError> time_allocate(Heap& heap, Time time, std::optional<HeapId> tzinfo) {
  // The new time keeps the zone's id, so the zone is counted here; the caller's own reference is
  // untouched.
  if (tzinfo) heap.inc_ref(*tzinfo);
  time.tzinfo = tzinfo;
  return heap.new_object(std::move(time));
}

Result<Value, RunError> time_new_checked(Vm& vm, int32_t hour, int32_t minute, int32_t second, int32_t microsecond,
                                         int32_t fold, const Value& tzinfo) {
  auto time = Time::validate_fields(hour, minute, second, microsecond, fold);
  JEQ_TRY(time);
  auto zone = check_tzinfo_arg(vm, tzinfo);
  JEQ_TRY(zone);
  return time_allocate(vm.heap(), std::move(*time), zone->id);
}

Result<int64_t, RunError> timedelta_int_arg(Vm& vm, const Value& v) {
  if (v.is(ValueKind::Int)) return v.as_int();
  if (v.is(ValueKind::Bool)) return int64_t{v.as_bool() ? 1 : 0};
  // Has to come before the general TypeError: a big integer is an integer, only too large, and
  // would otherwise be reported as not being one.
  if (is_big_int(vm, v)) return err(exc_error(ExcType::OverflowError, "Python int too large to convert to C int"));
  return err(
      exc_error(ExcType::TypeError, "'" + date_arg_type_name(vm, v) + "' object cannot be interpreted as an integer"));
}

}  // namespace jeq::interp::types
