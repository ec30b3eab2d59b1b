// bytes.decode(encoding="utf-8", errors="strict"), the method body that the
// bytes method table calls with the receiver's bytes.
#pragma once

#include <string_view>

#include "base/result.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// Both names are checked to be str before the codec is looked up; the
// handler name is read only at a bad byte sequence. The arguments are
// released on every path.
Result<Value, RunError> bytes_decode(Vm& vm, std::string_view data, ArgValues args);

}  // namespace jeq::interp
