// itertools: its iterator-making functions.
#include "interp/modules/table.h"

namespace jeq::interp::modules {

ModuleTable itertools_table() {
  ModuleTable t(StaticString::Itertools);
  t.functions(ModuleKind::Itertools);
  return t;
}

}  // namespace jeq::interp::modules
