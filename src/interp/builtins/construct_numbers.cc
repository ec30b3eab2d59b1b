// bool(), int() and float().
#include <cmath>
#include <optional>
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/native_packs.h"
#include "interp/args/records.h"
#include "interp/builtins/construct.h"
#include "interp/builtins/number_text.h"
#include "interp/heap/names.h"
#include "interp/ops/big.h"
#include "interp/ops/index.h"
#include "interp/ops/seq.h"

namespace jeq::interp {
namespace {

// A str or bytes argument of int() read in a base; none for other kinds.
std::optional<Result<Value, RunError>> int_of_text(Vm& vm, const Value& x, int64_t base) {
  if (auto text = str_text(x, vm.heap(), vm.interns())) return int_from_str(vm.heap(), *text, base);
  if (auto bytes = bytes_data(vm.heap(), vm.interns(), x)) return int_from_bytes(vm.heap(), *bytes, base);
  // An empty result means the value is no text at all, as opposed to text that failed to parse;
  // each caller then gives its own error.
  return std::nullopt;
}

// int(x) without a base; x is borrowed.
Result<Value, RunError> int_of_value(Vm& vm, const Value& x) {
  if (auto small = small_int(x)) return Value::integer(*small);
  // The result may lie far outside 64 bits, as for int(1e30), so it is not cast to a machine
  // integer.
  if (x.is(ValueKind::Float)) return long_int_from_f64(vm.heap(), x.as_float());
  if (auto parsed = int_of_text(vm, x, 10)) return std::move(*parsed);
  if (const BigInt* big = big_int_of(vm, x)) {
    // A big integer already on the heap is shared by taking another reference, since x is only
    // borrowed; one held elsewhere is copied into a new heap object.
    if (x.is(ValueKind::Ref)) return clone_ref(x, vm.heap());
    return vm.heap().new_object(LongInt{*big});
  }
  return err(
      exc_error(ExcType::TypeError, "int() argument must be a string, a bytes-like object or a real number, not '" +
                                        vm.type_name_of(x) + "'"));
}

// int(x, base); both borrowed. The base is examined first.
Result<Value, RunError> int_of_value_in_base(Vm& vm, const Value& x, const Value& base) {
  std::optional<int64_t> b = small_int(base);
  // A big integer is still an integer, so it passes this type check and is refused as out of range
  // below.
  if (!b && !is_big_int(vm, base)) {
    return err(
        exc_error(ExcType::TypeError, "'" + vm.type_name_of(base) + "' object cannot be interpreted as an integer"));
  }
  // Base 0 and bases 2 to 36 pass; 1, 37, negative numbers and big integers do not.
  if (!b || (*b != 0 && (*b < 2 || *b > 36))) {
    return err(exc_error(ExcType::ValueError, "int() base must be >= 2 and <= 36, or 0"));
  }
  if (auto parsed = int_of_text(vm, x, *b)) return std::move(*parsed);
  // An explicit base is only for text, so int(5, 10) is refused although 5 is already an integer.
  return err(int_explicit_base_error());
}

// int(x, base) with either absent; both consumed.
Result<Value, RunError> int_from_parts(Vm& vm, std::optional<Value> x, std::optional<Value> base) {
  // An absent value is replaced by undefined, so both guards can be set up without a condition and
  // cover every return below.
  OwnedValue owned_x(vm.heap(), x.value_or(Value::undefined()));
  OwnedValue owned_base(vm.heap(), base.value_or(Value::undefined()));
  if (!x) {
    // int(base=2) is an error, while int() with neither part is 0.
    if (base) return err(exc_error(ExcType::TypeError, "int() missing string argument"));
    return Value::integer(0);
  }
  if (!base) return int_of_value(vm, *x);
  return int_of_value_in_base(vm, *x, *base);
}

}  // namespace

Result<Value, RunError> construct_bool(Vm& vm, ArgValues args) {
  auto v = get_zero_or_one(std::move(args), "bool", vm.heap());
  JEQ_TRY(v);
  if (!*v) return Value::boolean(false);
  // The guard is needed because the truth test can fail, and that return must release the value
  // too.
  OwnedValue owned(vm.heap(), **v);
  auto truth = vm.truth(owned.get());
  JEQ_TRY(truth);
  return Value::boolean(*truth);
}

Result<Value, RunError> construct_int(Vm& vm, ArgValues args) {
  BoundArgs<2> bound(kIntSignature, vm.heap());
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  // Each take names a fixed slot, so the unspecified order in which C++ evaluates arguments has no
  // effect.
  return int_from_parts(vm, bound.take(0), bound.take(1));
}

Result<Value, RunError> construct_float(Vm& vm, ArgValues args) {
  auto got = get_zero_or_one(std::move(args), "float", vm.heap());
  JEQ_TRY(got);
  if (!*got) return Value::floating(0.0);
  OwnedValue owned(vm.heap(), **got);
  const Value& v = owned.get();
  // A float holds no heap reference, so the returned copy stays valid after the guard's release.
  if (v.is(ValueKind::Float)) return v;
  // Above 2^53 the cast rounds to the nearest double: 9007199254740993 becomes 9007199254740992.
  if (auto small = small_int(v)) return Value::floating(static_cast<double>(*small));
  if (const BigInt* big = big_int_of(vm, v)) {
    const double d = big_to_double(*big);
    // A magnitude beyond the range of double arrives as infinity, which becomes an OverflowError,
    // not a float result.
    if (std::isinf(d)) return err(exc_error(ExcType::OverflowError, "int too large to convert to float"));
    return Value::floating(d);
  }
  // Only str is parsed here; a bytes value goes on to the type error.
  if (auto text = str_text(v, vm.heap(), vm.interns())) return float_from_str(*text);
  return err(float_arg_type_error(vm.type_name_of(v)));
}

}  // namespace jeq::interp
