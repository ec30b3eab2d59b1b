// The strftime-style formatter of dates and times: English names, no locale,
// no zone. A directive is "%", an optional padding modifier ("-" none, "_"
// spaces, "0" zeros; numeric directives only) and a letter, or one of the
// fraction forms "%.f", "%.3f", "%3f" and their kin. Offset and zone
// directives always fail, and so does a time directive on a date alone.
#pragma once

#include <string>
#include <string_view>

#include "interp/value/calendar.h"

namespace jeq::interp {

struct FormatFields {
  calendar::CivilDate date;
  bool has_time = false;
  uint32_t seconds = 0;      // of the day
  uint32_t nanoseconds = 0;  // 10^9 or more for a leap second
};

// Appends the formatted text; false for an unknown directive, a lone
// trailing "%", a modifier on a directive that takes none, or a directive
// that needs what the value lacks.
bool format_strftime(const FormatFields& f, std::string_view format, std::string& out);

// The most text one byte of format can make, for a size check made before
// formatting.
inline constexpr size_t kStrftimeExpansion = 12;

extern const char* const kMonthNames[12];
extern const char* const kWeekdayNames[7];  // Monday first

}  // namespace jeq::interp
