// The binding of a call's arguments to the parameters of a user function
// (def, lambda, async def), with CPython's error texts.
#pragma once

#include <cstddef>

#include "base/result.h"
#include "interp/compile/function.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// Appends one value per parameter slot to `slots`, after what it holds, in
// slot order: positional-only, positional-or-keyword, *args, keyword-only,
// **kwargs; an unbound slot is Undefined. The pack is consumed: its values
// go to slots, to the *args tuple or the **kwargs dict, or are released.
// `defaults` (borrowed) are the function's default values in parameter
// order; a used default gains a reference.
//
// Without keywords a function whose binding mode is simple takes the fast
// path, whose errors carry the definition's frame (the position of its
// name, no frame name); errors of the general path carry no frame. On
// failure the values already appended stay for the caller to release.
Result<void, RunError> bind_python_args(Vm& vm, const CompiledFunction& f, ArgValues args, const Value* defaults,
                                        size_t default_count, ValueVec& slots);

}  // namespace jeq::interp
