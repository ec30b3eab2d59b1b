// The iterators of the itertools module (count, repeat, chain, islice, ...):
// one heap kind whose payload says which. Their step, repr and length hint
// live in this folder and the machine reaches them through the kind's rows
// of the kind tables, which `itertools_rows` fills; the module's functions
// build them.
#pragma once

#include <optional>

#include "base/result.h"
#include "interp/types/kind_rows.h"

namespace jeq::interp::types {

// Fills the rows of the itertools iterators.
void itertools_rows(KindRows& rows);

// One step of an itertools iterator, which may run user code to completion
// and advance inner iterators: the next item (owned), none when exhausted.
Result<std::optional<Value>, RunError> itertools_advance(Vm& vm, HeapId iterator);

}  // namespace jeq::interp::types
