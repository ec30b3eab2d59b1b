// collections: the container types and namedtuple.
#include "interp/modules/table.h"

namespace jeq::interp::modules {

ModuleTable collections_table() {
  ModuleTable t(StaticString::Collections);
  t.type("deque", TypeCode::Deque)
      .function(ModuleFunctionKind::of(CollectionsFn::Namedtuple))
      .type("defaultdict", TypeCode::DefaultDict)
      .type("Counter", TypeCode::Counter);
  return t;
}

}  // namespace jeq::interp::modules
