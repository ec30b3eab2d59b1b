// gamma, lgamma, erf and erfc: the C library's kernels with the domain
// refusals and the overflow policy of Python's math module around them.
#include <cmath>

#include "base/result.h"
#include "interp/modules/math_args.h"

namespace jeq::interp::modules {
namespace {

// (n - 1)! for n from 1 to 23, each the nearest double: the library's
// tgamma is off in the last place for several of them.
constexpr double kExactGamma[] = {1.0,
                                  1.0,
                                  2.0,
                                  6.0,
                                  24.0,
                                  120.0,
                                  720.0,
                                  5040.0,
                                  40320.0,
                                  362880.0,
                                  3628800.0,
                                  39916800.0,
                                  479001600.0,
                                  6227020800.0,
                                  87178291200.0,
                                  1307674368000.0,
                                  20922789888000.0,
                                  355687428096000.0,
                                  6402373705728000.0,
                                  121645100408832000.0,
                                  2432902008176640000.0,
                                  51090942171709440000.0,
                                  1124000727777607680000.0};

// Refused: zero of either sign and the negative integers. Infinities and
// NaN pass, and so does every non-integer.
bool gamma_domain_ok(double x) { return x > 0 || !std::isfinite(x) || x != std::floor(x); }

RunError gamma_domain_error(double x) {
  return exc_error(ExcType::ValueError, "expected a noninteger or positive integer, got " + math_message_float(x));
}

Result<Value, RunError> gamma(double x) {
  if (x == -std::numeric_limits<double>::infinity() || !gamma_domain_ok(x)) return err(gamma_domain_error(x));
  if (x >= 1 && x <= 23 && x == std::floor(x)) return Value::floating(kExactGamma[static_cast<size_t>(x) - 1]);
  const double r = std::tgamma(x);
  if (std::isinf(r) && std::isfinite(x)) return err(math_range_error());
  return Value::floating(r);
}

Result<Value, RunError> lgamma(double x) {
  if (!gamma_domain_ok(x)) return err(gamma_domain_error(x));
  // The reentrant form: runs of one process share the C library from many threads.
  int sign = 0;
  const double r = lgamma_r(x, &sign);
  if (std::isinf(r) && std::isfinite(x)) return err(math_range_error());
  return Value::floating(r);
}

}  // namespace

Result<Value, RunError> math_special_fn(Vm& vm, MathFn fn, const Value& arg) {
  auto x = expect_float_arg(vm, arg);
  JEQ_TRY(x);
  switch (fn) {
    case MathFn::Gamma: return gamma(*x);
    case MathFn::Lgamma: return lgamma(*x);
    case MathFn::Erf: return Value::floating(std::erf(*x));
    case MathFn::Erfc: return Value::floating(std::erfc(*x));
    default: fatal("not a special function of math");
  }
}

}  // namespace jeq::interp::modules
