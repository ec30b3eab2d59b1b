// repr() and str() of the values the machine builds itself: None, bools,
// numbers, texts, byte strings, the built-in containers and exceptions.
#pragma once

#include <string>

#include "interp/vm/vm.h"

namespace jeq::interp {

Result<void, RunError> write_repr(Vm& vm, const Value& v, std::string& out);
Result<std::string, RunError> value_repr(Vm& vm, const Value& v);
Result<std::string, RunError> value_str(Vm& vm, const Value& v);

}  // namespace jeq::interp
