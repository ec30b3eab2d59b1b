// What the machine computes itself of the operators: identity, and the
// assertion's bounded repr.
#pragma once

#include <string>

#include "interp/vm/vm.h"

namespace jeq::interp {

// A comparison of two borrowed values by code (0 == ... 9 not in); the
// machine decides the identity codes 6 and 7 itself.
Result<Value, RunError> compare_op(Vm& vm, const Value& left, const Value& right, uint8_t code);
// The repr of a value cut to the run's budget for assertion messages, ending
// with an ellipsis character when cut.
Result<std::string, RunError> render_assert_repr(Vm& vm, const Value& v);
bool exc_is_subclass_of(ExcType kind, ExcType cls);

}  // namespace jeq::interp
