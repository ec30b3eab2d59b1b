// datetime: the five date and time types.
#include "interp/modules/table.h"

namespace jeq::interp::modules {

ModuleTable datetime_table() {
  ModuleTable t(StaticString::Datetime);
  t.type("date", TypeCode::Date)
      .type("datetime", TypeCode::DateTime)
      .type("time", TypeCode::Time)
      .type("timedelta", TypeCode::TimeDelta)
      .type("timezone", TypeCode::TimeZone);
  return t;
}

}  // namespace jeq::interp::modules
