// Helpers shared by the integer operators: building normalised results,
// reading integer operands, and the exact big-integer-to-float conversion.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "interp/heap/heap.h"
#include "interp/value/bigint.h"
#include "interp/value/run_error.h"
#include "interp/value/value.h"

namespace jeq::interp {

// GMP writes its results in place; a BigInt owned by the caller is a mutable
// object, so handing its limb record to GMP is sound.
inline mpz_ptr big_mut(BigInt& b) { return const_cast<mpz_ptr>(b.raw()); }

// Bits of |v| without leading zeros; 0 for 0.
inline uint64_t bit_length_u64(uint64_t v) { return v == 0 ? 0 : 64 - static_cast<uint64_t>(__builtin_clzll(v)); }
inline uint64_t magnitude_u64(int64_t v) { return v < 0 ? ~static_cast<uint64_t>(v) + 1 : static_cast<uint64_t>(v); }

// a + b and a * b saturating at 2^64 - 1.
inline uint64_t sat_add(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
// ceil(bits / 8), for bit counts that may be saturated.
inline uint64_t bytes_for_bits(uint64_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

BigInt big_from_i128(__int128 v);

// A new heap big integer holding v, not counted toward the collection
// trigger; the memory limit may refuse it. Only for values outside the
// signed 64-bit range.
Result<Value, RunError> long_int_value_from_i128(Heap& heap, __int128 v);

// An exact integer result as a value: an Int inside the signed 64-bit range,
// else a new heap big integer (which the memory limit may refuse).
Result<Value, RunError> long_int_into_value(Heap& heap, BigInt&& v);

// The integer of a double truncated toward zero: an Int inside the 64-bit
// range, else a new heap big integer; OverflowError "cannot convert float
// infinity to integer", ValueError "cannot convert float NaN to integer".
Result<Value, RunError> long_int_from_f64(Heap& heap, double x);

// The nearest double (ties to even) of a big integer; an infinity of its
// sign beyond the double range.
double big_to_double(const BigInt& v);

// The heap big integer behind a value, none for every other value.
const BigInt* heap_long_int(Heap& heap, const Value& v);

// An integer operand (Bool, Int or heap big integer) as a BigInt: a small
// one is held here, a heap one is borrowed.
class IntOperand {
 public:
  explicit IntOperand(int64_t v) : small_(v) {}
  explicit IntOperand(const BigInt* big) : big_(big) {}
  IntOperand(const IntOperand&) = delete;
  IntOperand& operator=(const IntOperand&) = delete;
  IntOperand(IntOperand&& o) noexcept : small_(std::move(o.small_)), big_(o.big_) {}

  const BigInt& get() const { return big_ != nullptr ? *big_ : small_; }

 private:
  BigInt small_;
  const BigInt* big_ = nullptr;
};
std::optional<IntOperand> int_operand(Heap& heap, const Value& v);

// The value of a Bool or Int operand; none for every other value.
inline std::optional<int64_t> small_int(const Value& v) {
  if (v.is(ValueKind::Int)) return v.as_int();
  if (v.is(ValueKind::Bool)) return v.as_bool() ? 1 : 0;
  return std::nullopt;
}

}  // namespace jeq::interp
