// unicodedata: its functions and the version of its data.
#include "interp/modules/table.h"

namespace jeq::interp::modules {

ModuleTable unicodedata_table() {
  ModuleTable t(StaticString::Unicodedata);
  t.functions(ModuleKind::Unicodedata).heap_value("unidata_version", ModuleAttr::Kind::UnidataVersion);
  return t;
}

}  // namespace jeq::interp::modules
