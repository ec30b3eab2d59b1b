// Walks over dict entries while interpreted code may run between steps, the
// copy of a dict's entries, and the TypeError of an ordering that does not
// exist between two types.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "interp/heap/heap.h"
#include "interp/value/run_error.h"

namespace jeq::interp {

// A walk over the entries of one dict. The caller keeps the dict alive;
// the walk holds its own references to the entry last yielded, fails when
// the dict changes size and checks the time limit every 64 steps.
class DictWalk {
 public:
  DictWalk(Heap& heap, HeapId dict);
  ~DictWalk() { release_current(); }
  DictWalk(const DictWalk&) = delete;
  DictWalk& operator=(const DictWalk&) = delete;

  // The next entry's position, none at the end, or an error. The entry's
  // key and value stay readable through key() and value() until the next step.
  Result<std::optional<uint64_t>, RunError> advance_checked();
  const Value& key() const { return key_; }
  const Value& value() const { return value_; }

 private:
  void release_current();

  Heap& heap_;
  HeapId dict_;
  uint64_t step_ = 0;
  uint64_t start_len_;
  Value key_;
  Value value_;
};

// Key and value pairs, each with its own reference, in entry order.
using EntrySnapshot = RunVec<ValuePair>;

// Copies every entry of a dict after checking 32 bytes per entry against
// the run's memory maximum.
Result<EntrySnapshot, RunError> dict_entries_snapshot(Heap& heap, HeapId dict);
void release_snapshot(Heap& heap, EntrySnapshot& entries);

// TypeError "'{op}' not supported between instances of '{left}' and '{right}'".
RunError compare_not_supported_error(std::string_view op, std::string_view left_type, std::string_view right_type);

}  // namespace jeq::interp
