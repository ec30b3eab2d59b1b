// math: its functions, then the five float constants; the dispatcher that
// checks each function's count form before its routine runs; and the
// direct entries of the calls whose count that form accepts.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/modules/math_args.h"
#include "interp/modules/modules.h"
#include "interp/modules/table.h"
#include "interp/ops/big.h"

namespace jeq::interp::modules {
namespace {

enum class CountForm : uint8_t { One, Two, OneOrTwo, Any, Signature };

CountForm count_form(MathFn fn) {
  switch (fn) {
    case MathFn::Pow:
    case MathFn::Copysign:
    case MathFn::Nextafter:
    case MathFn::Atan2:
    case MathFn::Comb:
    case MathFn::Fmod:
    case MathFn::Remainder:
    case MathFn::Ldexp: return CountForm::Two;
    case MathFn::Log:
    case MathFn::Perm: return CountForm::OneOrTwo;
    case MathFn::Gcd:
    case MathFn::Lcm: return CountForm::Any;
    case MathFn::Isclose: return CountForm::Signature;
    default: return CountForm::One;
  }
}

std::string qualified_name(MathFn fn) {
  return "math." + std::string(module_function_name(ModuleFunctionKind::of(fn)));
}

bool is_int_result(MathFn fn) {
  switch (fn) {
    case MathFn::Floor:
    case MathFn::Ceil:
    case MathFn::Trunc:
    case MathFn::Isqrt:
    case MathFn::Factorial: return true;
    default: return false;
  }
}

bool is_special(MathFn fn) {
  return fn == MathFn::Gamma || fn == MathFn::Lgamma || fn == MathFn::Erf || fn == MathFn::Erfc;
}

// The routine of a function over the borrowed pack, after its count check.
// Keywords are never counted: beside the right count they are refused.
Result<Value, RunError> math_call(Vm& vm, MathFn fn, ArgValues& args) {
  const size_t n = args.positional_count();
  const CountForm form = count_form(fn);
  if (form == CountForm::Any) {
    if (args.has_keywords()) return err(no_keywords_error(qualified_name(fn)));
    return math_gcd_lcm(vm, fn == MathFn::Lcm, args);
  }
  if (form == CountForm::One && n != 1) return err(exact_arg_count_error(qualified_name(fn), 1, n));
  if (form == CountForm::Two && n != 2) return err(exact_arg_count_error(qualified_name(fn), 2, n));
  if (form == CountForm::OneOrTwo && n == 0) return err(check_at_least_args(qualified_name(fn), 1, n));
  if (form == CountForm::OneOrTwo && n > 2) return err(check_at_most_args(qualified_name(fn), 2, n));
  if (args.has_keywords()) return err(no_keywords_error(qualified_name(fn)));
  const Value& x = args.positional_at(0);
  const Value* y = n > 1 ? &args.positional_at(1) : nullptr;
  if (fn == MathFn::Log) return math_log(vm, x, y);
  if (fn == MathFn::Perm) return math_perm(vm, x, y);
  if (fn == MathFn::Comb) return math_comb(vm, x, *y);
  if (form == CountForm::Two) return math_float_fn2(vm, fn, x, *y);
  if (is_int_result(fn)) return math_int_fn(vm, fn, x);
  if (is_special(fn)) return math_special_fn(vm, fn, x);
  return math_float_fn(vm, fn, x);
}

MathFn math_fn(const Value& function) { return static_cast<MathFn>(function.as_module_function().function); }

// The direct entries: each runs the routine math_call picks for its count
// and, as call_math does with the pack, releases the values after it.
DirectAnswer float_one(Vm& vm, const Value& function, Value a, Value /*b*/) {
  auto r = math_float_fn(vm, math_fn(function), a);
  vm.heap().release(a);
  return direct_answer(std::move(r));
}
DirectAnswer int_one(Vm& vm, const Value& function, Value a, Value /*b*/) {
  auto r = math_int_fn(vm, math_fn(function), a);
  vm.heap().release(a);
  return direct_answer(std::move(r));
}
DirectAnswer special_one(Vm& vm, const Value& function, Value a, Value /*b*/) {
  auto r = math_special_fn(vm, math_fn(function), a);
  vm.heap().release(a);
  return direct_answer(std::move(r));
}
DirectAnswer float_two(Vm& vm, const Value& function, Value a, Value b) {
  auto r = math_float_fn2(vm, math_fn(function), a, b);
  vm.heap().release(a);
  vm.heap().release(b);
  return direct_answer(std::move(r));
}
DirectAnswer log_one(Vm& vm, const Value& /*function*/, Value a, Value /*b*/) {
  auto r = math_log(vm, a, nullptr);
  vm.heap().release(a);
  return direct_answer(std::move(r));
}
DirectAnswer log_two(Vm& vm, const Value& /*function*/, Value a, Value b) {
  auto r = math_log(vm, a, &b);
  vm.heap().release(a);
  vm.heap().release(b);
  return direct_answer(std::move(r));
}
DirectAnswer perm_one(Vm& vm, const Value& /*function*/, Value a, Value /*b*/) {
  auto r = math_perm(vm, a, nullptr);
  vm.heap().release(a);
  return direct_answer(std::move(r));
}
DirectAnswer perm_two(Vm& vm, const Value& /*function*/, Value a, Value b) {
  auto r = math_perm(vm, a, &b);
  vm.heap().release(a);
  vm.heap().release(b);
  return direct_answer(std::move(r));
}
DirectAnswer comb_two(Vm& vm, const Value& /*function*/, Value a, Value b) {
  auto r = math_comb(vm, a, b);
  vm.heap().release(a);
  vm.heap().release(b);
  return direct_answer(std::move(r));
}

// sqrt and floor of a float, the loops' common case, answered in place; a
// negative or NaN root and every other value take the routine.
DirectAnswer sqrt_one(Vm& vm, const Value& function, Value a, Value b) {
  if (a.is(ValueKind::Float) && a.as_float() >= 0) return Value::floating(std::sqrt(a.as_float()));
  return float_one(vm, function, a, b);
}
DirectAnswer floor_one(Vm& vm, const Value& function, Value a, Value b) {
  if (a.is(ValueKind::Float)) return direct_answer(long_int_from_f64(vm.heap(), std::floor(a.as_float())));
  return int_one(vm, function, a, b);
}

}  // namespace

DirectModuleFunction math_direct(MathFn fn, size_t argc) {
  switch (count_form(fn)) {
    case CountForm::One:
      if (argc != 1) return nullptr;
      if (fn == MathFn::Sqrt) return sqrt_one;
      if (fn == MathFn::Floor) return floor_one;
      if (is_int_result(fn)) return int_one;
      return is_special(fn) ? special_one : float_one;
    case CountForm::Two:
      if (argc != 2) return nullptr;
      return fn == MathFn::Comb ? comb_two : float_two;
    case CountForm::OneOrTwo:
      if (fn == MathFn::Log) return argc == 1 ? log_one : argc == 2 ? log_two : nullptr;
      return argc == 1 ? perm_one : argc == 2 ? perm_two : nullptr;
    case CountForm::Any:
    case CountForm::Signature: return nullptr;
  }
  return nullptr;
}

ModuleTable math_table() {
  ModuleTable t(StaticString::Math);
  t.functions(ModuleKind::Math)
      .value("pi", Value::floating(3.141592653589793))
      .value("e", Value::floating(2.718281828459045))
      .value("tau", Value::floating(6.283185307179586))
      .value("inf", Value::floating(std::numeric_limits<double>::infinity()))
      // The quiet NaN with only the top fraction bit set, whatever the
      // platform's default NaN carries.
      .value("nan", Value::floating(std::bit_cast<double>(uint64_t{0x7ff8000000000000})));
  return t;
}

Result<CallResult, RunError> call_math(Vm& vm, MathFn function, ArgValues args) {
  Result<Value, RunError> r = Value::none();
  if (count_form(function) == CountForm::Signature) {
    r = math_isclose(vm, std::move(args));
  } else {
    r = math_call(vm, function, args);
    release_args(vm.heap(), args);
  }
  JEQ_TRY(r);
  return CallResult(call::Value{*r});
}

}  // namespace jeq::interp::modules
