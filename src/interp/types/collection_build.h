// Filling containers from iterables and mappings: the pairs a dict takes
// from a source, and the counting of a Counter. Shared by the constructors and by the methods that update a
// container in place (dict.update, Counter.update and Counter.subtract).
//
// The container being filled is reachable by no interpreted code until it
// is finished, but user code (__hash__, __eq__, __iter__, __add__) runs in
// between: every value taken is owned here until it is stored or released.
#pragma once

#include <optional>

#include "base/result.h"
#include "interp/vm/vm.h"

namespace jeq::interp::types {

// Inserts into a dict the entries of a source (consumed): the entries of a
// dict, defaultdict or Counter in their order, or the items of any other
// iterable, each an iterable of exactly two values (key, value). A later
// key replaces the value of an earlier equal one. Entries stored before an
// error stay; everything not yet stored is released.
Result<void, RunError> dict_update_from_source(Vm& vm, Dict& d, Value source);

// Counts into a Counter on the heap: the items of an iterable source, or
// the counts of a mapping source (dict, defaultdict or Counter), then the
// keyword counts; subtracting for Counter.subtract. The source (absent or
// None: nothing) and the keywords are consumed; the first error stops the
// update, entries already changed stay changed.
Result<void, RunError> counter_update_from(Vm& vm, HeapId counter, std::optional<Value> source, KwargsValues keywords,
                                           bool subtract);
}  // namespace jeq::interp::types
