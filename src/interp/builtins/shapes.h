// The argument shapes that builtin functions share: a pack of exactly one
// positional value. Keywords are never counted or named:
// a pack of any other form is released and refused with the count of its
// positional values.
#pragma once

#include <string_view>

#include "base/result.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// The one value (owned by the caller from here), else TypeError
// "{}() takes exactly one argument ({} given)".
Result<Value, RunError> one_positional(Vm& vm, ArgValues args, std::string_view name);

}  // namespace jeq::interp
