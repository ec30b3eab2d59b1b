// repr() and str() in the running machine; the entry points every layer
// shares, and the renderer's hook, are in ops/text_render.h.
#pragma once

#include <string>

#include "interp/compile/function.h"
#include "interp/ops/text_render.h"

namespace jeq::interp {

class Vm;

TextEnv text_env(Vm& vm);
// The texts of repr() and str() in the running machine.
Result<std::string, RunError> value_repr(Vm& vm, const Value& v);
Result<std::string, RunError> value_str(Vm& vm, const Value& v);

}  // namespace jeq::interp
