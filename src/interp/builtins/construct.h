// The constructors behind call_builtin_type, one per constructible builtin
// type. Each consumes its pack: every value in it is released exactly once
// or moved into the new object, on every path.
#pragma once

#include "base/result.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// An exception class called with no argument or one str.
Result<Value, RunError> construct_exception(Vm& vm, ExcType type, ArgValues args);

// bool, int, float, str and bytes.
Result<Value, RunError> construct_bool(Vm& vm, ArgValues args);
Result<Value, RunError> construct_int(Vm& vm, ArgValues args);
Result<Value, RunError> construct_float(Vm& vm, ArgValues args);
Result<Value, RunError> construct_str(Vm& vm, ArgValues args);
Result<Value, RunError> construct_bytes(Vm& vm, ArgValues args);

// list, tuple, set, frozenset, dict, defaultdict, Counter, deque, range,
// slice and iter.
Result<Value, RunError> construct_list(Vm& vm, ArgValues args);
Result<Value, RunError> construct_tuple(Vm& vm, ArgValues args);
Result<Value, RunError> construct_set(Vm& vm, ArgValues args, bool frozen);
Result<Value, RunError> construct_dict(Vm& vm, ArgValues args);
Result<Value, RunError> construct_defaultdict(Vm& vm, ArgValues args);
Result<Value, RunError> construct_counter(Vm& vm, ArgValues args);
Result<Value, RunError> construct_range(Vm& vm, ArgValues args);
Result<Value, RunError> construct_slice(Vm& vm, ArgValues args);
Result<Value, RunError> construct_iter(Vm& vm, ArgValues args);

// pathlib.Path and functools.partial.
Result<Value, RunError> construct_path(Vm& vm, ArgValues args);
Result<Value, RunError> construct_partial(Vm& vm, ArgValues args);

// Whether a value can be called, as defaultdict, iter(v, w) and partial
// require: builtins, module and user functions, closures, functions with
// defaults, classes, bound methods, host functions and partials. Instances,
// named-tuple classes, host classes and data are not.
bool value_is_callable(const Value& v, const Heap& heap);

}  // namespace jeq::interp
