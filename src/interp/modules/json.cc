// json: loads, dumps and the decode error.
#include "interp/modules/table.h"

namespace jeq::interp::modules {

ModuleTable json_table() {
  ModuleTable t(StaticString::Json);
  t.functions(ModuleKind::Json).exception("JSONDecodeError", ExcType::JsonDecodeError);
  return t;
}

}  // namespace jeq::interp::modules
