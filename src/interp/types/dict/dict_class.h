// The Counter methods of the dict table, the Counter's missing key, and
// fromkeys, which the class-level
// calls dict.fromkeys, defaultdict.fromkeys and Counter.fromkeys share with
// the instance calls.
#pragma once

#include "interp/vm/calls.h"

namespace jeq::interp::types {

Result<CallResult, RunError> counter_most_common(Vm& vm, HeapId counter, ArgValues args);
Result<CallResult, RunError> counter_elements(Vm& vm, HeapId counter, ArgValues args);
Result<CallResult, RunError> counter_total(Vm& vm, HeapId counter, ArgValues args);
// counter[key] for a key the Counter lacks: 0, and the Counter is left as
// it was.
Result<Value, RunError> counter_missing(Vm& vm, HeapId counter, const Value& key);

// fromkeys(iterable, value=None): a new plain dict, or a defaultdict
// without a factory; every key shares the one value.
Result<Value, RunError> dict_fromkeys(Vm& vm, ArgValues args, bool defaultdict);
// Counter.fromkeys: the pack is released, NotImplementedError.
Result<CallResult, RunError> counter_fromkeys(Vm& vm, ArgValues args);

}  // namespace jeq::interp::types
