// abs, hash and id of one positional value. abs looks up no special
// method: it knows the numbers and refuses everything else.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/result.h"
#include "interp/builtins/builtins.h"
#include "interp/heap/hash.h"
#include "interp/heap/names.h"
#include "interp/ops/big.h"
#include "interp/ops/kind_ops.h"
#include "interp/ops/long_int_digits.h"
#include "interp/types/repr/repr.h"

namespace jeq::interp {
namespace {

Result<Value, RunError> abs_of(Vm& vm, const Value& v) {
  if (v.is(ValueKind::Bool)) return Value::integer(v.as_bool() ? 1 : 0);
  if (v.is(ValueKind::Int)) {
    const int64_t n = v.as_int();
    if (n >= 0) return v;
    // The most negative value has no 64-bit counterpart.
    if (n == std::numeric_limits<int64_t>::min()) return long_int_into_value(vm.heap(), long_int_abs(BigInt(n)));
    return Value::integer(-n);
  }
  if (v.is(ValueKind::Float)) return Value::floating(std::fabs(v.as_float()));
  if (v.is(ValueKind::Ref)) {
    const HeapObject& o = vm.heap().get(v.as_ref());
    if (const LongInt* big = o.get<LongInt>()) return long_int_into_value(vm.heap(), long_int_abs(big->value));
    if (const auto abs = kind_ops(o.kind()).abs) return abs(vm.heap(), v.as_ref());
  }
  return err(exc_error(ExcType::TypeError, "bad operand type for abs(): '" + vm.type_name_of(v) + "'"));
}

Result<Value, RunError> hash_of(Vm& vm, const Value& v) {
  auto code = value_hash(v, vm);
  JEQ_TRY(code);
  if (*code == 0) {
    auto name = unhashable_type_name(v, vm);
    JEQ_TRY(name);
    return err(exc_error(ExcType::TypeError, "unhashable type: '" + *name + "'"));
  }
  // A hash code is the complement of the hash.
  return Value::integer(static_cast<int64_t>(~*code));
}

}  // namespace

Result<Value, RunError> number_function_of(Vm& vm, BuiltinFunctionKind kind, const Value& v) {
  switch (kind) {
    case BuiltinFunctionKind::Abs: return abs_of(vm, v);
    case BuiltinFunctionKind::Hash: return hash_of(vm, v);
    case BuiltinFunctionKind::Id: return value_id_int(vm.heap(), v);
    default: fatal("number_function_of: " + std::string(builtin_function_name(kind)));
  }
}

}  // namespace jeq::interp
