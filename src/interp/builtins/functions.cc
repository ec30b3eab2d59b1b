// The dispatch of the 33 builtin functions by kind.
#include <string>

#include "interp/builtins/builtins.h"
#include "interp/builtins/shapes.h"
#include "interp/types/kinds.h"

namespace jeq::interp {
namespace {

// The shared exit of the kinds that compute a value.
Result<CallResult, RunError> value_result(Result<Value, RunError> v) {
  if (!v.ok()) return err(v.take_error());
  return CallResult(call::Value{*v});
}

// A kind of exactly one positional value: the argument is released after
// the body, whether it succeeded or not; a result copied out of it stays
// valid, and one that is the argument itself holds its own reference.
using OneArgBody = Result<Value, RunError> (*)(Vm&, BuiltinFunctionKind, const Value&);
Result<CallResult, RunError> one_arg_kind(Vm& vm, BuiltinFunctionKind kind, ArgValues args, OneArgBody body) {
  auto arg = one_positional(vm, std::move(args), builtin_function_name(kind));
  if (!arg.ok()) return err(arg.take_error());
  Result<Value, RunError> out = body(vm, kind, *arg);
  vm.heap().release(*arg);
  return value_result(std::move(out));
}

}  // namespace

Result<CallResult, RunError> call_builtin_function(Vm& vm, BuiltinFunctionKind kind, ArgValues args) {
  switch (kind) {
    case BuiltinFunctionKind::Type: return value_result(builtin_type_function(vm, std::move(args)));
    case BuiltinFunctionKind::Print: return value_result(builtin_print(vm, std::move(args)));
    case BuiltinFunctionKind::Bin:
    case BuiltinFunctionKind::Oct:
    case BuiltinFunctionKind::Hex:
    case BuiltinFunctionKind::Chr:
    case BuiltinFunctionKind::Ord:
    case BuiltinFunctionKind::Repr: return one_arg_kind(vm, kind, std::move(args), text_function_of);
    case BuiltinFunctionKind::Abs:
    case BuiltinFunctionKind::Hash:
    case BuiltinFunctionKind::Id: return one_arg_kind(vm, kind, std::move(args), number_function_of);
    case BuiltinFunctionKind::Len: return one_arg_kind(vm, kind, std::move(args), len_of);
    case BuiltinFunctionKind::ObjectSetattr: return value_result(types::object_setattr_wrapper(vm, std::move(args)));
    default: break;
  }
  release_args(vm.heap(), args);
  return err(RunError::internal("not built yet: " + std::string(builtin_function_name(kind)) + "()"));
}

}  // namespace jeq::interp
