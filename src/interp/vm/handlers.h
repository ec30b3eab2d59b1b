// The opcode handlers, grouped by topic across several files, and the
// services they share.
#pragma once

#include <array>

#include "interp/compile/opcode.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

using Handler = Step (*)(Vm&);
using HandlerTable = std::array<Handler, kOpcodeCount>;

// Each topic file fills its rows.
void add_stack_handlers(HandlerTable& t);
void add_variable_handlers(HandlerTable& t);
void add_flow_handlers(HandlerTable& t);
void add_collection_handlers(HandlerTable& t);
void add_exception_handlers(HandlerTable& t);
void add_operator_handlers(HandlerTable& t);
void add_call_handlers(HandlerTable& t);
void add_attribute_handlers(HandlerTable& t);
void add_with_handlers(HandlerTable& t);

// A new reference to an iterator over the (borrowed) value, or the
// TypeError "'{}' object is not iterable".
Result<Value, RunError> get_iter(Vm& vm, const Value& iterable);
// The next item (owned) of an iterator object, none when exhausted.
Result<std::optional<Value>, RunError> iter_advance(Vm& vm, HeapId iterator);
// Whether get_iter accepts the value.
bool has_iter_protocol(Vm& vm, const Value& v);
// Drains a (borrowed) iterable into owned items, at most `limit` of them.
Result<ValueVec, RunError> collect_items(Vm& vm, const Value& iterable, size_t limit = SIZE_MAX);

// New heap values (the items are taken over and released when the memory
// limit refuses the object).
Result<Value, RunError> new_list(Vm& vm, ValueVec items);
Result<Value, RunError> new_tuple(Vm& vm, ValueVec items);
Result<Value, RunError> new_str(Vm& vm, std::string text);
// Pushes a new str, or raises the memory limit's error.
Step push_new_str(Vm& vm, std::string text);
void release_all(Vm& vm, const ValueVec& values);

}  // namespace jeq::interp
