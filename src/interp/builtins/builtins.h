// The builtin functions and the builtin type constructors, and the
// installation of everything the machine asks of the layers above it.
#pragma once

#include <cstdint>
#include <optional>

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
// The bodies of the one-argument kinds; the value is borrowed, the
// result carries its own reference. bin, oct, hex, chr, ord and repr:
Result<Value, RunError> text_function_of(Vm& vm, BuiltinFunctionKind kind, const Value& v);
// abs, hash and id:
Result<Value, RunError> number_function_of(Vm& vm, BuiltinFunctionKind kind, const Value& v);
// len: the length of a builtin container or text.
Result<Value, RunError> len_of(Vm& vm, BuiltinFunctionKind kind, const Value& v);
// The length of a sized value; none for every other value.
std::optional<uint64_t> value_len(const Value& v, const Heap& heap, const Interns& interns);
// The number of items of range(start, stop, step); 0 for a zero step.
uint64_t range_len(int64_t start, int64_t stop, int64_t step);
// type(obj) and type(name, bases, dict).
Result<Value, RunError> builtin_type_function(Vm& vm, ArgValues args);

// Installs the binder, the builtins and the per-kind code as the machine's
// natives. Call once before the first run; later calls do nothing new.
void install_builtins();

}  // namespace jeq::interp
