// The math functions with float or truth results, and the conversions and
// message layout all math functions share. Kernels are the C library's
// (no fast-math: every NaN, infinity and signed zero is the library's own).
#include <cmath>
#include <limits>
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/modules/math_args.h"
#include "interp/ops/seq.h"
#include "interp/value/text_forms.h"

namespace jeq::interp::modules {
namespace {

// Answers each call in stages: convert the arguments, refuse those outside the domain, run the
// kernel, then sort out what an infinite or NaN result means. math_float_fn settles the
// predicates, ulp, modf and frexp itself and sends the rest through domain_check, float_kernel and
// range_checked in that order, while math_float_fn2 gives pow, fmod, remainder and ldexp a helper
// with its own checks. The argument conversions and error builders outside the unnamed namespace
// also serve the integer and special functions. Nothing is kept between calls; the heap is touched
// for pairs and for binding isclose's arguments.
constexpr double kInf = std::numeric_limits<double>::infinity();

// asinh, acosh and atanh by their logarithm forms. Past half the largest
// float the first two forms would overflow to inf in their sum of two
// near-equal halves; there ln(2x) = ln(x) + ln(2) is their value, exact to
// the last place since sqrt(x*x -+ 1) and x are one float.
constexpr double kOverflowHalf = std::numeric_limits<double>::max() / 2;
constexpr double kLn2 = 0.6931471805599453;
// Works on |x| and puts the sign back at the end, so asinh(-x) is exactly -asinh(x) and -0.0 stays
// -0.0. For zero, 1/a is inf, the quotient is 0 and log1p(0) gives 0.
double asinh_kernel(double x) {
  const double a = std::fabs(x);
  if (a > kOverflowHalf) return std::copysign(std::log(a) + kLn2, x);
  // The log1p argument equals a + sqrt(a*a + 1) - 1, rearranged so that a is never squared and
  // small inputs survive. For a = 1e-20 the result is 1e-20, where log(1 + 1e-20) would round to
  // 0.
  return std::copysign(std::log1p(a + a / (std::hypot(1.0, 1.0 / a) + 1.0 / a)), x);
}
double acosh_kernel(double x) {
  if (x > kOverflowHalf) return std::log(x) + kLn2;
  // Two square roots instead of sqrt(x*x - 1), since x*x would already overflow near 1.4e154. At x
  // = 1 this is log(0 + 1) = 0; domain_check has refused anything smaller.
  return std::log(std::sqrt(x + 1.0) * std::sqrt(x - 1.0) + x);
}
// For x = 0.5 the quotient is 2 and the result 0.5 * ln(3), about 0.549. It relies on domain_check
// having refused |x| >= 1, as x = 1 would divide by zero.
double atanh_kernel(double x) { return 0.5 * std::log1p(2.0 * x / (1.0 - x)); }

RunError value_error_got(std::string_view text, double x) {
  return exc_error(ExcType::ValueError, std::string(text) + math_message_float(x));
}

// The domain refusal of a one-argument function, none when x passes (a NaN
// passes every check, all its comparisons being false).
std::optional<RunError> domain_check(MathFn fn, double x) {
  switch (fn) {
    case MathFn::Sqrt:
      // -0.0 is not below zero, so it passes and the square root returns -0.0.
      if (x < 0) return value_error_got("expected a nonnegative input, got ", x);
      break;
    case MathFn::Log1p:
      if (x <= -1) return value_error_got("expected argument value > -1, got ", x);
      break;
    case MathFn::Log2:
    case MathFn::Log10:
      // Zero of either sign is refused along with the negatives, so the kernel's -inf at zero does
      // not reach the program.
      if (x <= 0) return exc_error(ExcType::ValueError, "expected a positive input");
      break;
    case MathFn::Sin:
    case MathFn::Cos:
    case MathFn::Tan:
      if (std::isinf(x)) return value_error_got("expected a finite input, got ", x);
      break;
    case MathFn::Asin:
    case MathFn::Acos:
      if (std::fabs(x) > 1) return value_error_got("expected a number in range from -1 up to 1, got ", x);
      break;
    case MathFn::Acosh:
      if (x < 1) return value_error_got("expected argument value not less than 1, got ", x);
      break;
    case MathFn::Atanh:
      if (std::fabs(x) >= 1) return value_error_got("expected a number between -1 and 1, got ", x);
      break;
    // Functions without a case here, such as exp or atan, accept every float; overflow of a finite
    // input is judged after the kernel instead.
    default: break;
  }
  return std::nullopt;
}

double float_kernel(MathFn fn, double x) {
  switch (fn) {
    case MathFn::Sqrt: return std::sqrt(x);
    case MathFn::Cbrt: return std::cbrt(x);
    case MathFn::Exp: return std::exp(x);
    case MathFn::Exp2: return std::exp2(x);
    case MathFn::Expm1: return std::expm1(x);
    case MathFn::Log1p: return std::log1p(x);
    case MathFn::Log2: return std::log2(x);
    case MathFn::Log10: return std::log10(x);
    case MathFn::Fabs: return std::fabs(x);
    case MathFn::Sin: return std::sin(x);
    case MathFn::Cos: return std::cos(x);
    case MathFn::Tan: return std::tan(x);
    case MathFn::Asin: return std::asin(x);
    case MathFn::Acos: return std::acos(x);
    case MathFn::Atan: return std::atan(x);
    case MathFn::Sinh: return std::sinh(x);
    case MathFn::Cosh: return std::cosh(x);
    case MathFn::Tanh: return std::tanh(x);
    case MathFn::Asinh: return asinh_kernel(x);
    case MathFn::Acosh: return acosh_kernel(x);
    case MathFn::Atanh: return atanh_kernel(x);
    case MathFn::Degrees: return x * 57.29577951308232;
    case MathFn::Radians: return x * 0.017453292519943295;
    // The functions that math_float_fn answers before this call have no case here, so a new one
    // needs either a case above or an early answer there.
    default: fatal("not a one-argument float function of math");
  }
}

// These can exceed the largest float from a finite input: exp(710) is inf. For them such an inf
// becomes a range error in math_float_fn.
bool range_checked(MathFn fn) {
  return fn == MathFn::Exp || fn == MathFn::Exp2 || fn == MathFn::Expm1 || fn == MathFn::Sinh || fn == MathFn::Cosh;
}

double ulp(double x) {
  // NaN stays NaN and both infinities give +inf; without this, the subtraction below would turn an
  // infinity into NaN.
  if (std::isnan(x) || std::isinf(x)) return std::fabs(x);
  const double a = std::fabs(x);
  if (a == 0) return std::numeric_limits<double>::denorm_min();
  // The gap is measured on |x|, away from zero, so ulp(-1.0) equals ulp(1.0), which is 2**-52.
  const double above = std::nextafter(a, kInf);
  // The largest float has no float above it: its gap is the one below.
  if (std::isinf(above)) return a - std::nextafter(a, 0.0);
  return above - a;
}

Result<Value, RunError> float_pair(Heap& heap, double a, double b) {
  return new_pair_value(heap, Value::floating(a), Value::floating(b));
}

Result<Value, RunError> frexp_value(Heap& heap, double x) {
  // The C library leaves the exponent unspecified for infinities and NaN, so these return
  // themselves with exponent 0. Zero keeps its sign. An ordinary value such as 8.0 gives (0.5, 4).
  if (x == 0 || !std::isfinite(x)) return new_pair_value(heap, Value::floating(x), Value::integer(0));
  int e = 0;
  const double m = std::frexp(x, &e);
  return new_pair_value(heap, Value::floating(m), Value::integer(e));
}

Result<Value, RunError> pow_value(double x, double y) {
  const double r = std::pow(x, y);
  // A NaN made from two real numbers means there is no real answer, as for a negative base with a
  // fractional exponent: pow(-8.0, 0.5).
  if (std::isnan(r) && !std::isnan(x) && !std::isnan(y)) return err(math_domain_error());
  // Once an operand is infinite or NaN, the library's result stands even when it is infinite. This
  // must come before the zero-base test: pow(0.0, -inf) is inf, while pow(0.0, -1.0) is a domain
  // error.
  if (!std::isfinite(x) || !std::isfinite(y) || std::isfinite(r)) return Value::floating(r);
  if (x == 0 && y < 0) return err(math_domain_error());
  // What is left is an infinite result from finite operands with no pole at zero, such as
  // pow(10.0, 400.0).
  return err(math_range_error());
}

Result<Value, RunError> fmod_value(double x, double y) {
  // A NaN operand wins over the refusals, so fmod(nan, 0.0) is NaN. An infinite y is allowed and
  // returns x; an infinite x or a zero y is refused.
  if (std::isnan(x) || std::isnan(y) || (y != 0 && std::isfinite(x))) return Value::floating(std::fmod(x, y));
  return err(math_domain_error());
}

Result<Value, RunError> remainder_value(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return Value::floating(std::numeric_limits<double>::quiet_NaN());
  if (y == 0 || std::isinf(x)) return err(math_domain_error());
  if (std::isinf(y)) return Value::floating(x);
  // Subtracts the multiple of y nearest to x, ties going to the even one, so remainder(5.0, 3.0)
  // is -1.0 where fmod gives 2.0.
  return Value::floating(std::remainder(x, y));
}

Result<Value, RunError> ldexp_value(Vm& vm, double x, const Value& exponent) {
  // The exponent is checked before the shortcuts for x, so ldexp(0.0, 1.5) is still a TypeError.
  auto i = expect_int_arg(vm, exponent);
  JEQ_TRY(i);
  if (std::isnan(x) || x == 0 || std::isinf(x)) return Value::floating(x);
  // scalbn takes an int, and a plain cast would turn 2**40 into 0 and return x unchanged. Clamping
  // loses nothing, since the limits lie far beyond any float's exponent range.
  const int64_t clamped =
      std::clamp<int64_t>(*i, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  const double r = std::scalbn(x, static_cast<int>(clamped));
  // An infinite x has returned already, so inf here means overflow. Underflow is no error: a very
  // negative exponent gives a zero with x's sign.
  if (std::isinf(r)) return err(math_range_error());
  return Value::floating(r);
}

}  // namespace

Result<double, RunError> expect_float_arg(Vm& vm, const Value& v) {
  switch (v.kind()) {
    case ValueKind::Float: return v.as_float();
    // Ints past 2**53 round to the nearest float, so 2**53 + 1 is read as 2**53.
    case ValueKind::Int: return static_cast<double>(v.as_int());
    case ValueKind::Bool: return v.as_bool() ? 1.0 : 0.0;
    default: return err(exc_error(ExcType::TypeError, "must be real number, not " + vm.type_name_of(v)));
  }
}

RunError not_integer_error(Vm& vm, const Value& v) {
  return exc_error(ExcType::TypeError, "'" + vm.type_name_of(v) + "' object cannot be interpreted as an integer");
}

// Floats are refused even when whole, so 3.0 is a TypeError; True and False count as 1 and 0.
Result<int64_t, RunError> expect_int_arg(Vm& vm, const Value& v) {
  if (v.is(ValueKind::Int)) return v.as_int();
  if (v.is(ValueKind::Bool)) return int64_t{v.as_bool() ? 1 : 0};
  return err(not_integer_error(vm, v));
}

// Rewrites the repr for use inside error messages. "1.5e-07" is split after the "e", its sign is
// remembered, "07" loses its leading zero, and the parts join as "1.5e-7". Text without an
// exponent is returned as it is.
std::string math_message_float(double x) {
  if (std::isnan(x)) return "NaN";
  std::string text = float_repr(x);
  const size_t e = text.find('e');
  if (e == std::string::npos) return text;
  // Python's repr writes "e+16" and "e-07"; the messages write "e16" and "e-7".
  std::string exponent = text.substr(e + 1);
  const bool negative = exponent[0] == '-';
  if (exponent[0] == '+' || negative) exponent.erase(0, 1);
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return text.substr(0, e + 1) + (negative ? "-" : "") + exponent;
}

RunError math_domain_error() { return exc_error(ExcType::ValueError, "math domain error"); }
RunError math_range_error() { return exc_error(ExcType::OverflowError, "math range error"); }

Result<Value, RunError> math_float_fn(Vm& vm, MathFn fn, const Value& arg) {
  auto x = expect_float_arg(vm, arg);
  JEQ_TRY(x);
  switch (fn) {
    case MathFn::Isnan: return Value::boolean(std::isnan(*x));
    case MathFn::Isinf: return Value::boolean(std::isinf(*x));
    case MathFn::Isfinite: return Value::boolean(std::isfinite(*x));
    case MathFn::Ulp: return Value::floating(ulp(*x));
    case MathFn::Modf: {
      double whole = 0;
      // Both parts take the sign of x: -2.5 gives (-0.5, -2.0), and an infinity gives a zero
      // fraction.
      const double frac = std::modf(*x, &whole);
      return float_pair(vm.heap(), frac, whole);
    }
    case MathFn::Frexp: return frexp_value(vm.heap(), *x);
    default: break;
  }
  if (std::optional<RunError> refused = domain_check(fn, *x)) return err(std::move(*refused));
  const double r = float_kernel(fn, *x);
  // An infinite input may rightly give an infinite result, so exp(inf) is inf while exp(1000.0) is
  // a range error.
  if (range_checked(fn) && std::isinf(r) && std::isfinite(*x)) return err(math_range_error());
  return Value::floating(r);
}

Result<Value, RunError> math_float_fn2(Vm& vm, MathFn fn, const Value& first, const Value& second) {
  auto x = expect_float_arg(vm, first);
  JEQ_TRY(x);
  // Must come before the second argument is read as a float: ldexp needs an integer there and has
  // to refuse 2.5.
  if (fn == MathFn::Ldexp) return ldexp_value(vm, *x, second);
  auto y = expect_float_arg(vm, second);
  JEQ_TRY(y);
  switch (fn) {
    case MathFn::Pow: return pow_value(*x, *y);
    case MathFn::Atan2: return Value::floating(std::atan2(*x, *y));
    case MathFn::Copysign: return Value::floating(std::copysign(*x, *y));
    case MathFn::Nextafter: return Value::floating(std::nextafter(*x, *y));
    case MathFn::Fmod: return fmod_value(*x, *y);
    case MathFn::Remainder: return remainder_value(*x, *y);
    default: fatal("not a two-argument float function of math");
  }
}

Result<Value, RunError> math_log(Vm& vm, const Value& arg, const Value* base_arg) {
  auto x = expect_float_arg(vm, arg);
  JEQ_TRY(x);
  // Runs before the base is read, so a bad x is reported ahead of a bad base. NaN passes and comes
  // back as NaN.
  if (*x <= 0) return err(exc_error(ExcType::ValueError, "expected a positive input"));
  if (base_arg == nullptr) return Value::floating(std::log(*x));
  auto base = expect_float_arg(vm, *base_arg);
  JEQ_TRY(base);
  // log(1) is 0, so the quotient below would divide by zero.
  if (*base == 1) return err(zero_division_error());
  if (*base <= 0) return err(exc_error(ExcType::ValueError, "expected a positive input"));
  // Both logarithms are already rounded, so the quotient can miss a whole number: log(1000, 10)
  // gives 2.9999999999999996.
  return Value::floating(std::log(*x) / std::log(*base));
}

Result<Value, RunError> math_isclose(Vm& vm, ArgValues args) {
  BoundArgs<4> bound(kIscloseSignature, vm.heap());
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  if (auto e = bound.take_deferred()) return err(std::move(*e));
  for (size_t i = 0; i < 2; ++i) {
    if (!bound.peek(i)) return err(report_missing_args(bound.signature(), i));
  }
  // The first two entries are placeholders, as the loop above has refused a call without a or b.
  const Value defaults[] = {Value::none(), Value::none(), Value::floating(1e-09), Value::floating(0.0)};
  double v[4];
  for (size_t i = 0; i < 4; ++i) {
    auto f = expect_float_arg(vm, bound.peek(i).value_or(defaults[i]));
    JEQ_TRY(f);
    v[i] = *f;
  }
  const double a = v[0], b = v[1], rel_tol = v[2], abs_tol = v[3];
  if (rel_tol < 0 || abs_tol < 0) return err(exc_error(ExcType::ValueError, "tolerances must be non-negative"));
  // Must precede the infinity test, so that inf is close to inf although it is close to nothing
  // else.
  if (a == b) return Value::boolean(true);
  if (std::isinf(a) || std::isinf(b) || std::isnan(a) || std::isnan(b)) return Value::boolean(false);
  // Scaling by the larger magnitude makes the answer the same for (a, b) and (b, a). For 1e9 and
  // 1e9 + 1 the tolerance is just above 1, so they are close.
  const double tol = rel_tol * std::max(std::fabs(a), std::fabs(b));
  // fmax yields the other side of a NaN.
  return Value::boolean(std::fmax(abs_tol, tol) >= std::fabs(a - b));
}

}  // namespace jeq::interp::modules
