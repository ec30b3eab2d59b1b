// strftime of a date, a datetime or a time: the value's fields through the
// formatter, never an offset or a zone name. A date has no time of day; a
// time sits on 1900-01-01.
#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/step.h"
#include "interp/value/date_format.h"
#include "interp/vm/format.h"

namespace jeq::interp {

Result<std::string, RunError> date_strftime(Heap& heap, const HeapObject& o, std::string_view format) {
  JEQ_TRY(check_allocation_estimate(heap, format.size() * kStrftimeExpansion));
  FormatFields f;
  if (const Date* d = o.get<Date>()) {
    f.date = calendar::CivilDate{d->year, d->month, d->day};
  } else if (const DateTime* dt = o.get<DateTime>()) {
    f.date = calendar::CivilDate{dt->date.year, dt->date.month, dt->date.day};
    f.has_time = true;
    f.seconds = dt->seconds;
    f.nanoseconds = dt->nanoseconds;
  } else if (const Time* t = o.get<Time>()) {
    if (t->hour > 23 || t->minute > 59 || t->second > 59 || t->microsecond > 999999) {
      fatal("time components are validated on construction");
    }
    f.date = calendar::CivilDate{1900, 1, 1};
    f.has_time = true;
    f.seconds = uint32_t{t->hour} * 3600 + uint32_t{t->minute} * 60 + t->second;
    f.nanoseconds = t->microsecond * 1000;
  } else {
    fatal("date_strftime: not a date, datetime or time");
  }
  std::string out;
  if (!format_strftime(f, format, out)) return err(exc_error(ExcType::ValueError, "Invalid format string"));
  return out;
}

}  // namespace jeq::interp
