// The repr of a str: its literal.
#include "interp/types/kind_rows.h"
#include "interp/types/repr/write.h"

namespace jeq::interp::types {
namespace {

bool write_str_literal_row(ReprRun& run, HeapId id, TextSink& out) {
  return put_literal(run, out, run.heap.get(id).get<HeapStr>()->text);
}

}  // namespace

void str_repr_rows(KindRows& rows) { rows.machine_of(HeapKind::Str).write_repr = write_str_literal_row; }

}  // namespace jeq::interp::types
