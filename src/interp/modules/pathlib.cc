// pathlib: the path type.
#include "interp/modules/table.h"

namespace jeq::interp::modules {

ModuleTable pathlib_table() {
  ModuleTable t(StaticString::Pathlib);
  t.type("Path", TypeCode::Path);
  return t;
}

}  // namespace jeq::interp::modules
