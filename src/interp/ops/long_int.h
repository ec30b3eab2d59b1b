// The binary operators of heap big integers. Each takes the big integer whose
// kind selected it (B) and the other operand (X), borrowed, and answers a new
// value, NotHandled, or an error; nothing is released or modified. Every
// result that can grow is size-checked before GMP allocates it.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "interp/heap/heap.h"
#include "interp/ops/numeric.h"
#include "interp/ops/step.h"
#include "interp/value/bigint.h"

namespace jeq::interp {

StepResult long_int_add(Heap& heap, const BigInt& b, const Value& x);  // both orders
StepResult long_int_sub(Heap& heap, const BigInt& b, const Value& x);
StepResult long_int_rsub(Heap& heap, const BigInt& b, const Value& x);
StepResult long_int_mul(Heap& heap, const BigInt& b, const Value& x);  // both orders
StepResult long_int_truediv(Heap& heap, const BigInt& b, const Value& x);
StepResult long_int_rtruediv(Heap& heap, const BigInt& b, const Value& x);
StepResult long_int_floordiv(Heap& heap, const BigInt& b, const Value& x);
StepResult long_int_rfloordiv(Heap& heap, const BigInt& b, const Value& x);
StepResult long_int_mod(Heap& heap, const BigInt& b, const Value& x);
StepResult long_int_rmod(Heap& heap, const BigInt& b, const Value& x);
StepResult long_int_pow(Heap& heap, const BigInt& b, const Value& x);
StepResult long_int_rpow(Heap& heap, const BigInt& b, const Value& x);
StepResult long_int_and(Heap& heap, const BigInt& b, const Value& x);  // & | ^ serve both orders
StepResult long_int_or(Heap& heap, const BigInt& b, const Value& x);
StepResult long_int_xor(Heap& heap, const BigInt& b, const Value& x);
StepResult long_int_lshift(Heap& heap, const BigInt& b, const Value& x);
StepResult long_int_rlshift(Heap& heap, const BigInt& b, const Value& x);
StepResult long_int_rshift(Heap& heap, const BigInt& b, const Value& x);
StepResult long_int_rrshift(Heap& heap, const BigInt& b, const Value& x);

// The implementation of an operator for a big integer on the left
// (reflected = false) or on the right (reflected = true).
using LongIntStep = StepResult (*)(Heap&, const BigInt&, const Value&);
LongIntStep long_int_step(BinaryOp op, bool reflected);

// The count of a shift: a Bool, an Int or a heap big integer; none
// (NotHandled) for anything else; negative counts and counts of 2^64 or more
// are errors.
Result<std::optional<uint64_t>, RunError> shift_count(Heap& heap, const Value& v);

// base ** e over exact integers: 1, 0 and -1 stay small, huge positive
// exponents are refused, negative ones give a float.
StepResult long_int_pow_big(Heap& heap, const BigInt& base, const BigInt& e);

// Unary minus of a big integer, normalised.
Result<Value, RunError> long_int_neg(Heap& heap, const BigInt& b);

}  // namespace jeq::interp
