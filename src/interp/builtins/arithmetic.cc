// divmod, pow and round. Integer work stays in 64 bits (128 for the
// rounding of ints) until a result needs a big integer; big powers are
// refused before they start when their estimated size passes the memory
// limit.
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/builtins/builtins.h"
#include "interp/builtins/shapes.h"
#include "interp/heap/names.h"
#include "interp/ops/big.h"
#include "interp/ops/dispatch.h"
#include "interp/ops/long_int.h"
#include "interp/ops/numeric.h"
#include "interp/ops/seq.h"

namespace jeq::interp {
namespace {

RunError type_error(std::string message) { return exc_error(ExcType::TypeError, std::move(message)); }

// The answer of an operator step whose operands it always handles.
Result<Value, RunError> step_value(StepResult s) {
  if (s.is_error()) return err(s.take_error());
  return s.value();
}

// A Bool argument counts as the Int 0 or 1.
Value bool_as_int(const Value& v) { return v.is(ValueKind::Bool) ? Value::integer(v.as_bool() ? 1 : 0) : v; }

bool is_big(Heap& heap, const Value& v) { return heap_long_int(heap, v) != nullptr; }

// Takes over both results. When one failed, the value of the other would have no owner left, so it
// is released before the error goes out. If both failed, the error of the first is returned.
Result<Value, RunError> pair_of(Heap& heap, Result<Value, RunError> a, Result<Value, RunError> b) {
  if (!a.ok()) {
    if (b.ok()) heap.release(*b);
    return err(a.take_error());
  }
  if (!b.ok()) {
    heap.release(*a);
    return err(b.take_error());
  }
  return new_pair_value(heap, *a, *b);
}

// Borrows its operands and expects bools to have been turned into ints already. The order of the
// tests matters: two Ints are settled first, so the float branch below has at least one Float in
// it, and the big branch at least one big integer.
Result<Value, RunError> divmod_values(Vm& vm, const Value& a, const Value& b) {
  Heap& heap = vm.heap();
  const bool a_int = a.is(ValueKind::Int);
  const bool b_int = b.is(ValueKind::Int);
  const bool a_float = a.is(ValueKind::Float);
  const bool b_float = b.is(ValueKind::Float);
  const bool a_big = is_big(heap, a);
  const bool b_big = is_big(heap, b);
  if (a_int && b_int) {
    const int64_t x = a.as_int();
    const int64_t y = b.as_int();
    if (y == 0) return err(zero_division_error());
    // The one 64-bit quotient that overflows: the minimum divided by -1 is 2^63, one above the
    // largest int64_t. Both / and % are undefined for it in C++, so it has to be caught before
    // them.
    if (x == std::numeric_limits<int64_t>::min() && y == -1) {
      return pair_of(heap, long_int_value_from_i128(heap, -static_cast<__int128>(x)), Value::integer(0));
    }
    int64_t q = x / y;
    int64_t r = x % y;
    // C++ division truncates toward zero, while Python floors and gives the remainder the sign of
    // the divisor. For -7 and 2, C++ gives q = -3 and r = -1; the signs of r and y differ, so they
    // become -4 and 1.
    if (r != 0 && ((r < 0) != (y < 0))) {
      --q;
      r += y;
    }
    return pair_of(heap, Value::integer(q), Value::integer(r));
  }
  // With a float the pair is the one // and % give, by their own steps:
  // rebuilding the remainder from the quotient would lose it to an
  // infinite divisor (5.0 - inf * 0.0 is a NaN where 5.0 % inf is 5.0).
  if ((a_float || a_int) && (b_float || b_int)) {
    return pair_of(heap, step_value(numeric_floordiv(heap, a, b)), step_value(numeric_mod(heap, a, b)));
  }
  if ((a_big || a_int) && (b_big || b_int)) {
    const std::optional<IntOperand> x = int_operand(heap, a);
    const std::optional<IntOperand> y = int_operand(heap, b);
    // GMP raises a division trap on a zero divisor, so the Python error has to be returned before
    // the call. The operands are read without a test because the kinds checked above are integers.
    if (y->get().sign() == BigIntSign::Zero) return err(zero_division_error());
    BigInt q;
    BigInt r;
    // The fdiv form floors, so the remainder takes the divisor's sign, just as the corrected
    // 64-bit branch does.
    mpz_fdiv_qr(big_mut(q), big_mut(r), x->get().raw(), y->get().raw());
    return pair_of(heap, long_int_into_value(heap, std::move(q)), long_int_into_value(heap, std::move(r)));
  }
  return err(type_error("unsupported operand type(s) for divmod(): '" + vm.type_name_of(a) + "' and '" +
                        vm.type_name_of(b) + "'"));
}

// The float power of two integers given as doubles, with the zero check.
Result<Value, RunError> float_power(double base, double exp) {
  // std::pow would answer an infinity here, where Python raises.
  if (base == 0.0 && exp < 0.0) return err(exc_error(ExcType::ZeroDivisionError, "zero to a negative power"));
  return Value::floating(std::pow(base, exp));
}

// Picks the method by the kinds of both operands. An integer power with a negative big exponent
// leaves the integers and goes through doubles, so its result is a Float.
Result<Value, RunError> pow_two(Vm& vm, const Value& base, const Value& exp) {
  Heap& heap = vm.heap();
  const BigInt* base_big = heap_long_int(heap, base);
  const BigInt* exp_big = heap_long_int(heap, exp);
  const bool base_num = base.is(ValueKind::Int) || base.is(ValueKind::Float);
  const bool exp_num = exp.is(ValueKind::Int) || exp.is(ValueKind::Float);
  if (base_num && exp_num) return step_value(numeric_pow(heap, base, exp));
  if (base.is(ValueKind::Int) && exp_big != nullptr) {
    if (exp_big->sign() == BigIntSign::Negative) {
      return float_power(static_cast<double>(base.as_int()), big_to_double(*exp_big));
    }
    // Only the parity of the exponent is passed on: with an exponent this large the only bases
    // that have a result are 0, 1 and -1, and parity decides the sign for -1.
    auto r = pow_huge_exponent(BigInt(base.as_int()), mpz_odd_p(exp_big->raw()) != 0);
    JEQ_TRY(r);
    return long_int_into_value(heap, std::move(*r));
  }
  if (base_big != nullptr && exp.is(ValueKind::Int)) {
    return step_value(long_int_pow_big(heap, *base_big, BigInt(exp.as_int())));
  }
  if (base_big != nullptr && exp_big != nullptr) {
    if (exp_big->sign() == BigIntSign::Negative) return float_power(big_to_double(*base_big), big_to_double(*exp_big));
    auto r = pow_huge_exponent(*base_big, mpz_odd_p(exp_big->raw()) != 0);
    JEQ_TRY(r);
    return long_int_into_value(heap, std::move(*r));
  }
  return err(binary_op_error_for(heap, vm.interns(), "** or pow()", base, exp));
}

// Half to even onto an integral double. `error` is what x lost when it was
// rounded from an exact product: a tie that only the rounding made is no
// tie (2.675 * 100 rounds to 267.5, though the exact product is below it).
double round_half_even(double x, double error = 0.0) {
  // With f = floor(x), the distance d picks the neighbour, and only d = 0.5 gets to the tie rules:
  // 2.5 has the even floor 2 and stays there, 3.5 goes up to 4, and -2.5 has the odd floor -3 and
  // goes to -2. An infinity or a NaN makes d a NaN, fails each comparison and comes out unchanged.
  const double f = std::floor(x);
  const double d = x - f;
  if (d < 0.5) return f;
  if (d > 0.5) return f + 1.0;
  if (error < 0.0) return f;
  if (error > 0.0) return f + 1.0;
  return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

Result<Value, RunError> round_int(Heap& heap, int64_t n, int64_t ndigits) {
  if (ndigits >= 0) return Value::integer(n);
  // From 10^20 on, half the step is 5 * 10^19, more than any int64_t magnitude, so the answer is
  // 0. The early return also bounds the loop below to 19 rounds and keeps the minimum int64_t from
  // being negated.
  if (ndigits <= -20) return Value::integer(0);
  __int128 p = 1;
  for (int64_t i = 0; i < -ndigits; ++i) p *= 10;
  __int128 q = n / p;
  const __int128 r = n % p;
  const __int128 twice = 2 * (r < 0 ? -r : r);
  // The quotient is truncated, so a step away from zero follows the sign of n. With ndigits = -1,
  // 25 gives q = 2 and twice = 10, a tie on an even q, and stays 20; 35 has the odd q = 3 and
  // becomes 40; -35 becomes -40.
  if (twice > p || (twice == p && (q & 1) != 0)) q += n < 0 ? -1 : 1;
  const __int128 out = q * p;
  if (out >= std::numeric_limits<int64_t>::min() && out <= std::numeric_limits<int64_t>::max()) {
    return Value::integer(static_cast<int64_t>(out));
  }
  // Rounding can leave the 64-bit range: the largest int64_t with ndigits = -19 has q = 0 and a
  // remainder above half of 10^19, so it rounds up to 10^19.
  return long_int_value_from_i128(heap, out);
}

// Scales x by a power of ten, rounds to an integral double and scales back. The early returns
// cover digit counts so extreme that x stays as it is or vanishes to a zero with its sign.
double round_float(double x, int64_t ndigits) {
  if (!std::isfinite(x)) return x;
  if (ndigits > std::numeric_limits<int32_t>::max()) return x;
  if (ndigits < std::numeric_limits<int32_t>::min()) return std::copysign(0.0, x);
  const double p = float_pow_int(10.0, ndigits);
  double out;
  if (ndigits >= 0) {
    const double y = x * p;
    // When the scale or the product overflows, the wanted digit lies beyond what x can hold, so x
    // is already its own rounding. Going on would divide infinities and give a NaN.
    if (std::isinf(p) || std::isinf(y)) return x;
    // fma computes x * p - y with a single rounding, which recovers what the product lost. For
    // round(2.675, 2) y is 267.5 and the error is negative, so the result is 267 / 100 = 2.67.
    out = round_half_even(y, std::fma(x, p, -y)) / p;
  } else {
    // A scale that underflowed to zero would make the last step 0 / 0.
    if (p == 0.0) return std::copysign(0.0, x);
    const double y = x * p;
    out = round_half_even(y, std::fma(x, p, -y)) / p;
  }
  // Rounding can lose the sign of a zero: -0.4 has floor -1 and d = 0.6, so it becomes -1 + 1 =
  // +0.0, and copysign turns that back into -0.0.
  return out == 0.0 ? std::copysign(0.0, x) : out;
}

RunError no_round_error(Vm& vm, const Value& v) {
  return type_error("type " + vm.type_name_of(v) + " doesn't define __round__ method");
}

}  // namespace

std::optional<IntOperand> value_as_bigint(Heap& heap, const Value& v) { return int_operand(heap, v); }

// Expects an exponent that is not zero, since base 0 is answered with 0. Any base other than 0, 1
// and -1 would need more bits than could be stored, so it is refused without trying.
Result<BigInt, RunError> pow_huge_exponent(const BigInt& base, bool odd) {
  if (base.sign() == BigIntSign::Zero) return BigInt(0);
  if (mpz_cmp_si(base.raw(), 1) == 0) return BigInt(1);
  if (mpz_cmp_si(base.raw(), -1) == 0) return BigInt(odd ? -1 : 1);
  return err(exc_error(ExcType::OverflowError, "exponent too large"));
}

// An empty optional means that the exponent or the modulus is no integer; the caller words that
// error. Both kinds are checked before the zero and sign tests, so a wrong type is reported ahead
// of a zero modulus.
Result<std::optional<Value>, RunError> pow_with_modulus(Heap& heap, const BigInt& base, const Value& exp,
                                                        const Value& modulus) {
  const std::optional<IntOperand> e = value_as_bigint(heap, exp);
  if (!e) return std::optional<Value>();
  const std::optional<IntOperand> m = value_as_bigint(heap, modulus);
  if (!m) return std::optional<Value>();
  if (m->get().sign() == BigIntSign::Zero) return err(exc_error(ExcType::ValueError, "pow() 3rd argument cannot be 0"));
  if (e->get().sign() == BigIntSign::Negative) {
    return err(exc_error(ExcType::ValueError, "pow() 2nd argument cannot be negative when 3rd argument specified"));
  }
  BigInt base_abs;
  BigInt mod_abs;
  mpz_abs(big_mut(base_abs), base.raw());
  mpz_abs(big_mut(mod_abs), m->get().raw());
  BigInt r;
  mpz_powm(big_mut(r), base_abs.raw(), e->get().raw(), mod_abs.raw());
  // r is the power of the magnitudes, in 0 to |m| - 1, and is now moved to the sign of the
  // modulus. pow(-2, 3, 5) has r = 3 and becomes 5 - 3 = 2; pow(2, 3, -5) goes from 3 to 2 to -2;
  // pow(-2, 3, -5) is just negated to -3. Zero is left out because the subtraction would turn it
  // into |m|.
  if (r.sign() != BigIntSign::Zero) {
    const bool n = base.sign() == BigIntSign::Negative && mpz_odd_p(e->get().raw()) != 0;
    const bool neg_mod = m->get().sign() == BigIntSign::Negative;
    // The sign of the modulus, as floor division gives it.
    if (n != neg_mod) mpz_sub(big_mut(r), mod_abs.raw(), r.raw());
    if (neg_mod) mpz_neg(big_mut(r), r.raw());
  }
  auto out = long_int_into_value(heap, std::move(r));
  JEQ_TRY(out);
  return std::optional<Value>(*out);
}

Result<Value, RunError> builtin_divmod(Vm& vm, ArgValues args) {
  auto pair = two_positional(vm, std::move(args), "divmod");
  JEQ_TRY(pair);
  // The owners release both arguments on every return below, while divmod_values only borrows
  // them.
  OwnedValue a(vm.heap(), pair->first);
  OwnedValue b(vm.heap(), pair->second);
  return divmod_values(vm, bool_as_int(a.get()), bool_as_int(b.get()));
}

Result<Value, RunError> builtin_pow(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<3> bound(kPowSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  auto base_v = bound.take_required(0);
  JEQ_TRY(base_v);
  OwnedValue base_held(heap, *base_v);
  auto exp_v = bound.take_required(1);
  JEQ_TRY(exp_v);
  OwnedValue exp_held(heap, *exp_v);
  // An omitted modulus and an explicit None are the same from here on.
  OwnedValue modulus(heap, bound.take(2).value_or(Value::none()));
  if (std::optional<RunError> deferred = bound.take_deferred()) return err(std::move(*deferred));
  // These are plain copies without a reference of their own, so the owners above must outlive
  // their use.
  const Value base = bool_as_int(base_held.get());
  const Value exp = bool_as_int(exp_held.get());
  if (modulus.get().is(ValueKind::None)) return pow_two(vm, base, exp);
  auto not_integers = [] { return type_error("pow() 3rd argument not allowed unless all arguments are integers"); };
  // A Float base leaves this empty and ends in the TypeError, even when its value is integral.
  const std::optional<IntOperand> b =
      base.is(ValueKind::Int) || is_big(heap, base) ? value_as_bigint(heap, base) : std::nullopt;
  if (!b) return err(not_integers());
  auto r = pow_with_modulus(heap, b->get(), exp, bool_as_int(modulus.get()));
  JEQ_TRY(r);
  if (!*r) return err(not_integers());
  return **r;
}

Result<Value, RunError> builtin_round(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<2> bound(kRoundSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  auto number_v = bound.take_required(0);
  JEQ_TRY(number_v);
  OwnedValue number_held(heap, *number_v);
  OwnedValue ndigits_held(heap, bound.take(1).value_or(Value::none()));
  if (std::optional<RunError> deferred = bound.take_deferred()) return err(std::move(*deferred));
  const Value number = bool_as_int(number_held.get());
  const Value& ndigits = ndigits_held.get();
  if (ndigits.is(ValueKind::None)) {
    if (number.is(ValueKind::Int)) return number;
    // Without a digit count the result is an integer, so round(2.5) is the int 2. Infinities and
    // NaNs pass through the rounding unchanged and are left to the conversion.
    if (number.is(ValueKind::Float)) return long_int_from_f64(heap, round_half_even(number.as_float()));
    return err(no_round_error(vm, number));
  }
  int64_t digits;
  if (std::optional<int64_t> small = small_int(ndigits)) {
    digits = *small;
  } else if (const BigInt* big = heap_long_int(heap, ndigits)) {
    // Only the sign of a big digit count matters, so it is clamped: the maximum leaves the number
    // as it is, the minimum rounds it to zero. Both round_int and round_float return early for
    // these two values.
    digits =
        big->sign() == BigIntSign::Negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  } else {
    return err(type_error("'" + vm.type_name_of(ndigits) + "' object cannot be interpreted as an integer"));
  }
  if (number.is(ValueKind::Int)) return round_int(heap, number.as_int(), digits);
  if (number.is(ValueKind::Float)) return Value::floating(round_float(number.as_float(), digits));
  return err(no_round_error(vm, number));
}

}  // namespace jeq::interp
