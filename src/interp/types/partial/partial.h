// functools.partial: its stored parts (parts.h), the call that adds the
// caller's arguments to them, and its rows of the kind table, which
// `partial_rows` fills.
#pragma once

#include "interp/types/kind_rows.h"

namespace jeq::interp::types {

// Fills the partial's rows.
void partial_rows(KindRows& rows);

}  // namespace jeq::interp::types
