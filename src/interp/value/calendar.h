// The proleptic Gregorian calendar of the date and time kinds: day numbers
// (days from 0001-01-01, which is day 0), their dates, day of the year,
// weekday, ISO week, the instant of a datetime with an offset and the
// checked addition of a duration to a date and time. Plain functions over
// plain values; no clock, no zone database, no locale.
#pragma once

#include <cstdint>
#include <optional>

namespace jeq::interp::calendar {

struct CivilDate {
  int32_t year = 1;
  uint8_t month = 1;
  uint8_t day = 1;
};

// Day numbers of 1970-01-01 and of 9999-12-31; 0 is 0001-01-01.
inline constexpr int32_t kEpochDay = 719162;
inline constexpr int32_t kMaxDay = 3652058;
inline constexpr int64_t kDayMicros = 86400000000;

inline bool is_leap(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
// The length of a month of a year; 31 for a month outside 1..12.
inline int32_t month_length(int32_t month, int32_t year) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Any year of 32 bits whose day number fits 32 bits.
int32_t day_number(int32_t year, int32_t month, int32_t day);
CivilDate from_day_number(int32_t n);
inline bool day_in_range(int64_t n) { return n >= 0 && n <= kMaxDay; }

// 1..366.
int32_t day_of_year(const CivilDate& d);
// Monday 0 .. Sunday 6.
int32_t weekday_of_day_number(int32_t n);
inline int32_t weekday(const CivilDate& d) { return weekday_of_day_number(day_number(d.year, d.month, d.day)); }

struct IsoWeek {
  int32_t year;
  int32_t week;     // 1..53
  int32_t weekday;  // Monday 1 .. Sunday 7
};
IsoWeek iso_week(const CivilDate& d);
// The day number of an ISO year, week and weekday (Monday 1); none when the
// week does not exist in that year.
std::optional<int32_t> iso_week_day_number(int32_t iso_year, int32_t week, int32_t weekday);

// A wall-clock instant: day number, seconds of the day and nanoseconds
// (which may reach a second or more for a parsed leap second).
struct WallTime {
  int32_t day = 0;
  uint32_t seconds = 0;
  uint32_t nanoseconds = 0;
};

// Microseconds since 1970-01-01T00:00:00 of a wall time read as UTC, after
// subtracting `offset` seconds; none when that shifted date leaves years 1
// to 9999.
std::optional<int64_t> datetime_epoch_micros(const WallTime& w, int32_t offset);
// Microseconds since 1970-01-01 of a wall time read as UTC, unchecked.
__int128 wall_micros(const WallTime& w);

}  // namespace jeq::interp::calendar
