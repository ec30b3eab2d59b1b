// Powers with a heap big integer on either side.
#include <cmath>
#include <utility>

#include "interp/ops/big.h"
#include "interp/ops/long_int.h"

namespace jeq::interp {
namespace {

RunError zero_negative_power_error() { return exc_error(ExcType::ZeroDivisionError, "zero to a negative power"); }

}  // namespace

StepResult long_int_pow_big(Heap& heap, const BigInt& base, const BigInt& e) {
  const BigIntSign es = e.sign();
  // The zero exponent is settled before the zero base, so 0 ** 0 is 1.
  if (es == BigIntSign::Zero) return Value::integer(1);
  const BigIntSign bs = base.sign();
  if (bs == BigIntSign::Zero) {
    if (es == BigIntSign::Negative) return zero_negative_power_error();
    return Value::integer(0);
  }
  if (es == BigIntSign::Positive) {
    // Bases 1 and -1 come before the limit on the exponent, because their powers never grow: (-1)
    // ** (2^70) is 1, decided by the exponent's parity alone.
    if (mpz_cmpabs_ui(base.raw(), 1) == 0) {
      if (bs == BigIntSign::Positive || mpz_even_p(e.raw()) != 0) return Value::integer(1);
      return Value::integer(-1);
    }
    if (e.significant_bits() > 64) return exc_error(ExcType::OverflowError, "exponent too large");
    const uint64_t n = static_cast<uint64_t>(mpz_getlimbn(e.raw(), 0));
    // Saturating, unlike the estimate of the immediate rule.
    const uint64_t estimate = 4 * bytes_for_bits(sat_mul(base.significant_bits(), n));
    // The estimate starts from the base's bits times n, which bounds the length of the power: 7 **
    // 100 needs at most 3 * 100 = 300 bits. It must pass before the power is computed.
    auto ok = check_allocation_estimate(heap, estimate);
    if (!ok.ok()) return ok.take_error();
    auto r = long_int_pow_u64(heap.tracker(), base, n);
    if (!r.ok()) return r.take_error();
    return long_int_into_value(heap, std::move(r).value());
  }
  // Only negative exponents get here, and they give a float.
  const double ed = big_to_double(e);
  if (std::isinf(ed)) return exc_error(ExcType::OverflowError, "int too large to convert to float");
  return Value::floating(std::pow(big_to_double(base), ed));
}

StepResult long_int_pow(Heap& heap, const BigInt& b, const Value& x) {
  if (x.is(ValueKind::Float)) {
    const double e = x.as_float();
    // std::pow would answer an infinity here instead of raising the error.
    if (b.sign() == BigIntSign::Zero && e < 0.0) return zero_negative_power_error();
    return Value::floating(std::pow(big_to_double(b), e));
  }
  auto xi = int_operand(heap, x);
  if (!xi) return StepResult::not_handled();
  return long_int_pow_big(heap, b, xi->get());
}

// The roles swap: x is the base and b the exponent. There is no rule for floats on this side.
StepResult long_int_rpow(Heap& heap, const BigInt& b, const Value& x) {
  auto xi = int_operand(heap, x);
  if (!xi) return StepResult::not_handled();
  return long_int_pow_big(heap, xi->get(), b);
}

}  // namespace jeq::interp
