// asyncio: gather and run.
#include "interp/modules/table.h"

namespace jeq::interp::modules {

ModuleTable asyncio_table() {
  ModuleTable t(StaticString::Asyncio);
  t.functions(ModuleKind::Asyncio);
  return t;
}

}  // namespace jeq::interp::modules
