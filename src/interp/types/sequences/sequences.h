// Reading the sequences by position and by slice: str (by character), bytes,
// list, tuple, named tuple and range. The algorithms of slicing are in
// slice.h; the machine reaches the reads through the `get_item` rows of the
// kind table (and `get_item_interned` for interned str and bytes), which
// `sequence_rows` fills, after its own inline read of a list by an int.
#pragma once

#include "interp/types/kind_rows.h"

namespace jeq::interp::types {

// Fills the item rows of the sequence kinds.
void sequence_rows(KindRows& rows);

}  // namespace jeq::interp::types
