#include "interp/value/calendar.h"

namespace jeq::interp::calendar {
namespace {

constexpr int32_t kCumulative[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

__int128 floor_div128(__int128 a, __int128 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Day number of 1 January of a year.
int64_t year_start(int64_t year) {
  const int64_t y = year - 1;
  return y * 365 + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

}  // namespace

bool is_leap(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t month_length(int32_t month, int32_t year) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

int32_t day_number(int32_t year, int32_t month, int32_t day) {
  const int32_t before = kCumulative[month - 1] + (month > 2 && is_leap(year) ? 1 : 0);
  return static_cast<int32_t>(year_start(year) + before + day - 1);
}

CivilDate from_day_number(int32_t n) {
  // 400 years hold 146097 days; the rest walks centuries, four-year runs and years.
  int64_t rest = n;
  const int64_t cycles = floor_div(rest, 146097);
  rest -= cycles * 146097;
  int64_t year = cycles * 400 + 1;
  int64_t c = rest / 36524;
  if (c == 4) c = 3;
  rest -= c * 36524;
  int64_t q = rest / 1461;
  rest -= q * 1461;
  int64_t y = rest / 365;
  if (y == 4) y = 3;
  rest -= y * 365;
  year += c * 100 + q * 4 + y;
  CivilDate out;
  out.year = static_cast<int32_t>(year);
  const bool leap = is_leap(out.year);
  int32_t month = 12;
  while (month > 1 && kCumulative[month - 1] + (month > 2 && leap ? 1 : 0) > rest) --month;
  out.month = static_cast<uint8_t>(month);
  out.day = static_cast<uint8_t>(rest - kCumulative[month - 1] - (month > 2 && leap ? 1 : 0) + 1);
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
  if (week == 53 && n >= iso_week_one(iso_year + 1)) return std::nullopt;
  return n;
}

__int128 wall_micros(const WallTime& w) {
  return (static_cast<__int128>(w.day - kEpochDay) * 86400 + w.seconds) * 1000000 + w.nanoseconds / 1000;
}

std::optional<int64_t> datetime_epoch_micros(const WallTime& w, int32_t offset) {
  const int64_t shifted_seconds = static_cast<int64_t>(w.day) * 86400 + w.seconds - offset;
  if (!day_in_range(floor_div(shifted_seconds, 86400))) return std::nullopt;
  return static_cast<int64_t>(wall_micros(w) - static_cast<__int128>(offset) * 1000000);
}

std::optional<WallTime> add_micros(const WallTime& w, __int128 delta_micros) {
  const __int128 total = (static_cast<__int128>(w.day) * 86400 + w.seconds) * 1000000000 + w.nanoseconds +
                         delta_micros * 1000;
  const __int128 day = floor_div128(total, kDayNanos);
  if (day < 0 || day > kMaxDay) return std::nullopt;
  const __int128 rest = total - day * kDayNanos;
  return WallTime{static_cast<int32_t>(day), static_cast<uint32_t>(rest / 1000000000),
                  static_cast<uint32_t>(rest % 1000000000)};
}

}  // namespace jeq::interp::calendar
