// The opcode handlers, grouped by topic across several files, and the
// services they share.
#pragma once

#include <array>
#include <optional>

#include "interp/compile/opcode.h"
#include "interp/ops/seq.h"
#include "interp/vm/iter.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

using Handler = Step (*)(Vm&);
// A row for every byte: those past the opcodes are the fatal invalid opcode,
// so no byte read from the code indexes past the table.
using HandlerTable = std::array<Handler, 256>;

// Each topic file fills its rows.
void add_stack_handlers(HandlerTable& t);
void add_variable_handlers(HandlerTable& t);
void add_flow_handlers(HandlerTable& t);
void add_collection_handlers(HandlerTable& t);
void add_exception_handlers(HandlerTable& t);
void add_operator_handlers(HandlerTable& t);
void add_call_handlers(HandlerTable& t);
void add_attribute_handlers(HandlerTable& t);
void add_subscript_handlers(HandlerTable& t);
void add_with_handlers(HandlerTable& t);
void add_import_handlers(HandlerTable& t);
void add_async_handlers(HandlerTable& t);

// The calls of a module function with a direct entry for its one or two
// positional values (the top of the stack), no pack made: f(a, b) with the
// function in the callee's slot beneath them, and module.name(a, b) with the
// module `id` there; `site` is the instruction, whose cache entry the call
// fills. None when the call takes the general path.
std::optional<Step> call_module_function_direct(Vm& vm, const uint8_t* site, size_t n);
std::optional<Step> call_module_attr_direct(Vm& vm, const uint8_t* site, uint16_t name, size_t n, const Module& module,
                                            HeapId id);

// New heap values (the items are taken over and released when the memory
// limit refuses the object).
inline Result<Value, RunError> new_list(Vm& vm, ValueVec items) { return new_list_value(vm.heap(), std::move(items)); }
inline Result<Value, RunError> new_tuple(Vm& vm, ValueVec items) {
  return new_tuple_value(vm.heap(), std::move(items));
}
inline Result<Value, RunError> new_str(Vm& vm, std::string text) {
  return str_value_from_text(vm.heap(), std::move(text));
}
// Pushes a new str of `text` (taken over), or raises the memory limit's error.
Step push_new_str(Vm& vm, std::string&& text);
inline void release_all(Vm& vm, const ValueVec& values) {
  for (const Value& v : values) vm.heap().release(v);
}

}  // namespace jeq::interp
