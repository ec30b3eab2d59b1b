// Calls of builtin types: the constructible types build their values; every
// other type is refused.
#include <string>

#include "interp/builtins/builtins.h"
#include "interp/heap/names.h"

namespace jeq::interp {
namespace {

bool constructible(TypeCode t) {
  switch (t) {
    case TypeCode::Bool: case TypeCode::Int: case TypeCode::Float: case TypeCode::Str: case TypeCode::Bytes:
    case TypeCode::List: case TypeCode::Tuple: case TypeCode::Dict: case TypeCode::DefaultDict:
    case TypeCode::Counter: case TypeCode::Set: case TypeCode::FrozenSet: case TypeCode::Deque:
    case TypeCode::Range: case TypeCode::Slice: case TypeCode::Iterator: case TypeCode::Path: case TypeCode::Date:
    case TypeCode::DateTime: case TypeCode::Time: case TypeCode::TimeDelta: case TypeCode::TimeZone:
    case TypeCode::Partial:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<Value, RunError> call_builtin_type(Vm& vm, Type type, ArgValues args) {
  release_args(vm.heap(), args);
  const std::string name = type_name(type, vm.heap(), vm.interns());
  if (!constructible(type.code)) return err(exc_error(ExcType::TypeError, "cannot create '" + name + "' instances"));
  return err(RunError::internal("not built yet: " + name + "()"));
}

}  // namespace jeq::interp
