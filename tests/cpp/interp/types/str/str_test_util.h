// Programs for the str method tests: `msg(f, t)` gives the first argument
// of the exception of type t that f raises.
#pragma once

#include <string>

#include "support/run_harness.h"

namespace jeq::interp::testing {

inline std::string with_msg(const std::string& body) {
  return "def msg(f, t):\n    try:\n        f()\n    except t as e:\n        return e.args[0]\n" + body;
}

}  // namespace jeq::interp::testing
