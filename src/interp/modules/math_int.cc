// The math functions with integer results. Their arithmetic is 64-bit with
// every overflow detected: floor, ceil and trunc of a large float, and gcd
// and lcm from 2**63 up, give big integers; factorial, comb and perm refuse
// results past 2**63 - 1.
#include <cmath>
#include <numeric>

#include "base/result.h"
#include "interp/modules/math_args.h"
#include "interp/ops/big.h"

namespace jeq::interp::modules {
namespace {

// Turns numbers into integers and gives up at the first step that does not fit. math_int_fn sends
// the one-argument functions to rounded, isqrt or factorial, while math_gcd_lcm, math_comb and
// math_perm are entries of their own. Outside rounding, arguments are taken as integers, so a
// float is refused even when it is whole. The product loops keep one running value in a local and
// check each multiplication, so a huge argument ends in an error after few steps instead of a long
// loop.
Result<Value, RunError> rounded(Vm& vm, MathFn fn, const Value& x) {
  if (x.is(ValueKind::Bool)) return Value::integer(x.as_bool() ? 1 : 0);
  if (x.is(ValueKind::Int)) return x;
  if (!x.is(ValueKind::Float)) {
    const std::string type = vm.type_name_of(x);
    if (fn == MathFn::Trunc)
      return err(exc_error(ExcType::TypeError, "type " + type + " doesn't define __trunc__ method"));
    return err(exc_error(ExcType::TypeError, "must be real number, not " + type));
  }
  const double f = x.as_float();
  // Rounding a double to a whole double is exact, so it comes first: -2.5 gives -3, -2 and -2 for
  // floor, ceil and trunc. The integer is made afterwards because a value like 1e300 does not fit
  // 64 bits.
  const double r = fn == MathFn::Floor ? std::floor(f) : fn == MathFn::Ceil ? std::ceil(f) : std::trunc(f);
  return long_int_from_f64(vm.heap(), r);
}

Result<Value, RunError> isqrt(Vm& vm, const Value& x) {
  auto n = expect_int_arg(vm, x);
  JEQ_TRY(n);
  if (*n < 0) return err(exc_error(ExcType::ValueError, "isqrt() argument must be nonnegative"));
  // Without this, r would be 0 and the loops below would divide by it.
  if (*n == 0) return Value::integer(0);
  const double root = std::sqrt(static_cast<double>(*n));
  // This is an estimate, since n past 2**53 loses bits as a double. The loops then step r to the
  // exact root, comparing by division so that r * r cannot overflow. For n = 9007199515875288,
  // which is 94906267**2 - 1, the square root rounds up to 94906267; n / r is 94906266, so r drops
  // by one.
  int64_t r = root >= 9223372036854775807.0 ? INT64_MAX : static_cast<int64_t>(root);
  while (r > *n / r) --r;
  while (r + 1 <= *n / (r + 1)) ++r;
  return Value::integer(r);
}

Result<Value, RunError> factorial(Vm& vm, const Value& x) {
  // 0! and 1! are both 1, so False and True need no loop.
  if (x.is(ValueKind::Bool)) return Value::integer(1);
  if (!x.is(ValueKind::Int)) return err(not_integer_error(vm, x));
  const int64_t n = x.as_int();
  if (n < 0) return err(exc_error(ExcType::ValueError, "factorial() not defined for negative values"));
  int64_t product = 1;
  for (int64_t i = 2; i <= n; ++i) {
    // 20! is the last that fits; the factor 21 overflows, so the loop ends there however large n
    // is.
    if (__builtin_mul_overflow(product, i, &product)) {
      return err(exc_error(ExcType::OverflowError, "int too large to convert to factorial"));
    }
  }
  return Value::integer(product);
}

// A result from 0 to 2**64 - 1: an Int below 2**63, else a heap big integer.
Result<Value, RunError> unsigned_value(Heap& heap, uint64_t v) {
  if (v <= static_cast<uint64_t>(INT64_MAX)) return Value::integer(static_cast<int64_t>(v));
  // Widening to 128 bits keeps 2**63 positive; a cast to int64_t would make it negative.
  return long_int_value_from_i128(heap, static_cast<__int128>(v));
}

}  // namespace

Result<Value, RunError> math_int_fn(Vm& vm, MathFn fn, const Value& x) {
  switch (fn) {
    case MathFn::Floor:
    case MathFn::Ceil:
    case MathFn::Trunc: return rounded(vm, fn, x);
    case MathFn::Isqrt: return isqrt(vm, x);
    case MathFn::Factorial: return factorial(vm, x);
    default: fatal("not an integer function of math");
  }
}

Result<Value, RunError> math_gcd_lcm(Vm& vm, bool lcm, const ArgValues& args) {
  // The neutral starting values double as the answers for no arguments: gcd() is 0 and lcm() is 1.
  uint64_t acc = lcm ? 1 : 0;
  for (size_t i = 0; i < args.positional_count(); ++i) {
    auto v = expect_int_arg(vm, args.positional_at(i));
    JEQ_TRY(v);
    // Magnitudes are unsigned because that of -2**63 is 2**63, one more than int64_t holds.
    const uint64_t m = magnitude_u64(*v);
    if (!lcm) {
      acc = std::gcd(acc, m);
      continue;
    }
    // With zeros answered here, acc stays at least 1 and the divisor d is never 0.
    if (m == 0) return Value::integer(0);
    const uint64_t d = std::gcd(acc, m);
    // Dividing first keeps the product as small as possible: for 4 and 6, d is 2 and 4 / 2 * 6 is
    // 12.
    if (__builtin_mul_overflow(acc / d, m, &acc))
      return err(exc_error(ExcType::OverflowError, "integer overflow in lcm"));
  }
  return unsigned_value(vm.heap(), acc);
}

Result<Value, RunError> math_comb(Vm& vm, const Value& n_arg, const Value& k_arg) {
  auto n = expect_int_arg(vm, n_arg);
  JEQ_TRY(n);
  auto k = expect_int_arg(vm, k_arg);
  JEQ_TRY(k);
  if (*n < 0) return err(exc_error(ExcType::ValueError, "n must be a non-negative integer"));
  if (*k < 0) return err(exc_error(ExcType::ValueError, "k must be a non-negative integer"));
  if (*k > *n) return Value::integer(0);
  // comb(n, k) equals comb(n, n - k), so the shorter side is walked: comb(100, 98) takes two
  // steps.
  const int64_t r = std::min(*k, *n - *k);
  // After step i, g is comb(n, i): no intermediate value exceeds the result.
  int64_t g = 1;
  for (int64_t i = 1; i <= r; ++i) {
    const int64_t h = *n - i + 1;
    // The step is g * h / i, with the common factors cancelled before multiplying. For comb(6, 3)
    // at i = 3, g is 15 and h is 4; d is 1, t is 3, and 5 * 4 gives 20. The division is exact
    // because i / d shares no factor with h / d and so must divide g.
    const int64_t d = std::gcd(h, i);
    const int64_t t = std::gcd(g, i / d);
    if (__builtin_mul_overflow(g / t, h / d, &g)) {
      return err(exc_error(ExcType::OverflowError, "integer overflow in comb"));
    }
  }
  return Value::integer(g);
}

Result<Value, RunError> math_perm(Vm& vm, const Value& n_arg, const Value* k_arg) {
  auto n = expect_int_arg(vm, n_arg);
  JEQ_TRY(n);
  // Without k the product runs over all of n, which is n!; that is why a negative n is then
  // reported in factorial's words.
  int64_t k = *n;
  if (k_arg != nullptr) {
    auto given = expect_int_arg(vm, *k_arg);
    JEQ_TRY(given);
    k = *given;
  }
  if (*n < 0) {
    return err(exc_error(ExcType::ValueError, k_arg == nullptr ? "factorial() not defined for negative values"
                                                               : "n must be a non-negative integer"));
  }
  if (k < 0) return err(exc_error(ExcType::ValueError, "k must be a non-negative integer"));
  if (k > *n) return Value::integer(0);
  int64_t product = 1;
  // Multiplies n downwards, so perm(5, 2) is 5 * 4 = 20. As k is at most n here, each factor is at
  // least 1.
  for (int64_t i = 0; i < k; ++i) {
    if (__builtin_mul_overflow(product, *n - i, &product)) {
      return err(exc_error(ExcType::OverflowError, "integer overflow in perm"));
    }
  }
  return Value::integer(product);
}

}  // namespace jeq::interp::modules
