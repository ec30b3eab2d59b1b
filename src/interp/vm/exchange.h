// Values crossing the boundary with the host: heap values leave as
// self-contained TeskObject trees, host trees come back as new heap values.
#pragma once

#include <string>

#include "base/result.h"
#include "interp/value/tesk_object.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// What has no exchange form leaves as its repr text, a cycle as a Cycle
// marker and nesting at the recursion limit as "<deeply nested>". The tree
// counts against the run's memory bound with what the run holds: a tree
// that would pass it is the run's uncatchable MemoryError.
Result<TeskObject, RunError> value_to_tesk(Vm& vm, const Value& v);

// A conversion failure: the text the callers put into their messages, or a
// resource failure of the run.
struct IntoValueError {
  std::string text;
  std::optional<RunError> resource;
};
// Consumes the tree; on failure everything made for it is released.
Result<Value, IntoValueError> tesk_into_value(Vm& vm, TeskObject object);

// Adds a value (consumed) to a set's storage unless an equal member is there.
Result<void, RunError> set_add(SetStorage& s, Value v, InterpContext& ctx);

}  // namespace jeq::interp
