// What the machine computes itself of the comparisons, and exception
// class matching.
#pragma once

#include <string>

#include "interp/vm/vm.h"

namespace jeq::interp {

// A comparison of two borrowed values by code (0 == ... 9 not in); the
// machine decides the identity codes 6 and 7 itself.
Result<Value, RunError> compare_op(Vm& vm, const Value& left, const Value& right, uint8_t code);
bool exc_is_subclass_of(ExcType kind, ExcType cls);

}  // namespace jeq::interp
