// The reprs of sets and frozensets.
#include "interp/ops/seq.h"
#include "interp/types/kind_rows.h"
#include "interp/types/repr/write.h"

namespace jeq::interp::types {
namespace {

// Bytes counted per element of a set's copy.
constexpr uint64_t kSetCopyBytes = 16;

bool write_set_storage(ReprRun& run, const SetStorage& s, std::string_view type_name, TextSink& out) {
  // An empty set is written as a call, "set()" or "frozenset()", because "{}" is the repr of an
  // empty dict.
  if (s.len() == 0) return put(run, out, type_name) && put(run, out, "()");
  const Nesting level(run);
  if (!level.entered()) return put(run, out, "{...}");
  // Only a frozenset is wrapped in its name: "{1, 2}" against "frozenset({1, 2})".
  const bool named = type_name != "set";
  if (named && !(put(run, out, type_name) && put(run, out, "("))) return false;
  // Checked before anything is reserved: 1000 elements count as 16000 bytes.
  if (!check_copy_room(run, s.len(), kSetCopyBytes)) return false;
  // Writing an element can run its own __repr__, which may change the set. The elements are
  // therefore written from referenced copies, and the storage is not touched once the copy is
  // done.
  ValueVec copies;
  if (auto room = copies.reserve(run.heap.account(), s.len()); !room.ok()) {
    return fail(run, room.error().into_run_error());
  }
  // No user code runs while the copy is made.
  const RunVec<SetEntry>& entries = s.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (auto t = run.heap.tracker().check_time_every_64(i); !t.ok()) {
      // Only the references pushed so far are in the vector, so stopping partway releases exactly
      // those.
      release_all(run.heap, copies);
      return fail(run, t.error().into_run_error());
    }
    push_reserved(copies, clone_ref(entries[i].value, run.heap));
  }
  // The outcome is kept instead of returned, so that the copies are released after a failed write
  // too.
  const bool ok = put(run, out, "{") && write_value_run(run, copies.data(), copies.size(), out) && put(run, out, "}") &&
                  (!named || put(run, out, ")"));
  release_all(run.heap, copies);
  return ok;
}

bool write_set(ReprRun& run, HeapId id, TextSink& out) {
  return write_set_storage(run, run.heap.get(id).get<Set>()->storage, "set", out);
}

bool write_frozen_set(ReprRun& run, HeapId id, TextSink& out) {
  return write_set_storage(run, run.heap.get(id).get<FrozenSet>()->storage, "frozenset", out);
}

bool frozen_set_truth(const Heap&, const HeapObject& o) { return o.get<FrozenSet>()->storage.len() != 0; }

}  // namespace

void set_repr_rows(KindRows& rows) {
  rows.machine_of(HeapKind::Set).write_repr = write_set;
  rows.machine_of(HeapKind::FrozenSet).write_repr = write_frozen_set;
  rows.machine_of(HeapKind::FrozenSet).truth = frozen_set_truth;
}

}  // namespace jeq::interp::types
