// Calls of builtin types: the constructible types build their values; every
// other type is refused by name, its pack released.
#include <string>

#include "interp/builtins/builtins.h"
#include "interp/builtins/construct.h"
#include "interp/heap/names.h"
#include "interp/types/dates/dates.h"
#include "interp/types/deque/deque.h"

namespace jeq::interp {

// Each case returns straight from its constructor with the pack moved into it, so the code after
// the switch runs just for types with no case and still finds args untouched. A new constructible
// type needs its own case here, or its call ends in the TypeError below.
Result<Value, RunError> call_builtin_type(Vm& vm, Type type, ArgValues args) {
  switch (type.code) {
    case TypeCode::Bool: return construct_bool(vm, std::move(args));
    case TypeCode::Int: return construct_int(vm, std::move(args));
    case TypeCode::Float: return construct_float(vm, std::move(args));
    case TypeCode::Str: return construct_str(vm, std::move(args));
    case TypeCode::Bytes: return construct_bytes(vm, std::move(args));
    case TypeCode::List: return construct_list(vm, std::move(args));
    case TypeCode::Tuple: return construct_tuple(vm, std::move(args));
    case TypeCode::Dict: return construct_dict(vm, std::move(args));
    case TypeCode::DefaultDict: return construct_defaultdict(vm, std::move(args));
    case TypeCode::Counter: return construct_counter(vm, std::move(args));
    // One builder makes both set types; the last argument is false for Set and true for FrozenSet.
    case TypeCode::Set: return construct_set(vm, std::move(args), false);
    case TypeCode::FrozenSet: return construct_set(vm, std::move(args), true);
    case TypeCode::Deque: return types::construct_deque(vm, std::move(args));
    case TypeCode::Range: return construct_range(vm, std::move(args));
    case TypeCode::Slice: return construct_slice(vm, std::move(args));
    case TypeCode::Iterator: return construct_iter(vm, std::move(args));
    case TypeCode::Path: return construct_path(vm, std::move(args));
    case TypeCode::Date: return types::construct_date(vm, std::move(args));
    case TypeCode::DateTime: return types::construct_datetime(vm, std::move(args));
    case TypeCode::Time: return types::construct_time(vm, std::move(args));
    case TypeCode::TimeDelta: return types::construct_timedelta(vm, std::move(args));
    case TypeCode::TimeZone: return types::construct_timezone(vm, std::move(args));
    case TypeCode::Partial: return construct_partial(vm, std::move(args));
    default: break;
  }
  // No constructor has taken the pack on this path, so its references are given back here before
  // the error leaves; returning without this would leak them.
  release_args(vm.heap(), args);
  return err(
      exc_error(ExcType::TypeError, "cannot create '" + type_name(type, vm.heap(), vm.interns()) + "' instances"));
}

// Decided by kind alone, without running code or taking a reference. Builtin is accepted without
// asking which builtin it is, so a type that call_builtin_type refuses still counts as callable;
// the refusal comes at the call.
bool value_is_callable(const Value& v, const Heap& heap) {
  switch (v.kind()) {
    case ValueKind::Builtin:
    case ValueKind::ModuleFunction:
    case ValueKind::DefFunction: return true;
    // A Ref says just that the value is on the heap, so the object's own kind decides; a heap kind
    // not listed gives false.
    case ValueKind::Ref:
      switch (heap.get(v.as_ref()).kind()) {
        case HeapKind::Closure:
        case HeapKind::FunctionDefaults:
        case HeapKind::ClassObject:
        case HeapKind::BoundMethod:
        case HeapKind::ExternalFunction:
        case HeapKind::Partial: return true;
        default: return false;
      }
    default: return false;
  }
}

}  // namespace jeq::interp
