// The builtin functions and the builtin type constructors, and the
// installation of everything the machine asks of the layers above it.
#pragma once

#include "base/result.h"
#include "interp/vm/call_result.h"

namespace jeq::interp {

// A call of one of the 33 builtin functions; the pack is consumed.
Result<CallResult, RunError> call_builtin_function(Vm& vm, BuiltinFunctionKind kind, ArgValues args);
// A call of a builtin type: the value it constructs; the pack is consumed.
Result<Value, RunError> call_builtin_type(Vm& vm, Type type, ArgValues args);

// print(*values, sep=None, end=None, file=None, flush=None) into the
// machine's print writer.
Result<CallResult, RunError> builtin_print(Vm& vm, ArgValues args);
// type(obj) and type(name, bases, dict).
Result<Value, RunError> builtin_type_function(Vm& vm, ArgValues args);

// Installs the binder, the builtins and the per-kind code as the machine's
// natives. Call once before the first run; later calls do nothing new.
void install_builtins();

}  // namespace jeq::interp
