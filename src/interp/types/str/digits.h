// The decimal-digit set (56 runs of ten code points) and the digit set (the
// decimal digits plus superscript, subscript, circled and dingbat digits)
// of isdecimal and isdigit: fixed lists, not the whole of category Nd.
#pragma once

namespace jeq::interp::str_impl {

bool is_decimal_digit(char32_t cp);
bool is_digit(char32_t cp);

}  // namespace jeq::interp::str_impl
