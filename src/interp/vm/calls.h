// Calls of user functions, of the callable heap objects and of methods, as
// the call instructions, the native helpers and the per-kind method tables
// use them. Every routine here consumes the pack it is given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/compile/function.h"
#include "interp/vm/attrs.h"
#include "interp/vm/call_result.h"

namespace jeq::interp {

[[noreturn]] void function_not_found();
// The function record of an id; an id outside the table is fatal.
inline const CompiledFunction& function_record(const Vm& vm, FunctionId id) {
  if (id >= vm.program.functions.size()) [[unlikely]]
    function_not_found();
  return vm.program.functions[id];
}

// How calls of a function bind: the cached shape and mode filled before the
// run, or worked out here for a program that skipped that pass.
CallShape call_shape_of(const CompiledFunction& f);
uint8_t bind_mode_of(const Signature& s);
inline constexpr uint8_t kBindSimple = 0;
inline constexpr uint8_t kBindSimpleWithDefaults = 1;
inline constexpr uint8_t kBindGeneral = 2;
inline constexpr uint8_t kBindUnset = 3;
// Fills every function's shape and binding mode, once, before the first run.
void fill_call_shapes(FunctionTable& functions);

// What a call of a user function value reads: its code, its captured
// cells and its defaults (borrowed from the callee, which the caller holds).
struct UserFunction {
  FunctionId id = 0;
  const HeapId* cells = nullptr;
  size_t cell_count = 0;
  const Value* defaults = nullptr;
  size_t default_count = 0;
};
// A def function, a closure or a function with defaults; none for any other value.
std::optional<UserFunction> user_function(const Heap& heap, const Value& callee);
// Whether a call of `f` with `n` positional values and no keywords enters
// its frame with the values as its first locals, binding nothing.
inline bool takes_exactly(const CompiledFunction& f, size_t n) {
  return f.call_shape && f.call_shape->kind == CallShape::Simple && f.call_shape->positional_count == n;
}
// Completes the local slots of a new activation: pads to the namespace
// size, makes the cells of the cell variables (a parameter's cell starts
// with its value) and stores the captured cells.
Result<void, RunError> prepare_namespace_cells(Vm& vm, const CompiledFunction& f, const HeapId* cells,
                                               size_t cell_count, ValueVec& ns, size_t base);
// A value found on a class, called for an instance (both borrowed): user
// functions and partials get the instance in front of the arguments.
Result<CallResult, RunError> call_with_receiver(Vm& vm, const Value& attribute, HeapId receiver, ArgValues args);
// Whether the value binds as a method: a def function, a closure, a
// function with defaults, or a kind whose row says so (a partial).
bool is_function_value(const Heap& heap, const Value& v);

// receiver.name(...): the receiver is consumed.
Result<CallResult, RunError> call_attr(Vm& vm, Value receiver, const AttrName& name, ArgValues args);

// TypeError "'{}' object does not support the context manager protocol
// (missed {} method)".
RunError context_manager_protocol_error(std::string_view type_name, std::string_view method);
// TypeError "__init__() should return None, not '{}'".
RunError init_return_error(std::string_view type_name);

}  // namespace jeq::interp
