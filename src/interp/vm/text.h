// repr() and str() of the values the machine builds itself: None, bools,
// numbers, texts, byte strings, the built-in containers and exceptions.
#pragma once

#include <string>

#include "interp/value/bounded_writer.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// The repr written into a sink. A refused write ends the rendering with an
// internal error; text written before any failure stays in the sink.
Result<void, RunError> write_repr(Vm& vm, const Value& v, TextSink& out);
Result<void, RunError> write_repr(Vm& vm, const Value& v, std::string& out);
Result<void, RunError> write_repr_bounded(Vm& vm, const Value& v, BoundedWriter& out);
Result<std::string, RunError> value_repr(Vm& vm, const Value& v);
Result<std::string, RunError> value_str(Vm& vm, const Value& v);

}  // namespace jeq::interp
