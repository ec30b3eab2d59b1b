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

// The function record of an id; an id outside the table is fatal.
const CompiledFunction& function_record(const Vm& vm, FunctionId id);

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

// A user function with its captured cells and defaults (both borrowed):
// a pushed frame, or a new coroutine for an async def.
Result<CallResult, RunError> call_def_function(Vm& vm, FunctionId id, const HeapId* cells, size_t cell_count,
                                               const Value* defaults, size_t default_count, ArgValues args);
// Completes the local slots of a new activation: pads to the namespace
// size, makes the cells of the cell variables (a parameter's cell starts
// with its value) and stores the captured cells.
Result<void, RunError> prepare_namespace_cells(Vm& vm, const CompiledFunction& f, const HeapId* cells,
                                               size_t cell_count, ValueVec& ns, size_t base);
// Calls of a Ref (the callee is borrowed).
Result<CallResult, RunError> call_heap_callable(Vm& vm, HeapId callee, ArgValues args);
// C(...) of a user class (borrowed).
Result<CallResult, RunError> instantiate_class(Vm& vm, HeapId cls, ArgValues args);
// A value found on a class, called for an instance (both borrowed): user
// functions and partials get the instance in front of the arguments.
Result<CallResult, RunError> call_with_receiver(Vm& vm, const Value& attribute, HeapId receiver, ArgValues args);
// Whether calling the value pushes a frame of a non-async user function.
bool is_sync_python_function(Vm& vm, const Value& callee);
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
// TypeError "'{}' object is not callable".
RunError not_callable_error(std::string_view type_name);

}  // namespace jeq::interp
