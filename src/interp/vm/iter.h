// The iteration protocol: which values iterate, the iterator object of an
// iterable (an instance through its __iter__, every other kind through the
// kind table) and one step of an iterator; ops/iter_drain.h reads and
// drains iterators through it. Exhaustion is an empty optional, never an
// exception: a StopIteration raised by user code inside a step becomes it.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "interp/ops/iter_drain.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// Whether get_iter accepts the value (an instance when its class binds
// __iter__ to something other than None).
bool has_iter_protocol(Vm& vm, const Value& v);
// Whether the value is an instance whose class namespace holds __iter__ at
// all, None included: it selects the "not iterable" wording of unpacking
// and of star entries.
bool instance_has_iter(Vm& vm, const Value& v);
// A new reference to an iterator over the (borrowed) value, or the
// TypeError "'{}' object is not iterable".
Result<Value, RunError> get_iter(Vm& vm, const Value& iterable);
// One step of a heap object, read under the caller's open read guard: the
// next item (owned), none when exhausted.
Result<std::optional<Value>, RunError> iter_advance(Vm& vm, HeapId iterator);
// How many items an iterator has left, 0 when it cannot tell.
uint64_t iterator_length_hint(Vm& vm, HeapId iterator);
// Whether an error is a catchable StopIteration, the end of an iterator
// that runs code.
bool is_stop_iteration(const RunError& e);

// TypeError "'{}' object is not iterable".
RunError not_iterable_error(std::string_view type_name);

}  // namespace jeq::interp
