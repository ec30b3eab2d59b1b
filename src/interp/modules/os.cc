// os: its functions, the environment read from the host on every read, and
// the POSIX path constants.
#include "interp/modules/table.h"

namespace jeq::interp::modules {

ModuleTable os_table() {
  ModuleTable t(StaticString::Os);
  t.functions(ModuleKind::Os)
      .value("environ", Value::property(ModuleProperty{OsProperty::GetEnviron}))
      .value("sep", Value::intern_string(builtin_name_id("/")))
      .value("altsep", Value::none())
      .value("extsep", Value::intern_string(builtin_name_id(".")))
      .value("curdir", Value::intern_string(builtin_name_id(".")))
      .value("pardir", Value::intern_string(StaticString::ParentDirString))
      .value("linesep", Value::intern_string(builtin_name_id("\n")))
      .value("name", Value::intern_string(StaticString::Posix))
      .value("devnull", Value::intern_string(StaticString::DevNullString));
  return t;
}

}  // namespace jeq::interp::modules
