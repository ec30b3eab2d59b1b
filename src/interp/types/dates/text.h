// The texts of the date and time kinds: reprs, str forms, ISO forms and the
// default name of a time zone. Plain text from payloads; a time's zone is
// read through the heap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "interp/heap/heap.h"

namespace jeq::interp::types {

// The timespec codes of time.isoformat: auto, hours, minutes, seconds,
// milliseconds, microseconds.
enum class Timespec : uint8_t { Auto, Hours, Minutes, Seconds, Milliseconds, Microseconds };

// "+HH:MM", with ":SS" when the offset is not whole minutes; "+" for 0.
void append_offset(std::string& out, int32_t offset);
// "YYYY-MM-DD".
void append_date_iso(std::string& out, const Date& d);
// HeapTime::write_isoformat: the clock by timespec, then the offset of an
// aware time.
void append_time_iso(std::string& out, uint32_t hour, uint32_t minute, uint32_t second, uint32_t microsecond,
                     std::optional<int32_t> offset, Timespec spec);
// datetime.isoformat: the date, "T", the clock (microseconds when not zero)
// and the offset of an aware value.
std::string datetime_isoformat(const DateTime& dt);
// HeapTimeZone::display_name: the name, else "UTC" and the offset.
std::string timezone_display_name(int32_t offset, const std::optional<std::string>& name);

// A duration as Python shows it: days (the only part that may be negative),
// seconds 0..86399 and microseconds 0..999999.
struct DeltaParts {
  int32_t days;
  int32_t seconds;
  int32_t microseconds;
};
DeltaParts timedelta_parts(const TimeDelta& d);

// "datetime.timedelta(0)", or the non-zero parts of days=, seconds= and
// microseconds= of a duration.
std::string timedelta_components(const TimeDelta& d);

// repr() and str() of a date-family object.
std::string date_family_repr(const Heap& heap, const HeapObject& o);
std::string date_family_str(const Heap& heap, const HeapObject& o);

}  // namespace jeq::interp::types
