// The repr of a partial.
#include "interp/types/kind_rows.h"
#include "interp/types/repr/write.h"

namespace jeq::interp::types {
namespace {

// A partial of f with 1 and x=2 reads as functools.partial(, the text of f, then ", 1, x=2)". The
// first failed write ends the walk with false.
bool write_partial(ReprRun& run, HeapId id, TextSink& out) {
  const Partial& p = *run.heap.get(id).get<Partial>();
  const Nesting level(run);
  if (!level.entered()) return put(run, out, "...");
  if (!put(run, out, "functools.partial(")) return false;
  {
    const HeldValue function(run.heap, p.function);
    if (!write_value(run, function.get(), out)) return false;
  }
  // Positional and keyword arguments count together for the deadline.
  size_t index = 0;
  for (size_t i = 0; i < p.args.size(); ++i, ++index) {
    // Running out of time is no failed write: the marker and the closing parenthesis finish the
    // text, and their own outcome is returned.
    if (walk_deadline_passed(index, run.heap.tracker())) return put(run, out, kTimeoutMarker) && put(run, out, ")");
    const HeldValue arg(run.heap, p.args[i]);
    if (!put(run, out, ", ") || !write_value(run, arg.get(), out)) return false;
  }
  for (size_t i = 0; i < p.kwargs.size(); ++i, ++index) {
    // With three positional values the first keyword is checked as number 3, not 0.
    if (walk_deadline_passed(index, run.heap.tracker())) return put(run, out, kTimeoutMarker) && put(run, out, ")");
    const HeldValue key(run.heap, p.kwargs[i].first);
    const HeldValue value(run.heap, p.kwargs[i].second);
    if (!put(run, out, ", ")) return false;
    // A str name is written bare, as in a call; any other key goes through its own repr.
    if (auto text = str_text(key.get(), run.heap, run.interns)) {
      if (!put(run, out, *text)) return false;
    } else if (!write_value(run, key.get(), out)) {
      return false;
    }
    if (!put(run, out, "=") || !write_value(run, value.get(), out)) return false;
  }
  return put(run, out, ")");
}

}  // namespace

void partial_repr_rows(KindRows& rows) { rows.machine_of(HeapKind::Partial).write_repr = write_partial; }

}  // namespace jeq::interp::types
