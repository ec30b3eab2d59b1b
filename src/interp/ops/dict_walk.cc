/*
 * Steps through a dict by position, re-reading the dict on each step, or copies its entries up
 * front. Both hold a counted reference to each key and value they hand out, so the entry outlives
 * its removal from the dict.
 */
#include "interp/ops/dict_walk.h"

#include <string>

#include "base/fatal.h"
#include "interp/heap/names.h"
#include "interp/ops/big.h"

namespace jeq::interp {
namespace {

const Dict& dict_of(Heap& heap, HeapId id) {
  const Dict* d = heap.get(id).get<Dict>();
  if (d == nullptr) fatal("dict walk over an object that is not a dict");
  return *d;
}

}  // namespace

DictWalk::DictWalk(Heap& heap, HeapId dict) : heap_(heap), dict_(dict), start_len_(dict_of(heap, dict).len()) {}

// The fields are reset before the releases, so they do not name an object already given up, and
// the destructor can repeat the call.
void DictWalk::release_current() {
  const Value k = key_;
  const Value v = value_;
  key_ = Value::undefined();
  value_ = Value::undefined();
  heap_.release(k);
  heap_.release(v);
}

Result<std::optional<uint64_t>, RunError> DictWalk::advance_checked() {
  release_current();
  if (auto t = heap_.tracker().check_time_every_64(step_); !t.ok()) return err(t.error().into_run_error());
  // Looked up afresh, since code run between steps may have changed the entries.
  const Dict& d = dict_of(heap_, dict_);
  // Compares the length alone: a value replaced between steps does not end the walk, and the new
  // value is yielded.
  if (d.len() != start_len_) {
    return err(exc_error(ExcType::RuntimeError, "dictionary changed size during iteration"));
  }
  if (step_ >= d.len()) return std::optional<uint64_t>();
  const uint64_t position = step_++;
  key_ = clone_ref(d.entries[position].key, heap_);
  value_ = clone_ref(d.entries[position].value, heap_);
  return std::optional<uint64_t>(position);
}

Result<EntrySnapshot, RunError> dict_entries_snapshot(Heap& heap, HeapId dict) {
  const Dict& d = dict_of(heap, dict);
  if (auto m = heap.tracker().check_memory(sat_mul(d.len(), 32)); !m.ok()) return err(m.error().into_run_error());
  EntrySnapshot out;
  // Reserved before the first clone, so a refusal returns with no reference to give back.
  if (auto room = out.reserve(heap.account(), d.len()); !room.ok()) return err(room.error().into_run_error());
  for (const DictEntry& e : d.entries) push_reserved(out, ValuePair{clone_ref(e.key, heap), clone_ref(e.value, heap)});
  return out;
}

void release_snapshot(Heap& heap, EntrySnapshot& entries) {
  for (const auto& [k, v] : entries) {
    heap.release(k);
    heap.release(v);
  }
  entries.clear();
}

RunError compare_not_supported_error(std::string_view op, std::string_view left_type, std::string_view right_type) {
  return exc_error(ExcType::TypeError, "'" + std::string(op) + "' not supported between instances of '" +
                                           std::string(left_type) + "' and '" + std::string(right_type) + "'");
}

}  // namespace jeq::interp
