#include "interp/ops/big.h"

#include <cmath>
#include <utility>

#include "base/fatal.h"
#include "interp/heap/hash.h"
#include "interp/heap/names.h"

namespace jeq::interp {

BigInt big_from_i128(__int128 v) {
  const unsigned __int128 mag = v < 0 ? ~static_cast<unsigned __int128>(v) + 1 : static_cast<unsigned __int128>(v);
  const uint64_t digits[2] = {static_cast<uint64_t>(mag), static_cast<uint64_t>(mag >> 64)};
  BigInt out;
  mpz_import(big_mut(out), 2, -1, sizeof(uint64_t), 0, 0, digits);
  if (v < 0) mpz_neg(big_mut(out), out.raw());
  return out;
}

Result<Value, RunError> long_int_value_from_i128(Heap& heap, __int128 v) {
  return heap.new_object(LongInt{big_from_i128(v)});
}

Result<Value, RunError> long_int_into_value(Heap& heap, BigInt&& v) {
  if (mpz_fits_slong_p(v.raw())) return Value::integer(mpz_get_si(v.raw()));
  return heap.new_object(LongInt{std::move(v)});
}

Result<Value, RunError> long_int_from_f64(Heap& heap, double x) {
  if (std::isinf(x)) return err(exc_error(ExcType::OverflowError, "cannot convert float infinity to integer"));
  if (std::isnan(x)) return err(exc_error(ExcType::ValueError, "cannot convert float NaN to integer"));
  // 2^63 is exact as a double; every double below it in magnitude truncates
  // into the 64-bit range.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (x >= -kTwo63 && x < kTwo63) return Value::integer(static_cast<int64_t>(x));
  std::optional<BigInt> big = float_to_big_int(x);
  if (!big) fatal("long_int_from_f64: a finite double has an integer value");
  return long_int_into_value(heap, std::move(*big));
}

double big_to_double(const BigInt& v) {
  const int sign = mpz_sgn(v.raw());
  if (sign == 0) return 0.0;
  const uint64_t bits = v.significant_bits();
  if (bits > 1024) return sign < 0 ? -HUGE_VAL : HUGE_VAL;
  double mag;
  if (bits <= 64) {
    uint64_t digit = 0;
    mpz_export(&digit, nullptr, -1, sizeof digit, 0, 0, v.raw());
    mag = static_cast<double>(digit);
  } else {
    // The top 64 bits with every lower bit folded into bit 0: that bit lies
    // below the rounding position of a 53-bit mantissa, so one conversion
    // rounds exactly as the whole magnitude would (ties to even).
    const uint64_t drop = bits - 64;
    mpz_t top;
    mpz_init(top);
    mpz_tdiv_q_2exp(top, v.raw(), drop);
    mpz_abs(top, top);
    uint64_t digit = 0;
    mpz_export(&digit, nullptr, -1, sizeof digit, 0, 0, top);
    mpz_clear(top);
    const bool sticky = mpz_scan1(v.raw(), 0) < drop;
    if (sticky) digit |= 1;
    // Exact scaling; a result at 2^1024 or above becomes infinite.
    mag = std::ldexp(static_cast<double>(digit), static_cast<int>(drop));
  }
  return sign < 0 ? -mag : mag;
}

const BigInt* heap_long_int(Heap& heap, const Value& v) {
  if (!v.is(ValueKind::Ref)) return nullptr;
  const LongInt* l = heap.get(v.as_ref()).get<LongInt>();
  return l != nullptr ? &l->value : nullptr;
}

std::optional<IntOperand> int_operand(Heap& heap, const Value& v) {
  if (auto s = small_int(v)) return IntOperand(*s);
  if (const BigInt* b = heap_long_int(heap, v)) return IntOperand(b);
  return std::nullopt;
}

}  // namespace jeq::interp
