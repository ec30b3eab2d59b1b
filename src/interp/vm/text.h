// repr() and str() of the values the machine builds itself: None, bools,
// numbers, texts, byte strings, the built-in containers and exceptions.
#pragma once

#include <string>

#include "interp/vm/vm.h"

namespace jeq::interp {

Result<void, RunError> write_repr(Vm& vm, const Value& v, std::string& out);
Result<std::string, RunError> value_repr(Vm& vm, const Value& v);
// The repr, whose containers stop adding items once the text is longer than
// `cap` bytes (the caller cuts the text to its budget).
Result<std::string, RunError> value_repr_capped(Vm& vm, const Value& v, size_t cap);
Result<std::string, RunError> value_str(Vm& vm, const Value& v);

}  // namespace jeq::interp
