// sys: the platform, the two standard streams as markers, the version.
#include "interp/modules/table.h"

namespace jeq::interp::modules {

ModuleTable sys_table() {
  ModuleTable t(StaticString::Sys);
  t.value("platform", Value::intern_string(StaticString::Tesk))
      .marker("stdout")
      .marker("stderr")
      .value("version", Value::intern_string(StaticString::TeskVersionString))
      .heap_value("version_info", ModuleAttr::Kind::VersionInfo);
  return t;
}

}  // namespace jeq::interp::modules
