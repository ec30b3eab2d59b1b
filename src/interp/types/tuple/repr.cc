// The reprs of tuples, named tuples and named-tuple classes.
#include "interp/ops/tuple_like.h"
#include "interp/types/kind_rows.h"
#include "interp/types/repr/write.h"

namespace jeq::interp::types {
namespace {

bool write_tuple(ReprRun& run, HeapId id, TextSink& out) {
  const Tuple& t = *run.heap.get(id).get<Tuple>();
  const Nesting level(run);
  // When the nesting guard refuses another level, the dots stand for the whole tuple, brackets
  // included.
  if (!level.entered()) return put(run, out, "...");
  // One item needs the trailing comma, as in (5,), since (5) would read as a bracketed value. An
  // empty tuple takes the general path and gives ().
  if (t.items.size() == 1) {
    const HeldValue item(run.heap, t.items[0]);
    return put(run, out, "(") && write_value(run, item.get(), out) && put(run, out, ",)");
  }
  return put(run, out, "(") && write_items_in_place(run, &t.items, out) && put(run, out, ")");
}

// No deadline check: a named tuple has as many fields as its class.
bool write_named_tuple(ReprRun& run, HeapId id, TextSink& out) {
  // Writes the type name and then name=value pairs, such as Point(x=1, y=2). The first refused
  // write or failed item ends it with false, leaving the text so far in the sink.
  const NamedTuple& t = *run.heap.get(id).get<NamedTuple>();
  const Nesting level(run);
  if (!level.entered()) return put(run, out, "...");
  if (!put(run, out, t.type_name) || !put(run, out, "(")) return false;
  for (size_t i = 0; i < t.items.size(); ++i) {
    if (i > 0 && !put(run, out, ", ")) return false;
    // A name held as an interned id or as owned text.
    if (!put(run, out, named_tuple_field(t, run.interns, i)) || !put(run, out, "=")) return false;
    // The item is held while its own repr is written, because that may run code.
    const HeldValue item(run.heap, t.items[i]);
    if (!write_value(run, item.get(), out)) return false;
  }
  return put(run, out, ")");
}

bool write_named_tuple_class(ReprRun& run, HeapId id, TextSink& out) {
  return put(run, out, "<class '") && put(run, out, run.heap.get(id).get<NamedTupleClass>()->type_name) &&
         put(run, out, "'>");
}

// Truth follows the number of items, so an instance with no fields is false.
bool named_tuple_truth(const Heap&, const HeapObject& o) { return !o.get<NamedTuple>()->items.empty(); }

}  // namespace

void tuple_repr_rows(KindRows& rows) {
  rows.machine_of(HeapKind::Tuple).write_repr = write_tuple;
  rows.machine_of(HeapKind::NamedTuple).write_repr = write_named_tuple;
  rows.machine_of(HeapKind::NamedTuple).truth = named_tuple_truth;
  rows.machine_of(HeapKind::NamedTupleClass).write_repr = write_named_tuple_class;
}

}  // namespace jeq::interp::types
