#pragma once

#include <string_view>

namespace jeq {

// Ends the process after writing "fatal internal error: <text>" to standard
// error. Only for broken internal invariants, never for bad input.
[[noreturn]] void fatal(std::string_view text);

}  // namespace jeq
