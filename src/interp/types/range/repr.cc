// The repr and the truth of a range.
#include "interp/types/kind_rows.h"
#include "interp/types/repr/write.h"

namespace jeq::interp::types {
namespace {

bool write_range(ReprRun& run, HeapId id, TextSink& out) {
  const Range& r = *run.heap.get(id).get<Range>();
  if (!put(run, out, "range(") || !put_i64(run, out, r.start) || !put(run, out, ", ") || !put_i64(run, out, r.stop)) {
    return false;
  }
  // A step of 1 is left out: range(0, 5) against range(0, 5, 2). The first write that fails ends
  // the repr with false.
  if (r.step != 1 && !(put(run, out, ", ") && put_i64(run, out, r.step))) return false;
  return put(run, out, ")");
}

bool range_truth(const Heap&, const HeapObject& o) {
  const Range& r = *o.get<Range>();
  // True when the range has an element: range(5, 0, -1) is true because 5 > 0, and range(0, 0) is
  // false.
  return r.step > 0 ? r.start < r.stop : r.start > r.stop;
}

}  // namespace

void range_repr_rows(KindRows& rows) {
  rows.machine_of(HeapKind::Range).write_repr = write_range;
  rows.machine_of(HeapKind::Range).truth = range_truth;
}

}  // namespace jeq::interp::types
