// Decimal text of big integers within the digit limit: no conversion to or
// from decimal text handles more than 4300 digits, and a value past that is
// refused by its size before any digit is produced. The bound 10^4300 is
// computed once per process and then only read, from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "interp/value/bigint.h"
#include "interp/value/run_error.h"

namespace jeq::interp {

inline constexpr uint64_t kIntMaxStrDigits = 4300;
// Magnitudes of at most this many bits have at most 4300 decimal digits.
inline constexpr uint64_t kDigitLimitSafeBits = 14284;

// ValueError "Exceeds the limit (4300 digits) for integer string conversion;
// use sys.set_int_max_str_digits() to increase the limit".
RunError int_digits_limit_error();

// Whether the magnitude of v has more than 4300 decimal digits: settled by
// its bit length, and only near the bound by comparing with 10^4300.
bool exceeds_digit_limit(const BigInt& v);

// The decimal text of v ("-" first when negative), or the digit-limit error.
Result<std::string, RunError> long_int_to_decimal(const BigInt& v);

// The magnitude of v; zero stays zero.
BigInt long_int_abs(const BigInt& v);

}  // namespace jeq::interp
