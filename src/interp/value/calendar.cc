/*
 * Turns dates into day numbers and back, and works out weekdays, ISO weeks and epoch microseconds
 * from those numbers. Weeks are found by comparing a day with the Monday that starts week 1 of the
 * year and of its neighbours. Divisions that may meet negative values round down, so days before
 * the starting date fall into the right era or day.
 */
#include "interp/value/calendar.h"

namespace jeq::interp::calendar {
namespace {

constexpr int32_t kCumulative[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// C++ division rounds toward zero; this takes one off for an inexact negative quotient, so -1 over
// 400 gives -1.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// Day numbers count from 0001-01-01 through 400-year eras of 146097 days,
// with March as the first month so that a leap day ends its year.
int32_t day_number(int32_t year, int32_t month, int32_t day) {
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  // Gives the days before each month counted from March: 0 for March, 31 for April, 61 for May.
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The 306 days from March to the end of December move the zero point: 0001-01-01 has a `doe` of
  // 306 and so becomes day 0.
  return static_cast<int32_t>(era * 146097 + doe - 306);
}

CivilDate from_day_number(int32_t n) {
  const int64_t z = static_cast<int64_t>(n) + 306;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  // The leap days are taken out before dividing by 365, so the last day of an era, 146096, gives
  // 145999 / 365 = 399 and not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  CivilDate out;
  out.year = static_cast<int32_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  out.month = static_cast<uint8_t>(month);
  out.day = static_cast<uint8_t>(doy - (153 * mp + 2) / 5 + 1);
  return out;
}

int32_t day_of_year(const CivilDate& d) {
  return kCumulative[d.month - 1] + d.day + (d.month > 2 && is_leap(d.year) ? 1 : 0);
}

int32_t weekday_of_day_number(int32_t n) {
  // 0001-01-01 was a Monday.
  return static_cast<int32_t>(((n % 7) + 7) % 7);
}

namespace {

// Day number of the Monday of ISO week 1 of a year: the week holding 4 January.
int32_t iso_week_one(int32_t year) {
  const int32_t jan4 = day_number(year, 1, 4);
  return jan4 - weekday_of_day_number(jan4);
}

}  // namespace

IsoWeek iso_week(const CivilDate& d) {
  const int32_t n = day_number(d.year, d.month, d.day);
  int32_t year = d.year;
  int32_t start = iso_week_one(year);
  // Early January may belong to the previous ISO year: 2021-01-01 lies in week 53 of 2020.
  if (n < start) {
    --year;
    start = iso_week_one(year);
  } else {
    const int32_t next = iso_week_one(year + 1);
    if (n >= next) {
      ++year;
      start = next;
    }
  }
  return IsoWeek{year, (n - start) / 7 + 1, weekday_of_day_number(n) + 1};
}

std::optional<int32_t> iso_week_day_number(int32_t iso_year, int32_t week, int32_t weekday) {
  if (week < 1 || week > 53 || weekday < 1 || weekday > 7) return std::nullopt;
  const int32_t n = iso_week_one(iso_year) + (week - 1) * 7 + weekday - 1;
  // Week 53 exists only in some years; elsewhere its days already belong to week 1 of the next.
  if (week == 53 && n >= iso_week_one(iso_year + 1)) return std::nullopt;
  return n;
}

__int128 wall_micros(const WallTime& w) {
  return (static_cast<__int128>(w.day - kEpochDay) * 86400 + w.seconds) * 1000000 + w.nanoseconds / 1000;
}

std::optional<int64_t> datetime_epoch_micros(const WallTime& w, int32_t offset) {
  const int64_t shifted_seconds = static_cast<int64_t>(w.day) * 86400 + w.seconds - offset;
  // Rounding down matters here: day 0 at midnight with an offset of 3600 gives -3600 seconds,
  // which is day -1 and is refused.
  if (!day_in_range(floor_div(shifted_seconds, 86400))) return std::nullopt;
  return static_cast<int64_t>(wall_micros(w) - static_cast<__int128>(offset) * 1000000);
}

}  // namespace jeq::interp::calendar
