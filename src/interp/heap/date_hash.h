// Hash codes of the date family: a date by its packed year, day of the year
// and calendar flags; an aware datetime by its UTC microseconds; a naive one
// by its wall-clock microseconds; a time by its UTC-shifted microseconds of
// the day; a duration by whole seconds and nanoseconds; a zone by its offset.
#pragma once

#include <cstdint>

#include "interp/heap/heap.h"
#include "interp/value/calendar.h"

namespace jeq::interp {

uint64_t date_hash_code(const Date& d);
uint64_t datetime_hash_code(const DateTime& dt);
uint64_t time_hash_code(const Time& t, const Heap& heap);
uint64_t timedelta_hash_code(const TimeDelta& d);
uint64_t timezone_hash_code(const TimeZone& z);

// The wall time of a datetime on the calendar's day numbers.
calendar::WallTime wall_time(const DateTime& dt);

}  // namespace jeq::interp
