// Reprs of dicts (with the defaultdict and Counter forms), the three dict
// views, sets and frozensets.
#include "interp/ops/counter_order.h"
#include "interp/ops/dict_walk.h"
#include "interp/ops/seq.h"
#include "interp/vm/text_write.h"

namespace jeq::interp {
namespace {

// Bytes counted per entry for the order of a Counter, and per element of a
// set's copy.
constexpr uint64_t kCounterOrderBytes = 24;
constexpr uint64_t kSetCopyBytes = 16;

// A wrong kind here is a broken invariant and not a program error, so it is fatal. The reference
// points into the heap object, so callers fetch it afresh by id where they need it.
const Dict& dict_at(ReprRun& run, HeapId id) {
  const Dict* d = run.heap.get(id).get<Dict>();
  if (d == nullptr) fatal("a dict view always refers to a dict");
  return *d;
}

bool check_request(ReprRun& run, uint64_t entries, uint64_t bytes_each) {
  uint64_t bytes = 0;
  // A product too large for 64 bits becomes the largest request, so the tracker does not see a
  // small wrapped number. In the ordinary case 10 entries at 24 bytes ask for 240.
  if (__builtin_mul_overflow(entries, bytes_each, &bytes)) bytes = UINT64_MAX;
  auto m = run.heap.tracker().check_memory(bytes);
  return m.ok() || fail(run, m.error().into_run_error());
}

// The braces of a dict, walked in place: the entry count is read again
// before each entry, since a key's or value's repr may change the dict.
bool write_entries(ReprRun& run, HeapId id, TextSink& out) {
  const Dict& d = dict_at(run, id);
  // The empty dict is answered before a level is taken, so it shows "{}" even at the depth limit.
  if (d.len() == 0) return put(run, out, "{}");
  const Nesting level(run);
  if (!level.entered()) return put(run, out, "{...}");
  if (!put(run, out, "{")) return false;
  for (size_t k = 0; k < d.len(); ++k) {
    // Key and value are both held before either is rendered: the key's repr may remove the entry,
    // and the value is still needed after it.
    const HeldValue key(run.heap, d.entries[k].key);
    const HeldValue value(run.heap, d.entries[k].value);
    if (k > 0) {
      // The first entry is written without a deadline check. Later the marker follows the last
      // entry with no comma, and the break still leads to the closing brace.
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

// The entries of a Counter by count, largest first, from a snapshot taken
// before any of them is rendered.
bool write_counter_entries(ReprRun& run, HeapId id, TextSink& out) {
  auto snapshot = dict_entries_snapshot(run.heap, id);
  if (!snapshot.ok()) return fail(run, snapshot.take_error());
  // The snapshot holds references that must be given back on each way out below, early failures
  // included, so a destructor does it.
  struct Release {
    Heap& heap;
    EntrySnapshot& entries;
    ~Release() { release_snapshot(heap, entries); }
  } release{run.heap, *snapshot};
  const EntrySnapshot& pairs = *snapshot;
  // The tracker is asked before any memory for the ordering is reserved.
  if (!check_request(run, pairs.size(), kCounterOrderBytes)) return false;
  ValueVec counts;
  if (auto room = counts.reserve(run.heap.account(), pairs.size()); !room.ok()) {
    return fail(run, room.error().into_run_error());
  }
  // The sort takes the counts over, so it gets references of its own; the snapshot keeps those it
  // needs for rendering. The pushes rely on the room reserved above.
  for (const ValuePair& p : pairs) push_reserved(counts, clone_ref(p.second, run.heap));
  auto order = counter_sorted_order(run.ctx, std::move(counts));
  if (!order.ok()) return fail(run, order.take_error());
  if (!put(run, out, "{")) return false;
  for (size_t i = 0; i < order->size(); ++i) {
    // The order holds positions in the snapshot, not counts: for entries a: 1 and b: 3 it is 1, 0,
    // and b is written first.
    const uint64_t p = (*order)[i];
    if (p >= pairs.size()) fatal("a Counter order names entries of its snapshot");
    if (i > 0) {
      if (walk_deadline_passed(i, run.heap.tracker())) {
        if (!put(run, out, kTimeoutMarker)) return false;
        break;
      }
      if (!put(run, out, ", ")) return false;
    }
    if (!write_value(run, pairs[p].first, out) || !put(run, out, ": ") || !write_value(run, pairs[p].second, out)) {
      return false;
    }
  }
  return put(run, out, "}");
}

bool write_counter(ReprRun& run, HeapId id, TextSink& out) {
  if (dict_at(run, id).len() == 0) return put(run, out, "Counter()");
  if (!put(run, out, "Counter(")) return false;
  {
    // The level covers the braces and not the name, so at the depth limit the text is
    // "Counter({...})".
    const Nesting level(run);
    if (!level.entered()) {
      if (!put(run, out, "{...}")) return false;
    } else if (!write_counter_entries(run, id, out)) {
      return false;
    }
  }
  return put(run, out, ")");
}

// The factory is rendered at the caller's depth; the braces take their own
// level.
bool write_default_dict(ReprRun& run, HeapId id, TextSink& out) {
  if (!put(run, out, "defaultdict(")) return false;
  // The kind is not tested for null: write_dict sends only dicts that have one here.
  const std::optional<Value>& factory = dict_at(run, id).kind->default_factory;
  if (factory) {
    // The factory is held because its repr may change the dict that refers to it.
    const HeldValue held(run.heap, *factory);
    if (!write_value(run, held.get(), out)) return false;
  } else if (!put(run, out, "None")) {
    return false;
  }
  // The entries are looked up by id after the factory has been rendered, so a change made by its
  // repr is seen.
  return put(run, out, ", ") && write_entries(run, id, out) && put(run, out, ")");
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
  if (!level.entered()) {
    const ResourceTracker& t = run.heap.tracker();
    // Unlike a dict, a view at the depth limit fails with a recursion error, reported at one level
    // past the current depth.
    return fail(run, ResourceError::recursion(t.effective_recursion_limit(), run.ctx.depth() + 1).into_run_error());
  }
  DictWalk walk(run.heap, dict);
  for (bool first = true;; first = false) {
    // Three results: an error ends the repr, an empty position is the end of the walk, and
    // otherwise key() and value() give the entry to write.
    auto position = walk.advance_checked();
    if (!position.ok()) return fail(run, position.take_error());
    if (!position->has_value()) return true;
    if (!first && !put(run, out, ", ")) return false;
    bool ok = true;
    switch (kind) {
      case HeapKind::DictKeys: ok = write_value(run, walk.key(), out); break;
      case HeapKind::DictItems:
        // An item is written as a pair directly, with no tuple made on the heap.
        ok = put(run, out, "(") && write_value(run, walk.key(), out) && put(run, out, ", ") &&
             write_value(run, walk.value(), out) && put(run, out, ")");
        break;
      default: ok = write_value(run, walk.value(), out); break;
    }
    if (!ok) return false;
  }
}

}  // namespace

bool write_dict(ReprRun& run, HeapId id, TextSink& out) {
  const DictKind* kind = dict_at(run, id).kind.get();
  if (kind == nullptr) return write_entries(run, id, out);
  // Any tag other than Counter is rendered as a defaultdict, so a new tag needs its own branch
  // before the last line.
  if (kind->tag == DictKind::Tag::Counter) return write_counter(run, id, out);
  return write_default_dict(run, id, out);
}

bool write_dict_view(ReprRun& run, HeapKind kind, HeapId dict, TextSink& out) {
  if (!put(run, out, view_opening(kind))) return false;
  // The result is carried out of the block so that the reader is closed before the closing
  // brackets are written.
  bool ok = false;
  {
    // The dict stays readable, and its slot alive, for the whole walk.
    const HeapPtr hold = run.heap.read_ptr(dict);
    if (hold.kind() != HeapKind::Dict) fatal("a dict view always refers to a dict");
    ok = write_view_entries(run, kind, dict, out);
  }
  return ok && put(run, out, "])");
}

bool write_set(ReprRun& run, const SetStorage& s, std::string_view type_name, TextSink& out) {
  // Braces alone would read as a dict, so an empty set shows its type name: "set()" or, for a
  // frozenset, "frozenset()".
  if (s.len() == 0) return put(run, out, type_name) && put(run, out, "()");
  const Nesting level(run);
  // This comes before the name is written, so at the depth limit a frozenset too shows only
  // "{...}".
  if (!level.entered()) return put(run, out, "{...}");
  // A set shows bare braces, while any other type name wraps them, as in "frozenset({1})"; the
  // closing bracket below depends on the same flag.
  const bool named = type_name != "set";
  if (named && !(put(run, out, type_name) && put(run, out, "("))) return false;
  if (!check_request(run, s.len(), kSetCopyBytes)) return false;
  ValueVec copies;
  if (auto room = copies.reserve(run.heap.account(), s.len()); !room.ok()) {
    return fail(run, room.error().into_run_error());
  }
  // No user code runs while the copy is made.
  for (size_t i = 0; i < s.entries.size(); ++i) {
    if (auto t = run.heap.tracker().check_time_every_64(i); !t.ok()) {
      // Copies made before the time ran out hold references, so this early exit must release them
      // as the normal end does.
      release_all(run.heap, copies);
      return fail(run, t.error().into_run_error());
    }
    push_reserved(copies, clone_ref(s.entries[i].value, run.heap));
  }
  // The outcome is kept and not returned at once, so that the copies are released whether or not
  // the rendering failed.
  const bool ok = put(run, out, "{") && write_value_run(run, copies.data(), copies.size(), out) && put(run, out, "}") &&
                  (!named || put(run, out, ")"));
  release_all(run.heap, copies);
  return ok;
}

}  // namespace jeq::interp
