// The plain number types with which values name heap slots and the
// program's interned data.
#pragma once

#include <cstdint>

namespace jeq::interp {

using HeapId = uint64_t;      // a slot of the run's heap
using StringId = uint32_t;    // an interned string: 0-127, 1000-1497, 10000 and above
using BytesId = uint32_t;     // index of a bytes literal of the program
using LongIntId = uint32_t;   // index of a big-integer literal of the program
using FunctionId = uint32_t;  // index into the program's function table

}  // namespace jeq::interp
