#include "interp/ops/long_int_digits.h"

#include "interp/heap/names.h"
#include "interp/ops/big.h"

namespace jeq::interp {
namespace {

// 10^4300, made on first use; a function-local static is initialised once
// even when several runs ask for it at the same time.
const BigInt& digit_limit_bound() {
  static const BigInt bound = [] {
    BigInt b;
    mpz_ui_pow_ui(big_mut(b), 10, kIntMaxStrDigits);
    return b;
  }();
  return bound;
}

}  // namespace

RunError int_digits_limit_error() {
  return exc_error(ExcType::ValueError,
                   "Exceeds the limit (4300 digits) for integer string conversion; use "
                   "sys.set_int_max_str_digits() to increase the limit");
}

bool exceeds_digit_limit(const BigInt& v) {
  if (v.significant_bits() <= kDigitLimitSafeBits) return false;
  return mpz_cmpabs(v.raw(), digit_limit_bound().raw()) >= 0;
}

Result<std::string, RunError> long_int_to_decimal(const BigInt& v) {
  if (exceeds_digit_limit(v)) return err(int_digits_limit_error());
  return v.to_decimal();
}

BigInt long_int_abs(const BigInt& v) {
  BigInt out(v);
  mpz_abs(big_mut(out), out.raw());
  return out;
}

}  // namespace jeq::interp
