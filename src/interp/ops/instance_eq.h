// Equality of instances of user classes: the class's __eq__ when it has one
// (whatever it returns), identity, then field by field for an eq dataclass.
#pragma once

#include <optional>

#include "base/result.h"
#include "interp/heap/context.h"

namespace jeq::interp {

// One == step with an instance (borrowed) on the left: __eq__'s result
// (owned, any value), True for the instance itself, a dataclass's field
// comparison, else NotImplemented.
Result<Value, RunError> instance_eq(InterpContext& ctx, HeapId left, const Value& right);

// Field-by-field equality of two instances of one dataclass; none (not
// applicable) when `other` is no instance of the same class. A field missing
// on either side is the AttributeError of a missing attribute.
Result<std::optional<bool>, RunError> dataclass_eq(InterpContext& ctx, HeapId self, const std::vector<StringId>& fields,
                                                   const Value& other);

}  // namespace jeq::interp
