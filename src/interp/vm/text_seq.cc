// Reprs of lists, tuples, named tuples and their classes, ranges
// and slices.
#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/ops/tuple_like.h"
#include "interp/vm/text_write.h"

namespace jeq::interp {

bool write_value_run(ReprRun& run, const Value* values, size_t n, TextSink& out) {
  for (size_t k = 0; k < n; ++k) {
    if (k > 0) {
      if (walk_deadline_passed(k, run.heap.tracker())) return put(run, out, kTimeoutMarker);
      if (!put(run, out, ", ")) return false;
    }
    if (!write_value(run, values[k], out)) return false;
  }
  return true;
}

namespace {

// The items of a list or tuple, walked in place: the length is read again
// before each item, since an item's repr may change the container.
bool write_items(ReprRun& run, const RunVec<Value>& items, TextSink& out) {
  for (size_t k = 0; k < items.size(); ++k) {
    if (k > 0) {
      if (walk_deadline_passed(k, run.heap.tracker())) return put(run, out, kTimeoutMarker);
      if (!put(run, out, ", ")) return false;
    }
    const HeldValue item(run.heap, items[k]);
    if (!write_value(run, item.get(), out)) return false;
  }
  return true;
}

// A name held as an interned id or as owned text.
std::string_view field_name_text(const ReprRun& run, const NamedTuple& t, size_t i) {
  return named_tuple_field(t, run.interns, i);
}

bool put_optional(ReprRun& run, TextSink& out, const std::optional<int64_t>& n) {
  return n ? put_i64(run, out, *n) : put(run, out, "None");
}

}  // namespace

bool write_list(ReprRun& run, const List& l, TextSink& out) {
  const Nesting level(run);
  if (!level.entered()) return put(run, out, "...");
  return put(run, out, "[") && write_items(run, l.items, out) && put(run, out, "]");
}

bool write_tuple(ReprRun& run, const Tuple& t, TextSink& out) {
  const Nesting level(run);
  if (!level.entered()) return put(run, out, "...");
  if (t.items.size() == 1) {
    const HeldValue item(run.heap, t.items[0]);
    return put(run, out, "(") && write_value(run, item.get(), out) && put(run, out, ",)");
  }
  return put(run, out, "(") && write_items(run, t.items, out) && put(run, out, ")");
}

// No deadline check: a named tuple has as many fields as its class.
bool write_named_tuple(ReprRun& run, const NamedTuple& t, TextSink& out) {
  const Nesting level(run);
  if (!level.entered()) return put(run, out, "...");
  if (!put(run, out, t.type_name) || !put(run, out, "(")) return false;
  for (size_t i = 0; i < t.items.size(); ++i) {
    if (i > 0 && !put(run, out, ", ")) return false;
    if (!put(run, out, field_name_text(run, t, i)) || !put(run, out, "=")) return false;
    const HeldValue item(run.heap, t.items[i]);
    if (!write_value(run, item.get(), out)) return false;
  }
  return put(run, out, ")");
}

bool write_named_tuple_class(ReprRun& run, const NamedTupleClass& c, TextSink& out) {
  return put(run, out, "<class '") && put(run, out, c.type_name) && put(run, out, "'>");
}

bool write_range(ReprRun& run, const Range& r, TextSink& out) {
  if (!put(run, out, "range(") || !put_i64(run, out, r.start) || !put(run, out, ", ") || !put_i64(run, out, r.stop)) {
    return false;
  }
  if (r.step != 1 && !(put(run, out, ", ") && put_i64(run, out, r.step))) return false;
  return put(run, out, ")");
}

bool write_slice(ReprRun& run, const Slice& s, TextSink& out) {
  return put(run, out, "slice(") && put_optional(run, out, s.start) && put(run, out, ", ") &&
         put_optional(run, out, s.stop) && put(run, out, ", ") && put_optional(run, out, s.step) &&
         put(run, out, ")");
}

}  // namespace jeq::interp
