// The repr of the iterators of the built-in iterables.
#include "interp/types/iterators/iterators.h"

namespace jeq::interp::types {

bool write_iterator(ReprRun& run, HeapId id, TextSink& out) {
  return write_default_form(run, type_static_name(run.heap.get(id).type_of()), id, out);
}

}  // namespace jeq::interp::types
