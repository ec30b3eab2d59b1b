// Numbers read from text, by Python's grammar: int() of a str or bytes in a
// base from 2 to 36 (or 0, the base taken from the prefix) with the
// integer-string digit limit, and float() of a str, correctly rounded. With
// the fixed errors of the int, float and range constructors.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "interp/heap/heap.h"
#include "interp/value/run_error.h"

namespace jeq::interp {

// The radixes whose digit count is limited (those that are no power of two)
// accept at most this many digits for a value beyond 64 bits.
inline constexpr uint64_t kIntMaxStrDigitsParsed = 4300;

// The integer a text (UTF-8) spells in `base` (0 or 2 to 36, already
// checked; 10 when int() had no base): an Int within 64 bits, else a new
// heap big integer. Surrounding White_Space is ignored.
Result<Value, RunError> int_from_str(Heap& heap, std::string_view text, int64_t base);
// The same for a byte string: only ASCII space, tab, LF, FF and CR are
// trimmed, and the rest must be UTF-8.
Result<Value, RunError> int_from_bytes(Heap& heap, std::string_view bytes, int64_t base);
// The float a text spells: the names inf, infinity and nan in any case
// with an optional sign, or a decimal literal, correctly rounded.
Result<Value, RunError> float_from_str(std::string_view text);

// ValueError "invalid literal for int() with base {}: {}"; `repr` is
// already rendered.
RunError invalid_int_literal_error(int64_t base, std::string_view repr);
// ValueError "Exceeds the limit (4300 digits) for integer string
// conversion: value has {} digits; ...".
RunError int_digits_limit_error(uint64_t digits);
// TypeError "float() argument must be a string or a real number, not '{}'".
RunError float_arg_type_error(std::string_view type_name);
// TypeError "int() can't convert non-string with explicit base".
RunError int_explicit_base_error();
// ValueError "range() arg 3 must not be zero".
RunError range_zero_step_error();

}  // namespace jeq::interp
