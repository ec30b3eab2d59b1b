// The in-place operators: a mutable left operand offers its own update
// first (a list's +=, a flavoured dict's -=, &= and |=), which it applies or
// declines; every other pair is the binary operator, so `s |= t` binds a
// new set, and the TypeError of += shows "+=".
#pragma once

#include <optional>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/ops/dispatch.h"

namespace jeq::interp {

// left op= right, both borrowed: none when the left operand was updated in
// place and is the result, else the new value.
Result<std::optional<Value>, RunError> inplace_value(InterpContext& ctx, BinaryOp op, const Value& left,
                                                     const Value& right);

}  // namespace jeq::interp
