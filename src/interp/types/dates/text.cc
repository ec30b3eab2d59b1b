/*
 * Renders dates, times, durations and time zones as the text of Python's repr and str. Two
 * dispatchers at the end switch on the heap kind and pass the payload to a formatter for that
 * kind, and a kind outside the family is fatal. The formatters append to one string through shared
 * helpers for padded numbers, clocks, offsets and zone arguments. Durations are first split into
 * days, seconds and microseconds, and both their repr and their str are built from that split. A
 * zone's repr needs the repr of a duration too, because its offset is written as a timedelta.
 */
#include "interp/types/dates/text.h"

#include "base/fatal.h"
#include "interp/heap/date_values.h"
#include "interp/value/calendar.h"
#include "interp/value/text_forms.h"

namespace jeq::interp::types {
namespace {

// n zero-padded to at least `width` digits.
void append_padded(std::string& out, uint64_t n, size_t width) {
  // The width is a minimum and nothing is cut off: 7 at width 2 gives "07", while 12345 at width 4
  // stays "12345".
  const std::string digits = std::to_string(n);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

void append_clock(std::string& out, uint32_t hour, uint32_t minute, uint32_t second) {
  append_padded(out, hour, 2);
  out += ':';
  append_padded(out, minute, 2);
  out += ':';
  append_padded(out, second, 2);
}

// ", tzinfo=..." of a repr.
void append_tzinfo_repr(std::string& out, int32_t offset, const std::optional<std::string>& name) {
  out += ", tzinfo=";
  // Both conditions matter: a zero offset that has a name goes on to the constructor form, or the
  // name would be lost from the repr.
  if (offset == 0 && !name) {
    out += "datetime.timezone.utc";
    return;
  }
  // The offset is widened before the multiplication because microseconds overflow 32 bits. An
  // offset of -18000 becomes -18000000000, which prints as days=-1, seconds=68400.
  auto delta = timedelta_from_micros(static_cast<__int128>(offset) * 1000000);
  if (!delta.ok()) fatal("timezone offset range is always representable as timedelta");
  out += "datetime.timezone(" + timedelta_components(*delta);
  if (name) {
    out += ", ";
    write_str_repr(*name, out);
  }
  out += ')';
}

// ", second[, microsecond]" when either is not zero.
void append_second_repr(std::string& out, uint32_t second, uint32_t microsecond) {
  // The arguments are positional, so a zero second must still be written when microseconds follow:
  // 0 and 5 give ", 0, 5".
  if (second == 0 && microsecond == 0) return;
  out += ", " + std::to_string(second);
  if (microsecond != 0) out += ", " + std::to_string(microsecond);
}

std::string datetime_repr(const DateTime& dt) {
  if (dt.date.year < 1 || dt.date.year > 9999) return "datetime.datetime(<out of range>)";
  std::string out = "datetime.datetime(" + std::to_string(dt.date.year) + ", " + std::to_string(dt.date.month) + ", " +
                    std::to_string(dt.date.day) + ", " + std::to_string(dt.hour()) + ", " + std::to_string(dt.minute());
  append_second_repr(out, dt.second(), dt.microsecond());
  if (dt.offset_seconds) append_tzinfo_repr(out, *dt.offset_seconds, dt.zone_name);
  return out + ")";
}

std::string time_repr(const Heap& heap, const Time& t) {
  std::string out = "datetime.time(" + std::to_string(t.hour) + ", " + std::to_string(t.minute);
  append_second_repr(out, t.second, t.microsecond);
  if (std::optional<TimeZone> z = time_tzinfo_zone(heap, t.tzinfo)) append_tzinfo_repr(out, z->offset_seconds, z->name);
  if (t.fold) out += ", fold=1";
  return out + ")";
}

std::string timezone_repr(const TimeZone& z) {
  if (z.offset_seconds == 0 && !z.name) return "datetime.timezone.utc";
  // Reuses the writer of the keyword form and cuts off its 9-character prefix; sizeof also counts
  // the terminating null, hence the - 1.
  std::string tail;
  append_tzinfo_repr(tail, z.offset_seconds, z.name);
  return tail.substr(sizeof(", tzinfo=") - 1);
}

std::string timedelta_str(const TimeDelta& d) {
  const DeltaParts p = timedelta_parts(d);
  std::string out;
  // The sign sits on the days alone, and -1 takes the singular too: a duration of minus one second
  // prints "-1 day, 23:59:59". The hours that follow are not padded.
  if (p.days != 0) out = std::to_string(p.days) + (p.days == 1 || p.days == -1 ? " day, " : " days, ");
  out += std::to_string(p.seconds / 3600) + ':';
  append_padded(out, p.seconds / 60 % 60, 2);
  out += ':';
  append_padded(out, p.seconds % 60, 2);
  if (p.microseconds != 0) {
    out += '.';
    append_padded(out, p.microseconds, 6);
  }
  return out;
}

std::string datetime_str(const DateTime& dt) {
  // The placeholder also keeps a negative year away from append_date_iso, whose unsigned cast
  // would turn it into a huge number.
  if (dt.date.year < 1 || dt.date.year > 9999) return "<out of range>";
  std::string out;
  append_date_iso(out, dt.date);
  out += ' ';
  append_clock(out, dt.hour(), dt.minute(), dt.second());
  if (dt.microsecond() != 0) {
    out += '.';
    append_padded(out, dt.microsecond(), 6);
  }
  if (dt.offset_seconds) append_offset(out, *dt.offset_seconds);
  return out;
}

}  // namespace

void append_offset(std::string& out, int32_t offset) {
  out += offset < 0 ? '-' : '+';
  // The sign is already written, so the divisions work on a magnitude: -19800 gives 19800 and then
  // "-05:30". Negating in 64 bits keeps the smallest int32_t from overflowing.
  const uint32_t mag = offset < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(offset)) : offset;
  append_padded(out, mag / 3600, 2);
  out += ':';
  append_padded(out, mag / 60 % 60, 2);
  if (mag % 60 != 0) {
    out += ':';
    append_padded(out, mag % 60, 2);
  }
}

void append_date_iso(std::string& out, const Date& d) {
  append_padded(out, static_cast<uint64_t>(d.year), 4);
  out += '-';
  append_padded(out, d.month, 2);
  out += '-';
  append_padded(out, d.day, 2);
}

void append_time_iso(std::string& out, uint32_t hour, uint32_t minute, uint32_t second, uint32_t microsecond,
                     std::optional<int32_t> offset, Timespec spec) {
  // Once Auto is resolved, the >= tests below rely on the enumerators running from coarse to fine;
  // reordering Timespec would change which fields are printed.
  if (spec == Timespec::Auto) spec = microsecond != 0 ? Timespec::Microseconds : Timespec::Seconds;
  append_padded(out, hour, 2);
  if (spec >= Timespec::Minutes) {
    out += ':';
    append_padded(out, minute, 2);
  }
  if (spec >= Timespec::Seconds) {
    out += ':';
    append_padded(out, second, 2);
  }
  if (spec == Timespec::Milliseconds) {
    out += '.';
    // The division truncates and does not round, so 999999 microseconds print as ".999" and never
    // carry into the seconds.
    append_padded(out, microsecond / 1000, 3);
  } else if (spec == Timespec::Microseconds) {
    out += '.';
    append_padded(out, microsecond, 6);
  }
  if (offset) append_offset(out, *offset);
}

std::string datetime_isoformat(const DateTime& dt) {
  std::string out;
  append_date_iso(out, dt.date);
  out += 'T';
  append_time_iso(out, dt.hour(), dt.minute(), dt.second(), dt.microsecond(), dt.offset_seconds, Timespec::Auto);
  return out;
}

std::string timezone_display_name(int32_t offset, const std::optional<std::string>& name) {
  if (name) return *name;
  // A zero offset stops at the bare "UTC"; going on would give "UTC+00:00".
  if (offset == 0) return "UTC";
  std::string out = "UTC";
  append_offset(out, offset);
  return out;
}

DeltaParts timedelta_parts(const TimeDelta& d) {
  const __int128 total = d.total_micros();
  __int128 days = total / calendar::kDayMicros;
  __int128 rest = total % calendar::kDayMicros;
  // Division truncates toward zero, so a negative total can leave a negative rest; borrowing one
  // day makes it positive. For -1 microsecond, days 0 and rest -1 become days -1 and rest
  // 86399999999, that is 86399 seconds and 999999 microseconds.
  if (rest < 0) {
    rest += calendar::kDayMicros;
    --days;
  }
  if (days < INT32_MIN || days > INT32_MAX) fatal("a timedelta's day count fits 32 bits");
  return DeltaParts{static_cast<int32_t>(days), static_cast<int32_t>(rest / 1000000),
                    static_cast<int32_t>(rest % 1000000)};
}

std::string timedelta_components(const TimeDelta& d) {
  const DeltaParts p = timedelta_parts(d);
  if (p.days == 0 && p.seconds == 0 && p.microseconds == 0) return "datetime.timedelta(0)";
  std::string out = "datetime.timedelta(";
  const char* sep = "";
  // Zero parts are skipped, and the separator stays empty until a part has been written, so five
  // seconds alone give "datetime.timedelta(seconds=5)" with no leading comma.
  auto part = [&](const char* name, int64_t v) {
    if (v == 0) return;
    out += sep;
    out += name;
    out += std::to_string(v);
    sep = ", ";
  };
  part("days=", p.days);
  part("seconds=", p.seconds);
  part("microseconds=", p.microseconds);
  return out + ")";
}

std::string date_family_repr(const Heap& heap, const HeapObject& o) {
  switch (o.kind()) {
    case HeapKind::Date: {
      const Date& d = *o.get<Date>();
      return "datetime.date(" + std::to_string(d.year) + ", " + std::to_string(d.month) + ", " + std::to_string(d.day) +
             ")";
    }
    case HeapKind::DateTime: return datetime_repr(*o.get<DateTime>());
    case HeapKind::Time: return time_repr(heap, *o.get<Time>());
    case HeapKind::TimeDelta: return timedelta_components(*o.get<TimeDelta>());
    case HeapKind::TimeZone: return timezone_repr(*o.get<TimeZone>());
    default: fatal("date_family_repr: not a date or time kind");
  }
}

std::string date_family_str(const Heap& heap, const HeapObject& o) {
  std::string out;
  switch (o.kind()) {
    case HeapKind::Date: append_date_iso(out, *o.get<Date>()); return out;
    case HeapKind::DateTime: return datetime_str(*o.get<DateTime>());
    case HeapKind::Time: {
      const Time& t = *o.get<Time>();
      std::optional<int32_t> offset;
      // When no zone is found the offset stays empty and the text ends after the clock.
      if (std::optional<TimeZone> z = time_tzinfo_zone(heap, t.tzinfo)) offset = z->offset_seconds;
      append_time_iso(out, t.hour, t.minute, t.second, t.microsecond, offset, Timespec::Auto);
      return out;
    }
    case HeapKind::TimeDelta: return timedelta_str(*o.get<TimeDelta>());
    case HeapKind::TimeZone: {
      const TimeZone& z = *o.get<TimeZone>();
      return timezone_display_name(z.offset_seconds, z.name);
    }
    default: fatal("date_family_str: not a date or time kind");
  }
}

}  // namespace jeq::interp::types
