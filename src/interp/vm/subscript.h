// Subscripts: container[key] for every value (a plain dict's lookup here, a
// flavoured dict's missing key and every other kind through the kind table),
// container[key] = value for lists and dicts here and through the kind
// table for the rest, and the refusals of every other kind. No user
// __getitem__ or __setitem__ takes part.
#pragma once

#include "base/result.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// container[key]: a new owned value. Both operands are borrowed; a heap
// container's slot stays open for reading for the whole read.
Result<Value, RunError> get_item(Vm& vm, const Value& container, const Value& key);
// container[key] = value: the key and the value are consumed.
Result<void, RunError> set_item(Vm& vm, const Value& container, Value key, Value value);

// The KeyError of a missing key: its message is the key's str(), or the
// key's type name between angle brackets when str() fails.
RunError key_error_new(Vm& vm, const Value& key);

}  // namespace jeq::interp
