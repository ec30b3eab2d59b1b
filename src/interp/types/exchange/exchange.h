// Values crossing the boundary with the host: heap values leave as
// self-contained TeskObject trees, host trees come back as new heap values.
// The walks and the core kinds are here; a kind with a folder of its own
// brings its exchange from there (the kind rows' exchange_out, the date
// family's date_from_host). The machine reaches both walks at its pauses
// through the hook `install_exchange` sets (src/interp/vm/exchange.h).
#pragma once

#include <string>

#include "base/result.h"
#include "interp/value/tesk_object.h"
#include "interp/vm/exchange.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// What has no exchange form leaves as its repr text, a cycle as a Cycle
// marker and nesting at the recursion limit as "<deeply nested>". Shared
// structure leaves once per path, so the tree counts as one result against
// exchange_bound: a tree that would pass it is the run's uncatchable
// MemoryError, and the run's clock runs (and is checked) while it is built.
Result<TeskObject, RunError> value_to_tesk(Vm& vm, const Value& v);
// The run's memory limit, or the built-in ceiling without one.
uint64_t exchange_bound(const Heap& heap);

// Consumes the tree; on failure everything made for it is released and
// the rest of the tree is dropped.
Result<Value, IntoValueError> tesk_into_value(Vm& vm, TeskObject object);

namespace types {

// Hands both walks to the machine (run by `install_kinds`).
void install_exchange();

}  // namespace types
}  // namespace jeq::interp
