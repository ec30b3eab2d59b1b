// Counter, the dict flavour that counts: its row of the dict flavours'
// table (its operators and inclusion order, in operators.h and order.h),
// and its repr, which the dict's writer hands it.
#pragma once

#include "interp/types/kind_rows.h"
#include "interp/types/repr/write.h"

namespace jeq::interp::types {

// Fills the Counter's row of the dict flavours.
void counter_rows(KindRows& rows);

// "Counter({...})" with the entries by count, largest first, under the
// renderer's guard.
bool write_counter(ReprRun& run, HeapId id, TextSink& out);

}  // namespace jeq::interp::types
