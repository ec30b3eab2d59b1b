/*
 * Binds the shared repr and str renderers to the running machine, passing them the machine and its
 * program's functions.
 */
#include "interp/vm/text.h"

#include "interp/vm/vm.h"

namespace jeq::interp {

TextEnv text_env(Vm& vm) { return TextEnv{vm, vm.program.functions}; }

Result<std::string, RunError> value_repr(Vm& vm, const Value& v) { return repr_text(text_env(vm), v); }
Result<std::string, RunError> value_str(Vm& vm, const Value& v) { return str_text_of(text_env(vm), v); }

}  // namespace jeq::interp
