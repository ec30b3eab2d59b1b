// json.dumps and json.loads; each consumes its pack and returns the str
// written or the value read.
#pragma once

#include "interp/vm/vm.h"

namespace jeq::interp::modules {

Result<Value, RunError> json_dumps(Vm& vm, ArgValues args);
Result<Value, RunError> json_loads(Vm& vm, ArgValues args);

}  // namespace jeq::interp::modules
