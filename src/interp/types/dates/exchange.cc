// Dates and times leave as the host's own date and time values and come
// back checked as a constructor would check them: a value out of range is
// refused, not clamped.
#include "interp/types/dates/exchange.h"

#include <optional>
#include <string>

#include "base/fatal.h"
#include "interp/heap/date_values.h"

namespace jeq::interp::types {
namespace {

// Translates the five date and time payloads between the heap and TeskObject nodes, with one
// function per kind and direction. On the way out, date_exchange_rows installs the to_host
// functions in the kind table; an empty answer from one means the value has no exchange form. On
// the way in, date_from_host picks a function by the node's kind, which checks the fields before
// it places the value on the heap. Errors there come in two sorts: refused, with the kind's name,
// for fields that do not form a value, and failed, carrying the run error, when building the value
// goes wrong.
std::optional<TeskObject> date_to_host(const Heap&, const HeapObject& o) {
  const Date& d = *o.get<Date>();
  return TeskObject::date(TeskDate{d.year, d.month, d.day});
}

std::optional<TeskObject> date_time_to_host(const Heap&, const HeapObject& o) {
  const DateTime& dt = *o.get<DateTime>();
  // A parsed leap second has no exchange form: it travels as its repr.
  if (dt.date.year < 1 || dt.date.year > 9999 || dt.nanoseconds >= 1000000000) return std::nullopt;
  TeskDateTime out{dt.date.year,
                   dt.date.month,
                   dt.date.day,
                   static_cast<uint8_t>(dt.hour()),
                   static_cast<uint8_t>(dt.minute()),
                   static_cast<uint8_t>(dt.second()),
                   dt.microsecond(),
                   dt.offset_seconds,
                   dt.zone_name};
  return TeskObject::date_time(std::move(out));
}

// Normalised as Python shows it: only the day count may be negative.
std::optional<TeskObject> time_delta_to_host(const Heap&, const HeapObject& o) {
  const TimeDelta& d = *o.get<TimeDelta>();
  const __int128 total = d.total_micros();
  // Division rounds down, so the rest below is never negative. A total of -1 microsecond gives -1
  // day and a rest of 86399999999, which leaves as 86399 seconds and 999999 microseconds.
  const __int128 days = total >= 0 ? total / 86400000000 : -((-total + 86400000000 - 1) / 86400000000);
  // The record's day count has 32 bits, so a larger count is turned away before the cast could
  // change it.
  if (days < INT32_MIN || days > INT32_MAX) return std::nullopt;
  const __int128 rest = total - days * 86400000000;
  return TeskObject::time_delta(TeskTimeDelta{static_cast<int32_t>(days), static_cast<uint32_t>(rest / 1000000),
                                              static_cast<uint32_t>(rest % 1000000)});
}

std::optional<TeskObject> time_zone_to_host(const Heap&, const HeapObject& o) {
  const TimeZone& z = *o.get<TimeZone>();
  return TeskObject::time_zone(TeskTimeZone{z.offset_seconds, z.name});
}

std::optional<TeskObject> time_to_host(const Heap& heap, const HeapObject& o) {
  const Time& t = *o.get<Time>();
  TeskTime out{t.hour, t.minute, t.second, t.microsecond, std::nullopt, std::nullopt, uint8_t{t.fold}};
  // Offset and name are filled together; a naive time leaves with neither, the zoneless form that
  // zone_from accepts on the way back.
  if (std::optional<TimeZone> z = time_tzinfo_zone(heap, t.tzinfo)) {
    out.offset_seconds = z->offset_seconds;
    out.timezone_name = std::move(z->name);
  }
  return TeskObject::time(std::move(out));
}

using FromHost = Result<Value, IntoValueError>;

// The fields have passed their checks by now, so an error here comes from building the object and
// travels as failed, not refused.
FromHost date_made(Result<Value, RunError> r) {
  if (!r.ok()) return err(IntoValueError::failed(r.take_error()));
  return *r;
}

FromHost date_from(Heap& heap, const TeskDate& d) {
  auto made_date = Date::new_checked(d.year, d.month, d.day);
  if (!made_date.ok()) return err(IntoValueError::refused("date"));
  return date_made(heap.new_object(*made_date));
}

// The zone of an exchange date-time or time: none, or a valid offset with
// its optional name; a name without an offset is refused.
std::optional<std::optional<TimeZone>> zone_from(const std::optional<int32_t>& offset,
                                                 const std::optional<std::string>& name) {
  // The outer optional says whether the pair is acceptable, the inner one whether there is a zone.
  // No offset and no name gives a present outer with an empty inner, which means naive.
  if (!offset) {
    if (name) return std::nullopt;
    return std::optional<TimeZone>();
  }
  auto z = TimeZone::new_checked(*offset, name);
  if (!z.ok()) return std::nullopt;
  return std::optional<TimeZone>(std::move(*z));
}

FromHost date_time_from(Heap& heap, const TeskDateTime& d) {
  auto zone = zone_from(d.offset_seconds, d.timezone_name);
  // The bound is tested before the narrowing cast to int32_t, which could otherwise wrap; the
  // exact microsecond range is left to new_checked.
  if (!zone || d.microsecond > INT32_MAX) return err(IntoValueError::refused("datetime"));
  auto checked = DateTime::new_checked(heap, d.year, d.month, d.day, d.hour, d.minute, d.second,
                                       static_cast<int32_t>(d.microsecond), std::move(*zone), std::nullopt);
  if (!checked.ok()) {
    // An uncatchable error must keep its identity and stop the run, so it is passed on whole;
    // other errors only mean that the fields are no datetime.
    if (checked.error().kind() == RunErrorKind::UncatchableExc) {
      return err(IntoValueError::failed(checked.take_error()));
    }
    return err(IntoValueError::refused("datetime"));
  }
  return date_made(heap.new_object(std::move(*checked)));
}

FromHost time_from(Heap& heap, const TeskTime& t) {
  auto zone = zone_from(t.offset_seconds, t.timezone_name);
  if (!zone || t.microsecond > INT32_MAX) return err(IntoValueError::refused("time"));
  auto checked = Time::validate_fields(t.hour, t.minute, t.second, static_cast<int32_t>(t.microsecond), t.fold);
  if (!checked.ok()) return err(IntoValueError::refused("time"));
  // A Time refers to its zone by heap id, so the zone needs an object of its own first. It is made
  // only after the fields pass, so a refused time places nothing.
  if (*zone) {
    auto tz = TimeZone::new_value(heap, std::move(**zone));
    if (!tz.ok()) return err(IntoValueError::failed(tz.take_error()));
    checked->tzinfo = tz->as_ref();
  }
  return date_made(heap.new_object(*checked));
}

FromHost time_delta_from(Heap& heap, const TeskTimeDelta& d) {
  // Only the normalised form is accepted: the sign lives in the days alone. 90000 seconds is
  // refused, although 1 day and 3600 seconds would say the same.
  if (d.days < -999999999 || d.days > 999999999 || d.seconds >= 86400 || d.microseconds >= 1000000) {
    return err(IntoValueError::refused("timedelta"));
  }
  // Widened before multiplying. This undoes time_delta_to_host: -1 day, 86399 seconds and 999999
  // microseconds add up to -1 microsecond.
  auto n = timedelta_from_micros(static_cast<__int128>(d.days) * 86400000000 +
                                 static_cast<__int128>(d.seconds) * 1000000 + d.microseconds);
  if (!n.ok()) return err(IntoValueError::refused("timedelta"));
  return date_made(heap.new_object(*n));
}

FromHost time_zone_from(Heap& heap, const TeskTimeZone& z) {
  auto zone = TimeZone::new_checked(z.offset_seconds, z.name);
  if (!zone.ok()) return err(IntoValueError::refused("timezone"));
  return date_made(TimeZone::new_value(heap, std::move(*zone)));
}

}  // namespace

void date_exchange_rows(KindRows& rows) {
  rows.machine_of(HeapKind::Date).exchange_out = date_to_host;
  rows.machine_of(HeapKind::DateTime).exchange_out = date_time_to_host;
  rows.machine_of(HeapKind::Time).exchange_out = time_to_host;
  rows.machine_of(HeapKind::TimeDelta).exchange_out = time_delta_to_host;
  rows.machine_of(HeapKind::TimeZone).exchange_out = time_zone_to_host;
}

Result<Value, IntoValueError> date_from_host(Heap& heap, const TeskObject& t) {
  switch (t.kind()) {
    case TeskKind::Date: return date_from(heap, t.as_date());
    case TeskKind::DateTime: return date_time_from(heap, t.as_date_time());
    case TeskKind::Time: return time_from(heap, t.as_time());
    case TeskKind::TimeDelta: return time_delta_from(heap, t.as_time_delta());
    case TeskKind::TimeZone: return time_zone_from(heap, t.as_time_zone());
    // The caller must have tested the node's kind already; a mismatch is a mistake in the
    // interpreter, not bad host data, so it is not reported as a refusal.
    default: fatal("exchange: a node of another kind was taken for a date or time");
  }
}

}  // namespace jeq::interp::types
