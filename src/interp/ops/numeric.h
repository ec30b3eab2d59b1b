// The immediate step of the binary operators: what they compute when both
// operands are Bool, Int or Float. A pair with anything else (a heap big
// integer included) answers NotHandled and is left to the heap steps.
#pragma once

#include <cmath>
#include <cstdint>

#include "interp/heap/heap.h"
#include "interp/ops/step.h"
#include "interp/value/bigint.h"

namespace jeq::interp {

enum class BinaryOp : uint8_t { Add, Sub, Mul, TrueDiv, FloorDiv, Mod, Pow, And, Or, Xor, LShift, RShift };
inline constexpr uint32_t kBinaryOpCount = 12;

StepResult numeric_add(Heap& heap, const Value& l, const Value& r);
StepResult numeric_sub(Heap& heap, const Value& l, const Value& r);
StepResult numeric_mul(Heap& heap, const Value& l, const Value& r);
StepResult numeric_truediv(Heap& heap, const Value& l, const Value& r);
StepResult numeric_floordiv(Heap& heap, const Value& l, const Value& r);
StepResult numeric_mod(Heap& heap, const Value& l, const Value& r);
StepResult numeric_pow(Heap& heap, const Value& l, const Value& r);
StepResult numeric_and(Heap& heap, const Value& l, const Value& r);
StepResult numeric_or(Heap& heap, const Value& l, const Value& r);
StepResult numeric_xor(Heap& heap, const Value& l, const Value& r);
StepResult numeric_lshift(Heap& heap, const Value& l, const Value& r);
StepResult numeric_rshift(Heap& heap, const Value& l, const Value& r);

// The step of an operator, by its code.
using NumericStep = StepResult (*)(Heap&, const Value&, const Value&);
NumericStep numeric_step(BinaryOp op);

// a << n, normalised, after the size check (a zero a skips it).
StepResult int_lshift(Heap& heap, int64_t a, uint64_t n);

// base ** n by square-and-multiply, checking the run's deadline between
// steps; the caller has checked the result's size.
Result<BigInt, RunError> long_int_pow_u64(const ResourceTracker& tracker, const BigInt& base, uint64_t n);

// The estimate of a big power: 4 * ceil(bits * e / 8), 2^63 - 4 when
// bits * e overflows.
uint64_t power_estimate(uint64_t base_bits, uint64_t exponent);

// The int rules of // and % for a nonzero divisor (x // y needs y != -1 or
// x != INT64_MIN) and the float rule of %, shared by the steps above and the
// machine's inline paths.
inline int64_t int_floordiv(int64_t x, int64_t y) {
  int64_t q = x / y;
  const int64_t rem = x % y;
  if (rem != 0 && ((rem < 0) != (y < 0))) --q;
  return q;
}
inline int64_t int_mod(int64_t x, int64_t y) {
  if (y == -1) return 0;
  int64_t rem = x % y;
  if (rem != 0 && ((rem < 0) != (y < 0))) rem += y;
  return rem;
}
// The float rule of //: the floor of the exact quotient, found from the
// remainder of % rather than by flooring the rounded quotient, which rounds
// up to the next integer where the exact quotient lies just below it (1.0 //
// 0.1 would be 10.0) and so breaks x == (x // d) * d + x % d.
inline double float_floordiv(double x, double d) {
  const double m = std::fmod(x, d);
  double q = (x - m) / d;
  if (m != 0.0 && ((m < 0.0) != (d < 0.0))) q -= 1.0;
  if (q == 0.0) return std::copysign(0.0, x / d);
  // q is an integer up to the rounding of the division above.
  double f = std::floor(q);
  if (q - f > 0.5) f += 1.0;
  return f;
}
inline double float_mod(double x, double d) {
  double m = std::fmod(x, d);
  if (m != 0.0) {
    if ((m < 0.0) != (d < 0.0)) m += d;
  } else {
    m = std::copysign(0.0, d);
  }
  return m;
}

// Powers of doubles (the integer exponent within the signed 32-bit range for
// the squaring form).
double float_pow_int(double base, int64_t exponent);

}  // namespace jeq::interp
