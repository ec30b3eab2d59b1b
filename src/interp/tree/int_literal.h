// Integer literals too large for the small form: the literal text becomes a
// big integer, with the 4300-digit limit on decimal text.
#pragma once

#include <string_view>

#include "base/result.h"
#include "interp/tree/parse_error.h"
#include "interp/value/bigint.h"

namespace jeq::interp {

inline constexpr size_t kIntMaxStrDigits = 4300;

// Parses the text of an integer literal (underscores allowed, an optional
// 0x/0o/0b prefix in either case); failures carry `position`.
Result<BigInt, ParseError> parse_int_literal(std::string_view text, CodeRange position);

}  // namespace jeq::interp
