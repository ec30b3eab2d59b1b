// The parsers of date and time text: the strict ISO 8601 forms of
// fromisoformat, its timestamp form, and the strptime-style parser.
// Plain functions over bytes; every refusal is "no match", which the caller
// turns into its ValueError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "interp/value/calendar.h"

namespace jeq::interp {

// "YYYY-MM-DD" in the first ten bytes, a real day of that month (year 0000
// passes). The text may be longer.
std::optional<calendar::CivilDate> parse_iso_date(std::string_view text);

struct IsoTime {
  uint8_t hour = 0, minute = 0, second = 0;
  uint32_t microsecond = 0;
  std::optional<int32_t> offset;  // seconds; "Z" is 0
};
// "HH:MM[:SS[.f]][zone]" filling the whole text; the fraction has one to six
// digits and comes only after the seconds.
std::optional<IsoTime> parse_iso_time(std::string_view text);

// An optional sign and digits of a signed 64-bit count: seconds up to
// 20000000000 in magnitude, milliseconds beyond; only an exact UTC midnight
// from 0000-01-01 to 9999-12-31 gives its date.
std::optional<calendar::CivilDate> parse_timestamp_date(std::string_view text);

// strptime's rewriting of "%f": "%.f" after a dot (the dot taken in), "%6f"
// otherwise.
std::string strptime_rewrite(std::string_view format);

struct ParsedDateTime {
  int32_t day = 0;  // day number; the year may lie outside 1..9999
  int32_t year = 0;
  uint32_t seconds = 0;
  uint32_t nanoseconds = 0;
};
// The text against a rewritten format: the whole text must be consumed and
// the fields must make a date and, when `with_time`, a time of day (an
// hour and a minute). A parsed second 60 is second 59 with 10^9 more
// nanoseconds.
std::optional<ParsedDateTime> strptime_parse(std::string_view text, std::string_view format, bool with_time);

}  // namespace jeq::interp
