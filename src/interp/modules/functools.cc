// functools: reduce and the partial type.
#include "interp/modules/table.h"

namespace jeq::interp::modules {

ModuleTable functools_table() {
  ModuleTable t(StaticString::Functools);
  t.function(ModuleFunctionKind::of(FunctoolsFn::Reduce)).type("partial", TypeCode::Partial);
  return t;
}

}  // namespace jeq::interp::modules
