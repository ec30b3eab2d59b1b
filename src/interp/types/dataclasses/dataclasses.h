// What the dataclass kinds share with the instances of dataclasses.
#pragma once

#include "interp/types/repr/write.h"

namespace jeq::interp::types {

// The repr of an instance of a dataclass: the class name and every field of
// the class's __dataclass_fields__ (`fields_dict`), whatever their repr flag.
bool write_dataclass_instance(ReprRun& run, HeapId id, HeapId fields_dict, TextSink& out);

}  // namespace jeq::interp::types
