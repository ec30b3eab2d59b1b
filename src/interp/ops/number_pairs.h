// The number pairs the machine's arithmetic instructions settle in place:
// two ints, two floats or an int with a float, by the operators' own rules
// (numeric.h). False leaves the operands to the instructions' full rules.
#pragma once

#include <cmath>
#include <cstdint>

#include "interp/ops/numeric.h"
#include "interp/value/value.h"

namespace jeq::interp {

// The arithmetic instructions settle two ints, two floats or an int with a
// float in place, by the operator's own rules (ops/numeric); false leaves
// the operands to the instruction's full rules, and so every error to it: an
// int result that overflows, a zero divisor, a zero to a negative power, and
// every other pair, bools included. The in-place forms of numbers are the
// binary ones.
template <BinaryOp Op>
inline bool int_pair_arith(int64_t a, int64_t b, Value& out) {
  int64_t r = 0;
  if constexpr (Op == BinaryOp::Add) {
    if (__builtin_add_overflow(a, b, &r)) return false;
  } else if constexpr (Op == BinaryOp::Sub) {
    if (__builtin_sub_overflow(a, b, &r)) return false;
  } else if constexpr (Op == BinaryOp::Mul) {
    if (__builtin_mul_overflow(a, b, &r)) return false;
  } else if constexpr (Op == BinaryOp::TrueDiv) {
    if (b == 0) return false;
    out = Value::floating(static_cast<double>(a) / static_cast<double>(b));
    return true;
  } else if constexpr (Op == BinaryOp::FloorDiv) {
    if (b == 0 || (a == INT64_MIN && b == -1)) return false;
    r = int_floordiv(a, b);
  } else if constexpr (Op == BinaryOp::Mod) {
    if (b == 0) return false;
    r = int_mod(a, b);
  } else {
    return false;
  }
  out = Value::integer(r);
  return true;
}

template <BinaryOp Op>
inline bool float_pair_arith(double a, double b, Value& out) {
  double r = 0.0;
  if constexpr (Op == BinaryOp::Add) {
    r = a + b;
  } else if constexpr (Op == BinaryOp::Sub) {
    r = a - b;
  } else if constexpr (Op == BinaryOp::Mul) {
    r = a * b;
  } else if constexpr (Op == BinaryOp::TrueDiv) {
    if (b == 0.0) return false;
    r = a / b;
  } else if constexpr (Op == BinaryOp::FloorDiv) {
    if (b == 0.0) return false;
    r = float_floordiv(a, b);
  } else if constexpr (Op == BinaryOp::Mod) {
    if (b == 0.0) return false;
    r = float_mod(a, b);
  } else {
    return false;
  }
  out = Value::floating(r);
  return true;
}

// A number as a double for the mixed pairs; false for anything else.
inline bool as_double_operand(const Value& v, double& out) {
  if (v.is(ValueKind::Float)) {
    out = v.as_float();
    return true;
  }
  if (v.is(ValueKind::Int)) {
    out = static_cast<double>(v.as_int());
    return true;
  }
  return false;
}

// A float to a float or an int power: what numeric_pow computes for them.
inline bool float_power(const Value& left, const Value& right, Value& out) {
  if (!left.is(ValueKind::Float)) return false;
  const double base = left.as_float();
  if (right.is(ValueKind::Float)) {
    if (base == 0.0 && right.as_float() < 0.0) return false;
    out = Value::floating(std::pow(base, right.as_float()));
    return true;
  }
  if (right.is(ValueKind::Int)) {
    const int64_t e = right.as_int();
    if (e < INT32_MIN || e > INT32_MAX || (base == 0.0 && e < 0)) return false;
    out = Value::floating(float_pow_int(base, e));
    return true;
  }
  return false;
}

}  // namespace jeq::interp
