// Membership: `item in container`, decided by the container.
#pragma once

#include "base/result.h"
#include "interp/heap/context.h"

namespace jeq::interp {

// Whether the container holds the item; both borrowed. Texts search
// substrings; lists, tuples, named tuples, deques and dict values scan with
// == (identity first); dicts, their key and item views and sets look the
// item up by hash; ranges test arithmetically.
Result<bool, RunError> contains_op(InterpContext& ctx, const Value& container, const Value& item);

}  // namespace jeq::interp
