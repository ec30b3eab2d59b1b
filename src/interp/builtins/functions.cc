// The dispatch of the 33 builtin functions by kind.
#include <string>

#include "interp/builtins/builtins.h"
#include "interp/types/kinds.h"

namespace jeq::interp {

Result<CallResult, RunError> call_builtin_function(Vm& vm, BuiltinFunctionKind kind, ArgValues args) {
  if (kind == BuiltinFunctionKind::Type) {
    auto v = builtin_type_function(vm, std::move(args));
    if (!v.ok()) return err(v.take_error());
    return CallResult(call::Value{*v});
  }
  if (kind == BuiltinFunctionKind::ObjectSetattr) {
    auto v = types::object_setattr_wrapper(vm, std::move(args));
    if (!v.ok()) return err(v.take_error());
    return CallResult(call::Value{*v});
  }
  release_args(vm.heap(), args);
  return err(RunError::internal("not built yet: " + std::string(builtin_function_name(kind)) + "()"));
}

}  // namespace jeq::interp
