// dataclasses: the decorator (not yet configured), the test, the error of
// frozen instances.
#include "interp/modules/table.h"

namespace jeq::interp::modules {

ModuleTable dataclasses_table() {
  ModuleTable t(StaticString::Dataclasses);
  t.function(ModuleFunctionKind::of(DataclassesFn::Dataclass))
      .function(ModuleFunctionKind::of(DataclassesFn::IsDataclass))
      .exception("FrozenInstanceError", ExcType::FrozenInstanceError);
  return t;
}

}  // namespace jeq::interp::modules
