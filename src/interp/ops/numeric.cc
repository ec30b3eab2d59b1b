/*
 * Each operator step turns its two operands into plain integers or doubles, answers not-handled
 * when either cannot be turned, and then computes on one of two paths: exact integers or doubles.
 * Add, subtract and multiply share one dispatcher, the division family tests for a zero divisor
 * before computing, and the bitwise and shift steps accept integers only. An integer result that
 * leaves 64 bits is recomputed in a wider type and handed to the heap. The table at the end maps
 * an operator code to its step.
 */
#include "interp/ops/numeric.h"

#include <cmath>
#include <optional>

#include "base/fatal.h"
#include "interp/ops/big.h"

namespace jeq::interp {
namespace {

// A numeric operand: an integer (Bool as 0 or 1) or a double.
struct Num {
  bool is_float = false;
  int64_t i = 0;
  double f = 0.0;
  double as_double() const { return is_float ? f : static_cast<double>(i); }
  // Negative zero also equals 0.0, so a divisor of -0.0 counts as zero.
  bool is_zero() const { return is_float ? f == 0.0 : i == 0; }
};

std::optional<Num> num(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Bool: return Num{false, v.as_bool() ? 1 : 0, 0.0};
    case ValueKind::Int: return Num{false, v.as_int(), 0.0};
    case ValueKind::Float: return Num{true, 0, v.as_float()};
    default: return std::nullopt;
  }
}

RunError negative_shift_error() { return exc_error(ExcType::ValueError, "negative shift count"); }

// int_fn runs only when neither side is a float; a single float sends both through as_double.
// int_fn returns a StepResult because its wide path uses the heap, while float_fn returns a bare
// double that is wrapped here. True + 2 reaches int_fn(1, 2) and True + 2.0 reaches float_fn(1.0,
// 2.0).
template <class IntFn, class FloatFn>
StepResult arith(const Value& l, const Value& r, IntFn int_fn, FloatFn float_fn) {
  const auto a = num(l);
  const auto b = num(r);
  if (!a || !b) return StepResult::not_handled();
  if (!a->is_float && !b->is_float) return int_fn(a->i, b->i);
  return Value::floating(float_fn(a->as_double(), b->as_double()));
}

}  // namespace

StepResult numeric_add(Heap& heap, const Value& l, const Value& r) {
  return arith(
      l, r,
      [&](int64_t a, int64_t b) -> StepResult {
        int64_t s;
        if (!__builtin_add_overflow(a, b, &s)) return Value::integer(s);
        // Widening one operand before the addition makes it exact, as a 64-bit sum needs at most
        // 65 bits: INT64_MAX + 1 gives 2^63.
        return long_int_value_from_i128(heap, static_cast<__int128>(a) + b);
      },
      [](double a, double b) { return a + b; });
}

StepResult numeric_sub(Heap& heap, const Value& l, const Value& r) {
  return arith(
      l, r,
      [&](int64_t a, int64_t b) -> StepResult {
        int64_t s;
        if (!__builtin_sub_overflow(a, b, &s)) return Value::integer(s);
        return long_int_value_from_i128(heap, static_cast<__int128>(a) - b);
      },
      [](double a, double b) { return a - b; });
}

StepResult numeric_mul(Heap& heap, const Value& l, const Value& r) {
  return arith(
      l, r,
      [&](int64_t a, int64_t b) -> StepResult {
        int64_t p;
        if (!__builtin_mul_overflow(a, b, &p)) return Value::integer(p);
        // The largest magnitude, INT64_MIN * INT64_MIN, is 2^126, so the 128-bit product cannot
        // overflow.
        return long_int_value_from_i128(heap, static_cast<__int128>(a) * b);
      },
      [](double a, double b) { return a * b; });
}

StepResult numeric_truediv(Heap&, const Value& l, const Value& r) {
  const auto a = num(l);
  const auto b = num(r);
  if (!a || !b) return StepResult::not_handled();
  if (b->is_zero()) return zero_division_error();
  // Each side is rounded to a double first, integers included.
  return Value::floating(a->as_double() / b->as_double());
}

StepResult numeric_floordiv(Heap& heap, const Value& l, const Value& r) {
  const auto a = num(l);
  const auto b = num(r);
  if (!a || !b) return StepResult::not_handled();
  if (b->is_zero()) return zero_division_error();
  if (a->is_float || b->is_float) return Value::floating(float_floordiv(a->as_double(), b->as_double()));
  const int64_t x = a->i;
  const int64_t y = b->i;
  // The one quotient of two 64-bit integers that does not fit: -2^63 // -1 is 2^63. It must not
  // reach int_floordiv, whose division would overflow; the negation is done after widening for the
  // same reason.
  if (x == INT64_MIN && y == -1) return long_int_value_from_i128(heap, -static_cast<__int128>(x));
  return Value::integer(int_floordiv(x, y));
}

