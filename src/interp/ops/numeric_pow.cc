// The power rule of the immediate step and the big power helpers it shares
// with the big-integer operators.
#include <cmath>
#include <optional>

#include "interp/ops/big.h"
#include "interp/ops/numeric.h"

namespace jeq::interp {
namespace {

constexpr int64_t kInt32Min = -2147483648LL;
constexpr int64_t kInt32Max = 2147483647LL;
constexpr uint64_t kU32Max = 4294967295ULL;

RunError zero_negative_power_error() { return exc_error(ExcType::ZeroDivisionError, "zero to a negative power"); }

// base ** n in doubles by square-and-multiply; the last squaring, whose
// result nothing reads, is skipped.
double double_pow_u64(double base, uint64_t n) {
  double acc = 1.0;
  while (true) {
    if ((n & 1) != 0) acc *= base;
    n >>= 1;
    if (n == 0) return acc;
    base *= base;
  }
}

// base ** n by square-and-multiply in T, none when it overflows; there is no
// squaring after the last bit, so a result that fits T is never refused.
template <class T>
std::optional<T> checked_pow(T base, uint64_t n) {
  T acc = 1;
  for (;;) {
    if ((n & 1) != 0 && __builtin_mul_overflow(acc, base, &acc)) return std::nullopt;
    n >>= 1;
    if (n == 0) return acc;
    if (__builtin_mul_overflow(base, base, &base)) return std::nullopt;
  }
}

// Exact base ** n for n < 2^32, in 64 bits, then 128 bits, then big.
StepResult int_pow(Heap& heap, int64_t base, uint64_t n) {
  if (auto r = checked_pow<int64_t>(base, n)) return Value::integer(*r);
  if (auto r = checked_pow<__int128>(base, n)) return long_int_into_value(heap, big_from_i128(*r));
  auto ok = check_allocation_estimate(heap, power_estimate(bit_length_u64(magnitude_u64(base)), n));
  if (!ok.ok()) return ok.take_error();
  auto r = long_int_pow_u64(heap.tracker(), BigInt(base), n);
  if (!r.ok()) return r.take_error();
  return long_int_into_value(heap, std::move(r).value());
}

// Exponents of 2^32 or more: only 0, 1 and -1 stay small.
StepResult int_pow_huge(Heap& heap, int64_t base, uint64_t n) {
  if (base == 0) return Value::integer(0);
  if (base == 1) return Value::integer(1);
  if (base == -1) return Value::integer((n & 1) != 0 ? -1 : 1);
  return int_pow(heap, base, n);
}

}  // namespace

uint64_t power_estimate(uint64_t base_bits, uint64_t exponent) {
  uint64_t bits;
  if (__builtin_mul_overflow(base_bits, exponent, &bits)) return (uint64_t(1) << 63) - 4;
  return 4 * bytes_for_bits(bits);
}

double float_pow_int(double base, int64_t exponent) {
  if (exponent >= 0) return double_pow_u64(base, static_cast<uint64_t>(exponent));
  const double positive = double_pow_u64(base, magnitude_u64(exponent));
  // The reciprocal of an overflowed power would be 0.0 where the true value
  // is a subnormal (2.0 ** -1074): the library's pow rounds it properly.
  if (std::isinf(positive)) return std::pow(base, static_cast<double>(exponent));
  return 1.0 / positive;
}

Result<BigInt, RunError> long_int_pow_u64(const ResourceTracker& tracker, const BigInt& base, uint64_t n) {
  BigInt acc(1);
  BigInt b = base;
  while (true) {
    if ((n & 1) != 0) mpz_mul(big_mut(acc), acc.raw(), b.raw());
    n >>= 1;
    if (n == 0) return acc;
    auto t = tracker.check_time();
    if (!t.ok()) return err(t.error().into_run_error());
    mpz_mul(big_mut(b), b.raw(), b.raw());
  }
}

StepResult numeric_pow(Heap& heap, const Value& l, const Value& r) {
  const bool base_float = l.is(ValueKind::Float);
  const bool exp_float = r.is(ValueKind::Float);
  const std::optional<int64_t> base_int = small_int(l);
  const std::optional<int64_t> exp_int = small_int(r);
  if ((!base_float && !base_int) || (!exp_float && !exp_int)) return StepResult::not_handled();
  const double base_d = base_float ? l.as_float() : static_cast<double>(*base_int);

  const bool base_zero = base_float ? base_d == 0.0 : *base_int == 0;
  const bool exp_negative = exp_float ? r.as_float() < 0.0 : *exp_int < 0;
  if (base_zero && exp_negative) return zero_negative_power_error();

  if (exp_float) return Value::floating(std::pow(base_d, r.as_float()));
  if (r.is(ValueKind::Bool)) {
    if (!r.as_bool()) return base_float ? Value::floating(1.0) : Value::integer(1);
    return base_float ? l : Value::integer(*base_int);
  }
  const int64_t e = *exp_int;
  if (base_float) {
    if (e >= kInt32Min && e <= kInt32Max) return Value::floating(float_pow_int(base_d, e));
    return Value::floating(std::pow(base_d, static_cast<double>(e)));
  }
  if (e < 0) {
    if (e >= kInt32Min) return Value::floating(float_pow_int(base_d, e));
    return Value::floating(std::pow(base_d, static_cast<double>(e)));
  }
  if (static_cast<uint64_t>(e) <= kU32Max) return int_pow(heap, *base_int, static_cast<uint64_t>(e));
  return int_pow_huge(heap, *base_int, static_cast<uint64_t>(e));
}

}  // namespace jeq::interp
