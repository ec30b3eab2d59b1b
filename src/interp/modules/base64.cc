// base64: its codecs and the two line-size constants.
#include "interp/modules/table.h"

namespace jeq::interp::modules {

ModuleTable base64_table() {
  ModuleTable t(StaticString::Base64);
  t.functions(ModuleKind::Base64).value("MAXBINSIZE", Value::integer(57)).value("MAXLINESIZE", Value::integer(76));
  return t;
}

}  // namespace jeq::interp::modules
