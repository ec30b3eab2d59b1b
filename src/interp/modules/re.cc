// re: its functions, the flags under both names, the error under both
// names, and the pattern and match types.
#include "interp/modules/table.h"

namespace jeq::interp::modules {

ModuleTable re_table() {
  ModuleTable t(StaticString::Re);
  t.functions(ModuleKind::Re)
      .value("NOFLAG", Value::integer(0))
      .value("IGNORECASE", Value::integer(2))
      .value("I", Value::integer(2))
      .value("MULTILINE", Value::integer(8))
      .value("M", Value::integer(8))
      .value("DOTALL", Value::integer(16))
      .value("S", Value::integer(16))
      .value("ASCII", Value::integer(256))
      .value("A", Value::integer(256))
      .exception("PatternError", ExcType::RePatternError)
      .exception("error", ExcType::RePatternError)
      .type("Pattern", TypeCode::RePattern)
      .type("Match", TypeCode::ReMatch);
  return t;
}

}  // namespace jeq::interp::modules
