// The repr of a Counter: its entries by count, largest first.
#include "interp/ops/dict_walk.h"
#include "interp/ops/seq.h"
#include "interp/types/counter/counter.h"
#include "interp/types/counter/order.h"
#include "interp/types/repr/write.h"

namespace jeq::interp::types {
namespace {

// Bytes counted per entry for the order of a Counter.
constexpr uint64_t kCounterOrderBytes = 24;

// The entries ordered from a snapshot taken before any of them is rendered.
bool write_counter_entries(ReprRun& run, HeapId id, TextSink& out) {
  // Fixes the entries and their positions: the order computed below indexes into this copy, not
  // into the Counter itself.
  auto snapshot = dict_entries_snapshot(run.heap, id);
  if (!snapshot.ok()) return fail(run, snapshot.take_error());
  // Gives the snapshot back on each return below, the failing ones included.
  struct Release {
    Heap& heap;
    EntrySnapshot& entries;
    ~Release() { release_snapshot(heap, entries); }
  } release{run.heap, *snapshot};
  const EntrySnapshot& pairs = *snapshot;
  if (!check_copy_room(run, pairs.size(), kCounterOrderBytes)) return false;
  ValueVec counts;
  if (auto room = counts.reserve(run.heap.account(), pairs.size()); !room.ok()) {
    return fail(run, room.error().into_run_error());
  }
  // The ordering consumes its counts, so they get references of their own while the snapshot keeps
  // those rendered below.
  for (const ValuePair& p : pairs) push_reserved(counts, clone_ref(p.second, run.heap));
  auto order = counter_sorted_order(run.ctx, std::move(counts));
  if (!order.ok()) return fail(run, order.take_error());
  if (!put(run, out, "{")) return false;
  for (size_t i = 0; i < order->size(); ++i) {
    const uint64_t p = (*order)[i];
    if (p >= pairs.size()) fatal("a Counter order names entries of its snapshot");
    if (i > 0) {
      // Past the deadline the marker stands in for the remaining entries, and the break still
      // leads to the closing brace. The first entry is written without this check.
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

}  // namespace

// Counts of 1 for 'a' and 3 for 'b' give Counter({'b': 3, 'a': 1}); an empty Counter shows no
// braces.
bool write_counter(ReprRun& run, HeapId id, TextSink& out) {
  if (run.heap.get(id).get<Dict>()->len() == 0) return put(run, out, "Counter()");
  if (!put(run, out, "Counter(")) return false;
  {
    // When the level is refused only the braces are replaced, which gives Counter({...}).
    const Nesting level(run);
    if (!level.entered()) {
      if (!put(run, out, "{...}")) return false;
    } else if (!write_counter_entries(run, id, out)) {
      return false;
    }
  }
  return put(run, out, ")");
}

}  // namespace jeq::interp::types
