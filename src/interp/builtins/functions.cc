// The dispatch of the 33 builtin functions by kind.

#include "base/result.h"
#include "interp/builtins/builtins.h"
#include "interp/builtins/shapes.h"
#include "interp/types/files/files.h"
#include "interp/types/kinds.h"

namespace jeq::interp {
namespace {

// The shared exit of the kinds that compute a value.
Result<CallResult, RunError> value_result(Result<Value, RunError> v) {
  JEQ_TRY(v);
  return CallResult(call::Value{*v});
}

// A kind of exactly one positional value: the argument is released after
// the body, whether it succeeded or not; a result copied out of it stays
// valid, and one that is the argument itself holds its own reference.
using OneArgBody = Result<Value, RunError> (*)(Vm&, BuiltinFunctionKind, const Value&);
Result<CallResult, RunError> one_arg_kind(Vm& vm, BuiltinFunctionKind kind, ArgValues args, OneArgBody body) {
  auto arg = one_positional(vm, std::move(args), builtin_function_name(kind));
  JEQ_TRY(arg);
  Result<Value, RunError> out = body(vm, kind, *arg);
  vm.heap().release(*arg);
  return value_result(std::move(out));
}

// The direct entries of the kinds above that take their values without a
// pack: the same bodies, the same errors.
template <OneArgBody Body>
Result<Value, RunError> one_arg_direct(Vm& vm, BuiltinFunctionKind kind, Value a, Value) {
  Result<Value, RunError> out = Body(vm, kind, a);
  vm.heap().release(a);
  return out;
}

// len() of a list, tuple or dict read in place; every other value takes
// len_of.
Result<Value, RunError> len_direct(Vm& vm, BuiltinFunctionKind kind, Value a, Value b) {
  if (a.is(ValueKind::Ref)) {
    const HeapObject& o = vm.heap().get(a.as_ref());
    std::optional<size_t> n;
    switch (o.kind()) {
      case HeapKind::List: n = o.get<List>()->items.size(); break;
      case HeapKind::Tuple: n = o.get<Tuple>()->items.size(); break;
      case HeapKind::Dict: n = o.get<Dict>()->len(); break;
      default: break;
    }
    if (n) {
      vm.heap().release(a);
      return Value::integer(static_cast<int64_t>(*n));
    }
  }
  return one_arg_direct<len_of>(vm, kind, a, b);
}

Result<Value, RunError> isinstance_direct(Vm& vm, BuiltinFunctionKind, Value a, Value b) {
  // A builtin type as the class info: the same level of nesting entered,
  // the type compared in place (no error past the level's).
  if (b.is(ValueKind::Builtin) && b.builtin_byte() < kBuiltinByteFunction) {
    return isinstance_of_type(vm, a, b.as_builtin().type);
  }
  OwnedValue obj(vm.heap(), a);
  OwnedValue classinfo(vm.heap(), b);
  auto r = isinstance_check(vm, obj.get(), std::span<const Value>(&classinfo.get(), 1));
  JEQ_TRY(r);
  return Value::boolean(*r);
}

}  // namespace

DirectBuiltin direct_builtin_function(BuiltinFunctionKind kind, size_t argc) {
  using K = BuiltinFunctionKind;
  switch (kind) {
    case K::Abs:
    case K::Hash:
    case K::Id: return argc == 1 ? one_arg_direct<number_function_of> : nullptr;
    case K::Bin:
    case K::Chr:
    case K::Hex:
    case K::Oct:
    case K::Ord:
    case K::Repr: return argc == 1 ? one_arg_direct<text_function_of> : nullptr;
    case K::Len: return argc == 1 ? len_direct : nullptr;
    case K::Reversed: return argc == 1 ? reversed_direct : nullptr;
    case K::Isinstance: return argc == 2 ? isinstance_direct : nullptr;
    case K::Max:
    case K::Min: return argc == 2 ? min_max_of_two : nullptr;
    default: return nullptr;
  }
}

Result<CallResult, RunError> call_builtin_function(Vm& vm, BuiltinFunctionKind kind, ArgValues args) {
  using K = BuiltinFunctionKind;
  switch (kind) {
    case K::Abs:
    case K::Hash:
    case K::Id: return one_arg_kind(vm, kind, std::move(args), number_function_of);
    case K::All:
    case K::Any: return value_result(builtin_all_any(vm, kind, std::move(args)));
    case K::Bin:
    case K::Chr:
    case K::Hex:
    case K::Oct:
    case K::Ord:
    case K::Repr: return one_arg_kind(vm, kind, std::move(args), text_function_of);
    case K::Divmod: return value_result(builtin_divmod(vm, std::move(args)));
    case K::Enumerate: return value_result(builtin_enumerate(vm, std::move(args)));
    case K::Filter: return value_result(builtin_filter(vm, std::move(args)));
    case K::Getattr: return builtin_getattr(vm, std::move(args));
    case K::Hasattr: return builtin_hasattr(vm, std::move(args));
    case K::Isinstance: return value_result(builtin_isinstance(vm, std::move(args)));
    case K::Len: return one_arg_kind(vm, kind, std::move(args), len_of);
    case K::Map: return value_result(builtin_map(vm, std::move(args)));
    case K::Max:
    case K::Min: return value_result(builtin_min_max(vm, kind, std::move(args)));
    case K::Next: return value_result(builtin_next(vm, std::move(args)));
    case K::Open: return types::builtin_open(vm, std::move(args));
    case K::Pow: return value_result(builtin_pow(vm, std::move(args)));
    case K::Print: return value_result(builtin_print(vm, std::move(args)));
    case K::Reversed: return value_result(builtin_reversed(vm, std::move(args)));
    case K::Round: return value_result(builtin_round(vm, std::move(args)));
    case K::Setattr: return value_result(builtin_setattr(vm, std::move(args)));
    case K::Sorted: return value_result(builtin_sorted(vm, std::move(args)));
    case K::Sum: return value_result(builtin_sum(vm, std::move(args)));
    case K::Type: return value_result(builtin_type_function(vm, std::move(args)));
    case K::Zip: return value_result(builtin_zip(vm, std::move(args)));
    case K::ObjectSetattr: return value_result(types::object_setattr_wrapper(vm, std::move(args)));
  }
  release_args(vm.heap(), args);
  return err(RunError::internal("CallBuiltinFunction: invalid builtin_id"));
}

}  // namespace jeq::interp
