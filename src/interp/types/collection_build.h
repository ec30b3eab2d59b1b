// Filling new containers from iterables and mappings: set storage from any
// iterable, the pairs a dict takes from a source, and the counting of a
// Counter. Shared by the constructors and by the methods that update a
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

// Set::extend_from_iter: fresh storage holding every item of an iterable
// (consumed), duplicates dropped in first-seen order. A hint of 4167 items
// or more is first checked against the memory limit at 24 bytes per item
// (at most 65536 counted).
Result<SetStorage, RunError> set_storage_from_iterable(Vm& vm, Value iterable);
// Releases every element of storage that never became an object.
void release_set_storage(Heap& heap, SetStorage& s);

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
// Adds `amount` to the count of `key` (both borrowed), or subtracts it,
// with the generic operators: existing - amount, amount + existing for a
// pair, existing + amount for a counted element.
Result<void, RunError> counter_add_to_key(Vm& vm, Dict& counter, const Value& key, const Value& amount, bool subtract,
                                          bool pair_form);

}  // namespace jeq::interp::types
