// The repr of a slice.
#include "interp/types/kind_rows.h"
#include "interp/types/repr/write.h"

namespace jeq::interp::types {
namespace {

// An absent bound is written as None, so it stays distinct from a bound of 0.
bool put_slice_bound(ReprRun& run, TextSink& out, const std::optional<int64_t>& n) {
  return n ? put_i64(run, out, *n) : put(run, out, "None");
}

// All three parts are written even when absent: a slice with only a stop of 5 gives "slice(None,
// 5, None)". The chain ends at the first write that fails.
bool write_slice(ReprRun& run, HeapId id, TextSink& out) {
  const Slice& s = *run.heap.get(id).get<Slice>();
  return put(run, out, "slice(") && put_slice_bound(run, out, s.start) && put(run, out, ", ") &&
         put_slice_bound(run, out, s.stop) && put(run, out, ", ") && put_slice_bound(run, out, s.step) &&
         put(run, out, ")");
}

}  // namespace

void slice_repr_rows(KindRows& rows) { rows.machine_of(HeapKind::Slice).write_repr = write_slice; }

}  // namespace jeq::interp::types
