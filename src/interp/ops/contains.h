// Membership: `item in container`, decided by the container.
#pragma once

#include <optional>

#include "base/result.h"
#include "interp/heap/context.h"

namespace jeq::interp {

// Whether the container holds the item; both borrowed. Texts search
// substrings; lists, tuples, named tuples, deques and dict values scan with
// == (identity first); dicts, their key and item views and sets look the
// item up by hash; ranges test arithmetically.
Result<bool, RunError> contains_op(InterpContext& ctx, const Value& container, const Value& item);
// The same for a dict or set and an item whose hash and == run no code (an
// int, a str, a tuple of numbers and texts), decided with nothing run; none
// for every other pair, which contains_op then answers.
std::optional<bool> contains_quick(InterpContext& ctx, const Value& container, const Value& item);

}  // namespace jeq::interp
