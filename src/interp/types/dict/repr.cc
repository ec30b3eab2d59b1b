// The reprs of dicts (with the defaultdict form; a Counter's is its own)
// and of the three dict views.
#include "interp/ops/dict_walk.h"
#include "interp/types/counter/counter.h"
#include "interp/types/kind_rows.h"
#include "interp/types/repr/write.h"

namespace jeq::interp::types {
namespace {

// Writes the repr text of dicts and dict views piece by piece into a sink, with false meaning that
// the run failed and writing must stop. The row functions at the end make these writers reachable
// by heap kind. A dict goes through write_dict, which picks the plain, Counter or defaultdict
// form; a view resolves to its dict's id and shares one writer for its three kinds. Dicts are
// walked by index and views through a DictWalk, because a nested repr may change the dict in the
// middle of the walk.
const Dict& repr_dict_at(ReprRun& run, HeapId id) {
  const Dict* d = run.heap.get(id).get<Dict>();
  if (d == nullptr) fatal("a dict view always refers to a dict");
  return *d;
}

// The braces of a dict, walked in place: the entry count is read again
// before each entry, since a key's or value's repr may change the dict.
bool write_entries(ReprRun& run, HeapId id, TextSink& out) {
  const Dict& d = repr_dict_at(run, id);
  if (d.len() == 0) return put(run, out, "{}");
  // Taken only after the empty check, so an empty dict gives "{}" even where no further level can
  // be entered.
  const Nesting level(run);
  if (!level.entered()) return put(run, out, "{...}");
  if (!put(run, out, "{")) return false;
  for (size_t k = 0; k < d.len(); ++k) {
    // Key and value are both held before either is written: the key's repr may remove this entry,
    // and the value must still be there afterwards.
    const HeldValue key(run.heap, d.entries[k].key);
    const HeldValue value(run.heap, d.entries[k].value);
    if (k > 0) {
      // The marker takes the place of the remaining entries and the brace still closes, so a
      // deadline found at k = 2 leaves two entries, the marker and "}", with no comma before the
      // marker.
      if (walk_deadline_passed(k, run.heap.tracker())) {
        if (!put(run, out, kTimeoutMarker)) return false;
        break;
      }
      if (!put(run, out, ", ")) return false;
    }
    if (!write_value(run, key.get(), out) || !put(run, out, ": ") || !write_value(run, value.get(), out)) {
      return false;
    }
  }
  return put(run, out, "}");
}

// The factory is rendered at the caller's depth; the braces take their own
// level.
bool write_default_dict(ReprRun& run, HeapId id, TextSink& out) {
  if (!put(run, out, "defaultdict(")) return false;
  // Relies on write_dict having ruled out a null kind.
  const std::optional<Value>& factory = repr_dict_at(run, id).kind->default_factory;
  if (factory) {
    const HeldValue held(run.heap, *factory);
    if (!write_value(run, held.get(), out)) return false;
  } else if (!put(run, out, "None")) {
    return false;
  }
  return put(run, out, ", ") && write_entries(run, id, out) && put(run, out, ")");
}

bool write_dict(ReprRun& run, HeapId id, TextSink& out) {
  const DictKind* kind = repr_dict_at(run, id).kind.get();
  // Only a Counter is told apart by tag; every other non-null kind takes the defaultdict form.
  if (kind == nullptr) return write_entries(run, id, out);
  if (kind->tag == DictKind::Tag::Counter) return write_counter(run, id, out);
  return write_default_dict(run, id, out);
}

std::string_view view_opening(HeapKind kind) {
  switch (kind) {
    case HeapKind::DictKeys: return "dict_keys([";
    case HeapKind::DictItems: return "dict_items([";
    default: return "dict_values([";
  }
}

bool write_view_entries(ReprRun& run, HeapKind kind, HeapId dict, TextSink& out) {
  const Nesting level(run);
  // Unlike a dict's braces, which fall back to "{...}", a view that cannot enter its level fails
  // the run with a recursion error.
  if (!level.entered()) {
    const ResourceTracker& t = run.heap.tracker();
    return fail(run, ResourceError::recursion(t.effective_recursion_limit(), run.ctx.depth() + 1).into_run_error());
  }
  DictWalk walk(run.heap, dict);
  for (bool first = true;; first = false) {
    auto position = walk.advance_checked();
    if (!position.ok()) return fail(run, position.take_error());
    if (!position->has_value()) return true;
    if (!first && !put(run, out, ", ")) return false;
    bool ok = true;
    switch (kind) {
      case HeapKind::DictKeys: ok = write_value(run, walk.key(), out); break;
      case HeapKind::DictItems:
        ok = put(run, out, "(") && write_value(run, walk.key(), out) && put(run, out, ", ") &&
             write_value(run, walk.value(), out) && put(run, out, ")");
        break;
      default: ok = write_value(run, walk.value(), out); break;
    }
    if (!ok) return false;
  }
}

bool write_dict_view(ReprRun& run, HeapKind kind, HeapId dict, TextSink& out) {
  if (!put(run, out, view_opening(kind))) return false;
  // Declared outside the block so that the hold ends before the closing bracket is written.
  bool ok = false;
  {
    // The dict stays readable, and its slot alive, for the whole walk.
    const HeapPtr hold = run.heap.read_ptr(dict);
    if (hold.kind() != HeapKind::Dict) fatal("a dict view always refers to a dict");
    ok = write_view_entries(run, kind, dict, out);
  }
  return ok && put(run, out, "])");
}

bool write_dict_keys(ReprRun& run, HeapId id, TextSink& out) {
  return write_dict_view(run, HeapKind::DictKeys, run.heap.get(id).get<DictKeys>()->dict, out);
}
bool write_dict_items(ReprRun& run, HeapId id, TextSink& out) {
  return write_dict_view(run, HeapKind::DictItems, run.heap.get(id).get<DictItems>()->dict, out);
}
bool write_dict_values(ReprRun& run, HeapId id, TextSink& out) {
  return write_dict_view(run, HeapKind::DictValues, run.heap.get(id).get<DictValues>()->dict, out);
}

}  // namespace

// Counter and defaultdict need no row here, since both are HeapKind::Dict and part ways in
// write_dict.
void dict_repr_rows(KindRows& rows) {
  rows.machine_of(HeapKind::Dict).write_repr = write_dict;
  rows.machine_of(HeapKind::DictKeys).write_repr = write_dict_keys;
  rows.machine_of(HeapKind::DictItems).write_repr = write_dict_items;
  rows.machine_of(HeapKind::DictValues).write_repr = write_dict_values;
}

}  // namespace jeq::interp::types