StepResult numeric_mod(Heap&, const Value& l, const Value& r) {
  const auto a = num(l);
  const auto b = num(r);
  if (!a || !b) return StepResult::not_handled();
  if (b->is_zero()) return zero_division_error();
  if (a->is_float || b->is_float) return Value::floating(float_mod(a->as_double(), b->as_double()));
  // INT64_MIN % -1 needs no guard here, because int_mod answers 0 for a divisor of -1 before it
  // divides. -7 % 3 has remainder -1, which int_mod moves to 2.
  return Value::integer(int_mod(a->i, b->i));
}

namespace {

template <class Fn>
StepResult bitwise(const Value& l, const Value& r, Fn fn) {
  // Two Bools stay Bool, so True & True is True, while True & 1 falls through to the integer path
  // and gives Int 1.
  if (l.is(ValueKind::Bool) && r.is(ValueKind::Bool)) return Value::boolean(fn(l.as_bool(), r.as_bool()) != 0);
  const auto a = small_int(l);
  const auto b = small_int(r);
  if (!a || !b) return StepResult::not_handled();
  return Value::integer(fn(*a, *b));
}

}  // namespace

StepResult numeric_and(Heap&, const Value& l, const Value& r) {
  return bitwise(l, r, [](int64_t a, int64_t b) { return a & b; });
}
StepResult numeric_or(Heap&, const Value& l, const Value& r) {
  return bitwise(l, r, [](int64_t a, int64_t b) { return a | b; });
}
StepResult numeric_xor(Heap&, const Value& l, const Value& r) {
  return bitwise(l, r, [](int64_t a, int64_t b) { return a ^ b; });
}

StepResult numeric_lshift(Heap& heap, const Value& l, const Value& r) {
  const auto a = small_int(l);
  const auto n = small_int(r);
  if (!a || !n) return StepResult::not_handled();
  if (*n < 0) return negative_shift_error();
  return int_lshift(heap, *a, static_cast<uint64_t>(*n));
}

StepResult numeric_rshift(Heap&, const Value& l, const Value& r) {
  const auto a = small_int(l);
  const auto n = small_int(r);
  if (!a || !n) return StepResult::not_handled();
  if (*n < 0) return negative_shift_error();
  // Shifting a 64-bit value by 64 or more is undefined, and a shift by 63 already leaves only the
  // sign: 5 >> 100 gives 0 and -5 >> 100 gives -1.
  return Value::integer(*a >> (*n < 63 ? *n : 63));
}

// Tries 64 bits, then 128 bits, then a GMP integer. Each narrow attempt shifts left, shifts back
// and keeps the result only if the original value returns, which shows that no significant bit was
// lost.
StepResult int_lshift(Heap& heap, int64_t a, uint64_t n) {
  if (a == 0) return Value::integer(0);
  const uint64_t mag = magnitude_u64(a);
  // The estimate is made before anything is built, from the bits of the magnitude plus the shift:
  // 5 << 100 counts as 3 + 100 bits.
  auto ok = check_allocation_estimate(heap, bytes_for_bits(sat_add(bit_length_u64(mag), n)));
  if (!ok.ok()) return ok.take_error();
  if (n < 64) {
    // The shift is done unsigned so that bits may fall off the top without signed overflow. 3 <<
    // 62 wraps to -2^62, which shifts back to -1 instead of 3, so it moves on to 128 bits.
    const int64_t shifted = static_cast<int64_t>(static_cast<uint64_t>(a) << n);
    if ((shifted >> n) == a) return Value::integer(shifted);
  }
  if (n < 128) {
    const __int128 wide = static_cast<__int128>(a);
    const __int128 shifted = static_cast<__int128>(static_cast<unsigned __int128>(wide) << n);
    if ((shifted >> n) == wide) return long_int_value_from_i128(heap, shifted);
  }
  BigInt out(a);
  mpz_mul_2exp(big_mut(out), out.raw(), n);
  return long_int_into_value(heap, std::move(out));
}

// Entries are found by the operator's numeric value, so their order must match BinaryOp exactly. A
// new operator needs its entry here as well as a higher kBinaryOpCount, or its slot would hold a
// null pointer.
NumericStep numeric_step(BinaryOp op) {
  static constexpr NumericStep kSteps[kBinaryOpCount] = {numeric_add,      numeric_sub, numeric_mul,    numeric_truediv,
                                                         numeric_floordiv, numeric_mod, numeric_pow,    numeric_and,
                                                         numeric_or,       numeric_xor, numeric_lshift, numeric_rshift};
  const auto i = static_cast<uint32_t>(op);
  if (i >= kBinaryOpCount) fatal("numeric_step: invalid operator code");
  return kSteps[i];
}

}  // namespace jeq::interp
