// The argument shapes that builtin functions share: a pack of exactly one
// or exactly two positional values. Keywords are never counted or named:
// a pack of any other form is released and refused with the count of its
// positional values.
#pragma once

#include <string_view>
#include <utility>

#include "base/result.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// The one value (owned by the caller from here), else TypeError
// "{}() takes exactly one argument ({} given)".
Result<Value, RunError> one_positional(Vm& vm, ArgValues args, std::string_view name);
// The two values (owned by the caller from here), else TypeError
// "{} expected 2 arguments, got {}".
Result<std::pair<Value, Value>, RunError> two_positional(Vm& vm, ArgValues args, std::string_view name);

}  // namespace jeq::interp
