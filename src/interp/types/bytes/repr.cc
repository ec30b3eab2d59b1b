// The repr of a bytes object: its literal.
#include "interp/types/kind_rows.h"
#include "interp/types/repr/write.h"
#include "interp/value/text_forms.h"

namespace jeq::interp::types {
namespace {

bool write_bytes_literal_row(ReprRun& run, HeapId id, TextSink& out) {
  return write_bytes_literal(run.heap.get(id).get<HeapBytes>()->bytes, out) || refused(run);
}

}  // namespace

void bytes_repr_rows(KindRows& rows) { rows.machine_of(HeapKind::Bytes).write_repr = write_bytes_literal_row; }

}  // namespace jeq::interp::types
