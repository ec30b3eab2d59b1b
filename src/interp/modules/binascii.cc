// binascii: its error, then its functions.
#include "interp/modules/table.h"

namespace jeq::interp::modules {

ModuleTable binascii_table() {
  ModuleTable t(StaticString::Binascii);
  t.exception("Error", ExcType::BinasciiError).functions(ModuleKind::Binascii);
  return t;
}

}  // namespace jeq::interp::modules
