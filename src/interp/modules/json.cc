// json: loads, dumps and the decode error.
#include "interp/modules/json.h"

#include "base/result.h"
#include "interp/modules/modules.h"
#include "interp/modules/table.h"

namespace jeq::interp::modules {

ModuleTable json_table() {
  ModuleTable t(StaticString::Json);
  t.functions(ModuleKind::Json).exception("JSONDecodeError", ExcType::JsonDecodeError);
  return t;
}

// Everything except Loads goes to json_dumps, so a further JsonFn would need a branch of its own.
// Whichever function runs consumes the pack, and its value is wrapped as a finished call result.
Result<CallResult, RunError> call_json(Vm& vm, JsonFn function, ArgValues args) {
  Result<Value, RunError> r =
      function == JsonFn::Loads ? json_loads(vm, std::move(args)) : json_dumps(vm, std::move(args));
  JEQ_TRY(r);
  return CallResult(call::Value{*r});
}

}  // namespace jeq::interp::modules
