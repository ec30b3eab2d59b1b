// The method tables of date, datetime, time and timedelta objects. Each
// method reads the receiver's fields before it allocates, releases its pack
// on every path, and places nothing on the heap when it fails.
#include <array>
#include <optional>
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/conversions.h"
#include "interp/args/native_packs.h"
#include "interp/args/records.h"
#include "interp/heap/date_values.h"
#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/types/dates/dates.h"
#include "interp/types/dates/text.h"
#include "interp/types/kinds.h"
#include "interp/value/calendar.h"
#include "interp/vm/attrs.h"

namespace jeq::interp::types {
namespace {

using Answer = Result<CallResult, RunError>;

// Answers method calls on date, datetime, time and timedelta objects. date_family_call_attr picks
// a function by the receiver's kind, and that function compares the name with those it knows; an
// unmatched name ends in an AttributeError, for dates and datetimes by way of weekday_call.
// Methods with parameters bind the pack into BoundArgs, while the others hand it to args_error, so
// either route consumes it. The replace methods share replace_fields, take the receiver's own
// value for a slot left out, and build a new object from the combined fields, leaving the receiver
// unchanged.
Answer str_answer(Heap& heap, std::string text) { return call_answer(str_value_from_text(heap, std::move(text))); }

// For paths that fail before anything has bound the pack: its references are still held and must
// be released here, or they would leak.
Answer refuse(Vm& vm, ArgValues& args, RunError e) {
  release_args(vm.heap(), args);
  return err(std::move(e));
}

// A method without parameters: the error of a pack that is not empty.
std::optional<RunError> args_error(Vm& vm, ArgValues& args, std::string_view label) {
  // The pack is moved away whatever the outcome, so callers must not touch or release it
  // afterwards, not even when an error comes back.
  auto r = check_no_args(std::move(args), label, vm.heap());
  if (r.ok()) return std::nullopt;
  return r.take_error();
}

// weekday() and isoweekday() of a date or datetime (`kind` without its
// module), and the AttributeError of every other name.
Answer weekday_call(Vm& vm, const Date& d, const std::string& kind, const AttrName& name, ArgValues args) {
  // date_call and datetime_call come here last, after their own names, so a name that is neither
  // of these two is unknown to the kind.
  const bool iso = attr_is(name, StaticString::Isoweekday);
  if (!iso && !attr_is(name, StaticString::Weekday)) {
    return refuse(vm, args, no_attribute_error_for_type_name("datetime." + kind, attr_text(name, vm.interns())));
  }
  if (auto e = args_error(vm, args, kind + (iso ? ".isoweekday" : ".weekday"))) return err(std::move(*e));
  const int32_t weekday = calendar::weekday(calendar::CivilDate{d.year, d.month, d.day});
  // The two methods differ by one: a day that weekday() numbers 0 is 1 for isoweekday().
  return CallResult(call::Value{Value::integer(iso ? weekday + 1 : weekday)});
}

// The optional integer slots of a replace in parameter order, all
// converted before any is checked; `skip` is a slot taken as it is.
template <size_t N>
Result<std::array<std::optional<int32_t>, N>, RunError> replace_fields(Vm& vm, BoundArgs<N>& bound,
                                                                       std::optional<size_t> skip) {
  std::array<std::optional<int32_t>, N> out{};
  for (size_t i = 0; i < N; ++i) {
    // The caller has already taken this slot, the tzinfo, which is not an integer; its entry in
    // the result stays empty.
    if (skip && i == *skip) continue;
    std::optional<Value> v = bound.take(i);
    if (!v) continue;
    JEQ_TRY(opt_int_arg(vm, *v, out[i], ArgLocation{}));
  }
  // An error put off by the binding is raised only now, so a field that fails to convert is
  // reported ahead of it.
  if (auto deferred = bound.take_deferred()) return err(std::move(*deferred));
  return out;
}

// strftime(format): the format must be a str.
Answer strftime_call(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<1> bound(kStrftimeSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  auto format = bound.take_required(0);
  JEQ_TRY(format);
  // Owns the format until the function returns. The text view below may point into this value, so
  // it has to outlive the formatting.
  OwnedValue owned(heap, *format);
  // The order decides which error is seen: a missing format first, then the binding's deferred
  // error, then a format of the wrong type.
  if (auto deferred = bound.take_deferred()) return err(std::move(*deferred));
  const std::optional<std::string_view> text = str_text(owned.get(), heap, vm.interns());
  if (!text) {
    return err(
        exc_error(ExcType::TypeError, "strftime() argument 1 must be str, not " + date_arg_type_name(vm, owned.get())));
  }
  auto out = date_strftime(heap, heap.get(id), *text);
  JEQ_TRY(out);
  return str_answer(heap, std::move(*out));
}

Answer date_call(Vm& vm, HeapId id, const AttrName& name, ArgValues args) {
  Heap& heap = vm.heap();
  // A copy, not a reference into the heap, so the fields stay usable while arguments are converted
  // and the result is allocated.
  const Date d = *heap.get(id).get<Date>();
  if (attr_is(name, StaticString::Replace)) {
    BoundArgs<3> bound(kDateReplaceSignature, heap);
    JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
    auto f = replace_fields(vm, bound, std::nullopt);
    JEQ_TRY(f);
    // The three fields are checked together, after the merge. Replacing only the month of
    // 2024-01-31 with 2 asks for 2024-02-31, which is an error, not the last day of February.
    auto made = Date::new_checked((*f)[0].value_or(d.year), (*f)[1].value_or(d.month), (*f)[2].value_or(d.day));
    JEQ_TRY(made);
    return call_answer(heap.new_object(*made));
  }
  if (attr_is(name, StaticString::Strftime)) return strftime_call(vm, id, std::move(args));
  if (attr_is(name, StaticString::Isoformat)) {
    if (auto e = args_error(vm, args, "date.isoformat")) return err(std::move(*e));
    std::string out;
    append_date_iso(out, d);
    return str_answer(heap, std::move(out));
  }
  return weekday_call(vm, d, "date", name, std::move(args));
}

Answer datetime_replace(Vm& vm, const DateTime& dt, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<8> bound(kDateTimeReplaceSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  // Slot 7 is the tzinfo. `tz` is kept to tell an argument left out from one given as None;
  // `tzinfo` owns the reference and releases it on each way out.
  std::optional<Value> tz = bound.take(7);
  OwnedValue tzinfo(heap, tz.value_or(Value::undefined()));
  auto f = replace_fields(vm, bound, 7);
  JEQ_TRY(f);
  std::optional<TimeZone> zone;
  std::optional<HeapId> zone_id;
  // A given tzinfo replaces the zone, and None clears it, which makes the result naive. It is
  // checked after the integer fields are converted, so their type errors come first.
  if (tz) {
    auto z = check_tzinfo_arg(vm, tzinfo.get());
    JEQ_TRY(z);
    zone = std::move(z->zone);
    zone_id = z->id;
  } else if (dt.offset_seconds) {
    zone = TimeZone{*dt.offset_seconds, dt.zone_name};
    zone_id = dt.tzinfo;
  }
  auto made = DateTime::new_checked(heap, (*f)[0].value_or(dt.date.year), (*f)[1].value_or(dt.date.month),
                                    (*f)[2].value_or(dt.date.day), (*f)[3].value_or(static_cast<int32_t>(dt.hour())),
                                    (*f)[4].value_or(static_cast<int32_t>(dt.minute())),
                                    (*f)[5].value_or(static_cast<int32_t>(dt.second())),
                                    (*f)[6].value_or(static_cast<int32_t>(dt.microsecond())), std::move(zone), zone_id);
  JEQ_TRY(made);
  return call_answer(heap.new_object(std::move(*made)));
}

// Seconds since 1970-01-01T00:00:00 UTC; a naive value is read as UTC.
double datetime_timestamp(const DateTime& dt) {
  // The offset is subtracted to reach UTC: 1970-01-02T00:00:00 at +01:00 is 1 day, so 86400 - 3600
  // = 82800 seconds. Days before 1970 are negative.
  const int64_t days = calendar::day_number(dt.date.year, dt.date.month, dt.date.day) - calendar::kEpochDay;
  const int64_t seconds = days * 86400 + dt.seconds - dt.offset_seconds.value_or(0);
  // The whole seconds are summed as integers and turned into a double once, so rounding enters
  // only here.
  return static_cast<double>(seconds) + static_cast<double>(dt.microsecond()) / 1000000.0;
}

Answer datetime_call(Vm& vm, HeapId id, const AttrName& name, ArgValues args) {
  Heap& heap = vm.heap();
  const DateTime dt = *heap.get(id).get<DateTime>();
  if (attr_is(name, StaticString::Replace)) return datetime_replace(vm, dt, std::move(args));
  if (attr_is(name, StaticString::Strftime)) return strftime_call(vm, id, std::move(args));
  if (attr_is(name, StaticString::Date)) {
    if (auto e = args_error(vm, args, "datetime.date")) return err(std::move(*e));
    // Only the calendar date is passed on. It is the local date as written, with no shift by the
    // offset.
    return call_answer(heap.new_object(dt.date));
  }
  if (attr_is(name, StaticString::Time) || attr_is(name, StaticString::Timetz)) {
    const bool tz = attr_is(name, StaticString::Timetz);
    if (auto e = args_error(vm, args, tz ? "datetime.timetz" : "datetime.time")) return err(std::move(*e));
    // The wall-clock fields are taken without conversion to UTC, and fold is set to 0.
    auto t = Time::validate_fields(static_cast<int32_t>(dt.hour()), static_cast<int32_t>(dt.minute()),
                                   static_cast<int32_t>(dt.second()), static_cast<int32_t>(dt.microsecond()), 0);
    JEQ_TRY(t);
    // timetz() passes on the id of the datetime's zone object and time() passes none;
    // time_allocate adds the new object's own reference.
    return call_answer(time_allocate(heap, std::move(*t), tz ? dt.tzinfo : std::nullopt));
  }
  if (attr_is(name, StaticString::Isoformat)) {
    if (auto e = args_error(vm, args, "datetime.isoformat")) return err(std::move(*e));
    return str_answer(heap, datetime_isoformat(dt));
  }
  if (attr_is(name, StaticString::Timestamp)) {
    if (auto e = args_error(vm, args, "datetime.timestamp")) return err(std::move(*e));
    return CallResult(call::Value{Value::floating(datetime_timestamp(dt))});
  }
  // Has to stay last: weekday_call raises the AttributeError for names it does not know, so a
  // method tested after it would not be reached.
  return weekday_call(vm, dt.date, "datetime", name, std::move(args));
}

Answer time_replace(Vm& vm, const Time& t, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<6> bound(kTimeReplaceSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  // Slot 4 is the tzinfo and slot 5 the fold, so the integer slots are not contiguous;
  // replace_fields skips 4 and the fold is read from index 5.
  std::optional<Value> tz = bound.take(4);
  OwnedValue tzinfo(heap, tz.value_or(Value::undefined()));
  auto f = replace_fields(vm, bound, 4);
  JEQ_TRY(f);
  const int32_t hour = (*f)[0].value_or(t.hour);
  const int32_t minute = (*f)[1].value_or(t.minute);
  const int32_t second = (*f)[2].value_or(t.second);
  const int32_t micro = (*f)[3].value_or(static_cast<int32_t>(t.microsecond));
  const int32_t fold = (*f)[5].value_or(t.fold ? 1 : 0);
  // A given tzinfo, None included, goes through the constructor's path, which checks the fields
  // before the tzinfo. So a bad hour is reported ahead of a bad tzinfo.
  if (tz) return call_answer(time_new_checked(vm, hour, minute, second, micro, fold, tzinfo.get()));
  auto made = Time::validate_fields(hour, minute, second, micro, fold);
  JEQ_TRY(made);
  // Without a tzinfo argument the receiver's zone object is shared, not copied: replacing only the
  // hour keeps the same zone id.
  return call_answer(time_allocate(heap, std::move(*made), t.tzinfo));
}

std::optional<Timespec> timespec_of(std::string_view text) {
  // The position of a name is cast to Timespec, so this list must follow the order of the
  // enumerators; "minutes" is at index 2 and becomes the enumerator of value 2. The match is
  // exact, with no case folding.
  static constexpr std::string_view kNames[] = {"auto", "hours", "minutes", "seconds", "milliseconds", "microseconds"};
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (text == kNames[i]) return static_cast<Timespec>(i);
  }
  return std::nullopt;
}

Answer time_isoformat(Vm& vm, const Time& t, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<1> bound(kTimeIsoformatSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  // Undefined stands for an argument left out, which keeps the automatic precision. An explicit
  // None is a value of its own and is rejected below as not a str.
  OwnedValue given(heap, bound.take(0).value_or(Value::undefined()));
  if (auto deferred = bound.take_deferred()) return err(std::move(*deferred));
  Timespec spec = Timespec::Auto;
  if (!given.get().is(ValueKind::Undefined)) {
    const std::optional<std::string_view> text = str_text(given.get(), heap, vm.interns());
    if (!text) {
      return err(exc_error(ExcType::TypeError,
                           "isoformat() argument 1 must be str, not " + date_arg_type_name(vm, given.get())));
    }
    const std::optional<Timespec> s = timespec_of(*text);
    if (!s) return err(exc_error(ExcType::ValueError, "Unknown timespec value"));
    spec = *s;
  }
  // Stays empty for a naive time, which tells append_time_iso that there is no offset to write.
  std::optional<int32_t> offset;
  if (std::optional<TimeZone> z = time_tzinfo_zone(heap, t.tzinfo)) offset = z->offset_seconds;
  std::string out;
  append_time_iso(out, t.hour, t.minute, t.second, t.microsecond, offset, spec);
  return str_answer(heap, std::move(out));
}

Answer time_call(Vm& vm, HeapId id, const AttrName& name, ArgValues args) {
  Heap& heap = vm.heap();
  const Time t = *heap.get(id).get<Time>();
  if (attr_is(name, StaticString::Replace)) return time_replace(vm, t, std::move(args));
  if (attr_is(name, StaticString::Isoformat)) return time_isoformat(vm, t, std::move(args));
  if (attr_is(name, StaticString::Strftime)) return strftime_call(vm, id, std::move(args));
  // Looked up once for tzname and utcoffset, through the heap, since the time stores only the id
  // of its zone object. It is empty for a naive time.
  const std::optional<TimeZone> zone = time_tzinfo_zone(heap, t.tzinfo);
  if (attr_is(name, StaticString::Tzname)) {
    if (auto e = args_error(vm, args, "time.tzname")) return err(std::move(*e));
    // The pack is checked before the zone, so a stray argument is an error even on a naive time,
    // whose answer would be None.
    if (!zone) return CallResult(call::Value{Value::none()});
    return str_answer(heap, timezone_display_name(zone->offset_seconds, zone->name));
  }
  if (attr_is(name, StaticString::Utcoffset)) {
    if (auto e = args_error(vm, args, "time.utcoffset")) return err(std::move(*e));
    if (!zone) return CallResult(call::Value{Value::none()});
    // Offsets are kept in seconds and timedeltas are built from microseconds: +01:00 is 3600
    // seconds, so 3600000000. A zone west of UTC gives a negative timedelta.
    auto delta = timedelta_from_micros(static_cast<__int128>(zone->offset_seconds) * 1000000);
    JEQ_TRY(delta);
    return call_answer(heap.new_object(*delta));
  }
  if (attr_is(name, StaticString::Dst)) {
    if (auto e = args_error(vm, args, "time.dst")) return err(std::move(*e));
    // None with or without a zone: a zone here is a fixed offset and holds no daylight saving
    // information.
    return CallResult(call::Value{Value::none()});
  }
  return refuse(vm, args, no_attribute_error_for_type_name("datetime.time", attr_text(name, vm.interns())));
}

Answer timedelta_call(Vm& vm, HeapId id, const AttrName& name, ArgValues args) {
  if (attr_is(name, StaticString::TotalSeconds)) {
    if (auto e = args_error(vm, args, "timedelta.total_seconds")) return err(std::move(*e));
    // The total is exact as an integer and is rounded when it becomes a double. Beyond 2^53
    // microseconds, about 104250 days, the last microseconds may be lost.
    const double micros = static_cast<double>(vm.heap().get(id).get<TimeDelta>()->total_micros());
    return CallResult(call::Value{Value::floating(micros / 1000000.0)});
  }
  return refuse(vm, args, no_attribute_error_for_type_name("datetime.timedelta", attr_text(name, vm.interns())));
}

}  // namespace

Result<CallResult, RunError> date_family_call_attr(Vm& vm, HeapId object, const AttrName& name, ArgValues args) {
  switch (vm.heap().get(object).kind()) {
    case HeapKind::Date: return date_call(vm, object, name, std::move(args));
    case HeapKind::DateTime: return datetime_call(vm, object, name, std::move(args));
    case HeapKind::Time: return time_call(vm, object, name, std::move(args));
    // Anything that is not a date, datetime or time is taken for a timedelta, so callers must pass
    // only these four kinds; a timezone object does not belong here.
    default: return timedelta_call(vm, object, name, std::move(args));
  }
}

}  // namespace jeq::interp::types
