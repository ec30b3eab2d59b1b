// Subscripts: container[key] for every value (a dict lookup with the
// Counter and defaultdict rules and a match group here, the sequences and
// the kinds that live in their own folders through the kind table),
// container[key] = value for lists and dicts here and through the kind
// table for the rest, and the refusals of every other kind. No user
// __getitem__ or __setitem__ takes part.
#pragma once

#include <cstdint>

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
// A defaultdict's miss: its factory's value, stored under the key (borrowed)
// and returned (a new reference); the KeyError without a factory.
Result<Value, RunError> defaultdict_missing(Vm& vm, HeapId dict, const Value& key);

// The value of a match group (group 0 the whole match): None for a group
// that did not take part, IndexError "no such group" for a number outside
// the pattern's groups.
Result<Value, RunError> match_group_value(Vm& vm, const ReMatch& m, int64_t group);

}  // namespace jeq::interp
