// Counter, the dict flavour that counts: its repr, which the dict's writer
// hands it.
#pragma once

#include "interp/vm/text_write.h"

namespace jeq::interp::types {

// "Counter({...})" with the entries by count, largest first, under the
// renderer's guard.
bool write_counter(ReprRun& run, HeapId id, TextSink& out);

}  // namespace jeq::interp::types
