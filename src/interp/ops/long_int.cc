/*
 * Carries out the binary operators between a big integer b and another operand x. long_int_step
 * picks the function by operator and by the side b stands on. A function first settles the operand
 * types it has a rule for, and answers not_handled for the rest before it looks at b, so an
 * unsupported operand does not turn into a division or shift error. Exact results are computed by
 * GMP into a fresh BigInt and leave through long_int_into_value. Multiplication, left floor
 * division and left shift estimate the result's size before computing it.
 */
#include "interp/ops/long_int.h"

#include <utility>

#include "base/fatal.h"
#include "interp/ops/big.h"

namespace jeq::interp {
namespace {

RunError negative_shift_error() { return exc_error(ExcType::ValueError, "negative shift count"); }
RunError shift_too_large_error() {
  return exc_error(ExcType::OverflowError, "Python int too large to convert to C ssize_t");
}

bool is_zero_operand(const BigInt& v) { return v.sign() == BigIntSign::Zero; }

// Two exact integers combined by a GMP function whose result cannot outgrow
// its operands by more than a bit.
template <class Fn>
StepResult exact(Heap& heap, const BigInt& a, const BigInt& b, Fn fn) {
  // The result is a fresh BigInt, so a and b are only read and may be the same object.
  // long_int_mul comes through here too, after its own size check.
  BigInt out;
  fn(big_mut(out), a.raw(), b.raw());
  return long_int_into_value(heap, std::move(out));
}

}  // namespace

StepResult long_int_add(Heap& heap, const BigInt& b, const Value& x) {
  if (x.is(ValueKind::Float)) return Value::floating(big_to_double(b) + x.as_float());
  auto xi = int_operand(heap, x);
  if (!xi) return StepResult::not_handled();
  return exact(heap, b, xi->get(), mpz_add);
}

StepResult long_int_sub(Heap& heap, const BigInt& b, const Value& x) {
  if (x.is(ValueKind::Float)) return Value::floating(big_to_double(b) - x.as_float());
  auto xi = int_operand(heap, x);
  if (!xi) return StepResult::not_handled();
  return exact(heap, b, xi->get(), mpz_sub);
}

StepResult long_int_rsub(Heap& heap, const BigInt& b, const Value& x) {
  if (x.is(ValueKind::Float)) return Value::floating(x.as_float() - big_to_double(b));
  auto xi = int_operand(heap, x);
  if (!xi) return StepResult::not_handled();
  // The operands are swapped because b is the right one: this is x - b.
  return exact(heap, xi->get(), b, mpz_sub);
}

StepResult long_int_mul(Heap& heap, const BigInt& b, const Value& x) {
  if (x.is(ValueKind::Float)) return Value::floating(big_to_double(b) * x.as_float());
  // A bool needs neither the size check nor GMP: False gives 0 and True gives a copy of b.
  if (x.is(ValueKind::Bool)) {
    if (!x.as_bool()) return Value::integer(0);
    return long_int_into_value(heap, BigInt(b));
  }
  auto xi = int_operand(heap, x);
  if (!xi) return StepResult::not_handled();
  const BigInt& other = xi->get();
  // A product has at most as many bits as its factors together: 100 bits times 200 bits needs up
  // to 300. The saturating sum cannot wrap round to a small estimate that would pass the check.
  auto ok = check_allocation_estimate(heap, bytes_for_bits(sat_add(other.significant_bits(), b.significant_bits())));
  if (!ok.ok()) return ok.take_error();
  return exact(heap, b, other, mpz_mul);
}

StepResult long_int_truediv(Heap& heap, const BigInt& b, const Value& x) {
  double divisor;
  if (x.is(ValueKind::Float)) {
    divisor = x.as_float();
    // Tested here because a floating-point division by zero would give an infinity or a NaN
    // instead of the error; -0.0 compares equal to 0.0 and is caught as well.
    if (divisor == 0.0) return zero_division_error();
  } else {
    auto xi = int_operand(heap, x);
    if (!xi) return StepResult::not_handled();
    if (is_zero_operand(xi->get())) return zero_division_error();
    divisor = big_to_double(xi->get());
  }
  return Value::floating(big_to_double(b) / divisor);
}

StepResult long_int_rtruediv(Heap&, const BigInt& b, const Value& x) {
  double dividend;
  if (x.is(ValueKind::Float)) {
    dividend = x.as_float();
  } else if (auto s = small_int(x)) {
    dividend = static_cast<double>(*s);
  } else {
    // Only a float or a small integer is taken as the dividend; a heap big integer in x is not
    // handled on this side.
    return StepResult::not_handled();
  }
  if (is_zero_operand(b)) return zero_division_error();
  return Value::floating(dividend / big_to_double(b));
}

StepResult long_int_floordiv(Heap& heap, const BigInt& b, const Value& x) {
  // Dividing by True leaves b as it is. False is not caught here and goes on to the zero test
  // below.
  if (x.is(ValueKind::Bool) && x.as_bool()) return long_int_into_value(heap, BigInt(b));
  auto xi = int_operand(heap, x);
  if (!xi) return StepResult::not_handled();
  if (is_zero_operand(xi->get())) return zero_division_error();
  // With a divisor of magnitude 1 or more the quotient is never larger in magnitude than b, so b's
  // own length bounds the result.
  auto ok = check_allocation_estimate(heap, bytes_for_bits(b.significant_bits()));
  if (!ok.ok()) return ok.take_error();
  // The quotient is rounded towards minus infinity, as Python does: -7 // 2 is -4, where a
  // truncating division would give -3.
  return exact(heap, b, xi->get(), mpz_fdiv_q);
}

StepResult long_int_rfloordiv(Heap& heap, const BigInt& b, const Value& x) {
  const auto s = small_int(x);
  if (!s) return StepResult::not_handled();
  if (is_zero_operand(b)) return zero_division_error();
  // No size check is needed, as the quotient is no larger in magnitude than the small x. Flooring
  // still matters when b is huge: 5 // 2^70 is 0, but 5 // -(2^70) is -1.
  return exact(heap, BigInt(*s), b, mpz_fdiv_q);
}

StepResult long_int_mod(Heap& heap, const BigInt& b, const Value& x) {
  auto xi = int_operand(heap, x);
  if (!xi) return StepResult::not_handled();
  if (is_zero_operand(xi->get())) return zero_division_error();
  // False has already been refused as zero, so x is True here, and any integer modulo 1 is 0.
  if (x.is(ValueKind::Bool)) return Value::integer(0);
  // The floored remainder takes the divisor's sign, which matches the floored quotient: -7 % 3 is
  // 2 and 7 % -3 is -2.
  return exact(heap, b, xi->get(), mpz_fdiv_r);
}

StepResult long_int_rmod(Heap& heap, const BigInt& b, const Value& x) {
  auto xi = int_operand(heap, x);
  if (!xi) return StepResult::not_handled();
  if (is_zero_operand(b)) return zero_division_error();
  return exact(heap, xi->get(), b, mpz_fdiv_r);
}

StepResult long_int_and(Heap& heap, const BigInt& b, const Value& x) {
  auto xi = int_operand(heap, x);
  if (!xi) return StepResult::not_handled();
  // GMP's bitwise functions treat a negative number as two's complement of unlimited width, as
  // Python does, so b & -1 is b.
  return exact(heap, b, xi->get(), mpz_and);
}

StepResult long_int_or(Heap& heap, const BigInt& b, const Value& x) {
  auto xi = int_operand(heap, x);
  if (!xi) return StepResult::not_handled();
  return exact(heap, b, xi->get(), mpz_ior);
}

StepResult long_int_xor(Heap& heap, const BigInt& b, const Value& x) {
  auto xi = int_operand(heap, x);
  if (!xi) return StepResult::not_handled();
  return exact(heap, b, xi->get(), mpz_xor);
}

Result<std::optional<uint64_t>, RunError> shift_count(Heap& heap, const Value& v) {
  if (auto s = small_int(v)) {
    if (*s < 0) return err(negative_shift_error());
    return std::optional<uint64_t>(static_cast<uint64_t>(*s));
  }
  const BigInt* big = heap_long_int(heap, v);
  // An empty optional is a success that means "not a shift count"; the callers turn it into
  // not_handled, apart from the error path.
  if (big == nullptr) return std::optional<uint64_t>();
  switch (big->sign()) {
    case BigIntSign::Negative: return err(negative_shift_error());
    case BigIntSign::Zero: return std::optional<uint64_t>(uint64_t(0));
    case BigIntSign::Positive: break;
  }
  if (big->significant_bits() > 64) return err(shift_too_large_error());
  // The length test above must come first: only the lowest limb is read, so a count of 2^64 + 1
  // would otherwise pass as 1.
  return std::optional<uint64_t>(static_cast<uint64_t>(mpz_getlimbn(big->raw(), 0)));
}

StepResult long_int_lshift(Heap& heap, const BigInt& b, const Value& x) {
  auto n = shift_count(heap, x);
  if (!n.ok()) return n.take_error();
  if (!n->has_value()) return StepResult::not_handled();
  const uint64_t count = **n;
  // A shift adds count bits to b. A plain sum could wrap: 70 bits shifted by 2^64 - 1 would be
  // estimated at 69 bits and let through.
  auto ok = check_allocation_estimate(heap, bytes_for_bits(sat_add(b.significant_bits(), count)));
  if (!ok.ok()) return ok.take_error();
  BigInt out;
  mpz_mul_2exp(big_mut(out), b.raw(), count);
  return long_int_into_value(heap, std::move(out));
}

StepResult long_int_rlshift(Heap& heap, const BigInt& b, const Value& x) {
  const auto s = small_int(x);
  if (!s) return StepResult::not_handled();
  uint64_t count = 0;
  // Here b is the count and x the number shifted. The rules are those of shift_count, applied
  // straight to the big integer; a zero b leaves count at 0.
  switch (b.sign()) {
    case BigIntSign::Negative: return negative_shift_error();
    case BigIntSign::Zero: break;
    case BigIntSign::Positive:
      if (b.significant_bits() > 64) return shift_too_large_error();
      count = static_cast<uint64_t>(mpz_getlimbn(b.raw(), 0));
      break;
  }
  return int_lshift(heap, *s, count);
}

StepResult long_int_rshift(Heap& heap, const BigInt& b, const Value& x) {
  auto n = shift_count(heap, x);
  if (!n.ok()) return n.take_error();
  if (!n->has_value()) return StepResult::not_handled();
  // Floor division by 2^n: a negative value never shifts up to 0.
  BigInt out;
  // The result is never longer than b, so no estimate is made, however large the count. Flooring
  // gives -5 >> 1 = -3.
  mpz_fdiv_q_2exp(big_mut(out), b.raw(), **n);
  return long_int_into_value(heap, std::move(out));
}

StepResult long_int_rrshift(Heap&, const BigInt& b, const Value& x) {
  const auto s = small_int(x);
  if (!s) return StepResult::not_handled();
  switch (b.sign()) {
    case BigIntSign::Negative: return negative_shift_error();
    case BigIntSign::Zero: return Value::integer(*s);
    case BigIntSign::Positive: break;
  }
  // 63 is the largest shift defined for a 64-bit integer and leaves only the sign, so every larger
  // count gives the same answer: 5 >> 2^70 is 0 and -5 >> 2^70 is -1.
  uint64_t count = 63;
  if (b.significant_bits() <= 64) {
    const uint64_t digit = static_cast<uint64_t>(mpz_getlimbn(b.raw(), 0));
    if (digit < 64) count = digit;
  }
  return Value::integer(*s >> count);
}

Result<Value, RunError> long_int_neg(Heap& heap, const BigInt& b) {
  BigInt out;
  mpz_neg(big_mut(out), b.raw());
  // Negation can bring a value back into the 64-bit range: 2^63 does not fit there, but -(2^63)
  // does. The result is therefore normalised like any other.
  return long_int_into_value(heap, std::move(out));
}

LongIntStep long_int_step(BinaryOp op, bool reflected) {
  // Both tables are indexed by the operator's code, so their entries must follow the order of
  // BinaryOp. A new operator needs an entry in each, since a missing one would be a null pointer.
  // Operators that give the same answer in both orders use one function in both tables.
  static constexpr LongIntStep kLeft[kBinaryOpCount] = {long_int_add,     long_int_sub,      long_int_mul,
                                                        long_int_truediv, long_int_floordiv, long_int_mod,
                                                        long_int_pow,     long_int_and,      long_int_or,
                                                        long_int_xor,     long_int_lshift,   long_int_rshift};
  static constexpr LongIntStep kRight[kBinaryOpCount] = {long_int_add,      long_int_rsub,      long_int_mul,
                                                         long_int_rtruediv, long_int_rfloordiv, long_int_rmod,
                                                         long_int_rpow,     long_int_and,       long_int_or,
                                                         long_int_xor,      long_int_rlshift,   long_int_rrshift};
  const auto i = static_cast<uint32_t>(op);
  if (i >= kBinaryOpCount) fatal("long_int_step: invalid operator code");
  return reflected ? kRight[i] : kLeft[i];
}

}  // namespace jeq::interp
