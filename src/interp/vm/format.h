// Formatting a value under a format spec (the part after the colon
// of an f-string field), for str, bool, int and float values.
#pragma once

#include <string>

#include "interp/tree/format_spec.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

Result<std::string, RunError> format_with_spec(Vm& vm, const Value& v, const FormatSpec& spec);
// A str value's text under a spec (conversions have made the value a text).
Result<std::string, RunError> format_text(std::string_view text, const FormatSpec& spec);

}  // namespace jeq::interp
