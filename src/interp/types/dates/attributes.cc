// The fixed attributes of dates, datetimes, timedeltas and times, and the
// class-level timezone.utc. Every name of an object is matched by its
// static id; only the result is built.
#include "base/result.h"
#include "interp/heap/date_values.h"
#include "interp/heap/names.h"
#include "interp/types/dates/dates.h"
#include "interp/types/dates/text.h"

namespace jeq::interp::types {
namespace {

// Shared by dates and datetimes. An empty answer means the name is none of the three, which lets
// datetime_getattr go on to the time fields.
std::optional<int64_t> date_field(const Date& d, const AttrName& name) {
  if (attr_is(name, StaticString::Year)) return d.year;
  if (attr_is(name, StaticString::Month)) return d.month;
  if (attr_is(name, StaticString::Day)) return d.day;
  return std::nullopt;
}

}  // namespace

ReadResult date_getattr(Vm& vm, HeapId id, const AttrName& name) {
  if (auto v = date_field(*vm.heap().get(id).get<Date>(), name)) return found(Value::integer(*v));
  return not_found();
}

// A datetime can carry its zone as an object or as a bare offset with an optional name. With an
// object, that same object is returned with a new reference; with only an offset, a timezone is
// built anew on each read; with neither, the answer is None.
Result<Value, RunError> datetime_tzinfo_value(Vm& vm, const DateTime& dt) {
  if (dt.tzinfo) {
    vm.heap().inc_ref(*dt.tzinfo);
    return Value::ref(*dt.tzinfo);
  }
  if (!dt.offset_seconds) return Value::none();
  // The offset and name are copied out of the datetime before the allocation starts.
  return vm.heap().new_object(TimeZone{*dt.offset_seconds, dt.zone_name});
}

ReadResult datetime_getattr(Vm& vm, HeapId id, const AttrName& name) {
  const DateTime& dt = *vm.heap().get(id).get<DateTime>();
  if (auto v = date_field(dt.date, name)) return found(Value::integer(*v));
  if (attr_is(name, StaticString::Hour)) return found(Value::integer(dt.hour()));
  if (attr_is(name, StaticString::Minute)) return found(Value::integer(dt.minute()));
  if (attr_is(name, StaticString::Second)) return found(Value::integer(dt.second()));
  if (attr_is(name, StaticString::Microsecond)) return found(Value::integer(dt.microsecond()));
  // Unlike the integer fields this one can allocate, so its result may be an error, which is
  // passed on through found.
  if (attr_is(name, StaticString::Tzinfo)) return found(datetime_tzinfo_value(vm, dt));
  return not_found();
}

// The name is compared by its text here, not by a static id, and only for the timezone type; any
// other type or name is not found.
ReadResult date_type_getattr(Vm& vm, TypeCode type, const AttrName& name) {
  // The run's one timezone.utc, made on first use.
  if (type == TypeCode::TimeZone && attr_text(name, vm.interns()) == "utc") return found(TimeZone::utc(vm.heap()));
  return not_found();
}

// The duration is split once, and each of the three attributes is one part of that split, not the
// whole duration in that unit.
ReadResult timedelta_getattr(Vm& vm, HeapId id, const AttrName& name) {
  const DeltaParts p = timedelta_parts(*vm.heap().get(id).get<TimeDelta>());
  if (attr_is(name, StaticString::Days)) return found(Value::integer(p.days));
  if (attr_is(name, StaticString::Seconds)) return found(Value::integer(p.seconds));
  if (attr_is(name, StaticString::Microseconds)) return found(Value::integer(p.microseconds));
  return not_found();
}

ReadResult time_getattr(Vm& vm, HeapId id, const AttrName& name) {
  const Time& t = *vm.heap().get(id).get<Time>();
  if (attr_is(name, StaticString::Hour)) return found(Value::integer(t.hour));
  if (attr_is(name, StaticString::Minute)) return found(Value::integer(t.minute));
  if (attr_is(name, StaticString::Second)) return found(Value::integer(t.second));
  if (attr_is(name, StaticString::Microsecond)) return found(Value::integer(t.microsecond));
  // The flag is shown as the integer 0 or 1, not as a bool.
  if (attr_is(name, StaticString::Fold)) return found(Value::integer(t.fold ? 1 : 0));
  if (attr_is(name, StaticString::Tzinfo)) {
    if (!t.tzinfo) return found(Value::none());
    // The reader gets a reference of its own, as the time goes on holding its zone.
    vm.heap().inc_ref(*t.tzinfo);
    return found(Value::ref(*t.tzinfo));
  }
  return not_found();
}

}  // namespace jeq::interp::types
