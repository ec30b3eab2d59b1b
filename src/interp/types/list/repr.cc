// The repr of a list.
#include "interp/types/kind_rows.h"
#include "interp/types/repr/write.h"

namespace jeq::interp::types {
namespace {

bool write_list(ReprRun& run, HeapId id, TextSink& out) {
  const List& l = *run.heap.get(id).get<List>();
  // The level lasts until the function returns, so it covers the items as well. If it can't be
  // entered, the whole list becomes "..." without brackets.
  const Nesting level(run);
  if (!level.entered()) return put(run, out, "...");
  return put(run, out, "[") && write_items_in_place(run, &l.items, out) && put(run, out, "]");
}

}  // namespace

void list_repr_rows(KindRows& rows) { rows.machine_of(HeapKind::List).write_repr = write_list; }

}  // namespace jeq::interp::types
