// The iteration protocol: which values iterate, the iterator object of an
// iterable (an instance through its __iter__, every other kind through the
// kind table), one step of an iterator, and
// the drains that turn an iterator into a vector under the run's memory and
// time limits. Exhaustion is an empty optional, never an exception: a
// StopIteration raised by user code inside a step becomes it.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// Whether get_iter accepts the value (an instance when its class binds
// __iter__ to something other than None).
bool has_iter_protocol(Vm& vm, const Value& v);
// Whether the value is an instance whose class namespace holds __iter__ at
// all, None included: it selects the "not iterable" wording of unpacking
// and of star entries.
bool instance_has_iter(Vm& vm, const Value& v);
// A new reference to an iterator over the (borrowed) value, or the
// TypeError "'{}' object is not iterable".
Result<Value, RunError> get_iter(Vm& vm, const Value& iterable);
// One step of a heap object, read under the caller's open read guard: the
// next item (owned), none when exhausted.
Result<std::optional<Value>, RunError> iter_advance(Vm& vm, HeapId iterator);
// How many items an iterator has left, 0 when it cannot tell.
uint64_t iterator_length_hint(Vm& vm, HeapId iterator);
// Whether an error is a catchable StopIteration, the end of an iterator
// that runs code.
bool is_stop_iteration(const RunError& e);

// An iterator read through one guard on its slot, with a step counter that
// checks the time limit before the 64th, 128th, ... step. The iterator is
// borrowed and must outlive the reader.
class IterReader {
 public:
  IterReader(Vm& vm, const Value& iterator);
  IterReader(const IterReader&) = delete;
  IterReader& operator=(const IterReader&) = delete;

  // iterator_next: the next item (owned), none when exhausted.
  Result<std::optional<Value>, RunError> next();
  uint64_t length_hint() const;

 private:
  Vm& vm_;
  Value iterator_;
  HeapPtr guard_;
  uint64_t steps_ = 0;
};

// The checked walk over any iterator that drains take: each step is one
// iterator_next of a reader kept for the whole walk, and from the 6,251st
// item on, 16 bytes per item taken are checked against the memory limit.
class IterWalk {
 public:
  IterWalk(Vm& vm, const Value& iterator) : vm_(vm), reader_(vm, iterator) {}
  // The next item (owned), none at the end.
  Result<std::optional<Value>, RunError> next();
  uint64_t length_hint() const { return reader_.length_hint(); }

 private:
  Vm& vm_;
  IterReader reader_;
  uint64_t taken_ = 0;
};

// Drains an iterator (consumed) into its items; on error every item taken
// is released. Memory checks count 16 bytes per item: the length hint
// first, then the items taken from the 6,251st on.
Result<ValueVec, RunError> iterator_collect(Vm& vm, Value iterator);
// get_iter of an iterable (consumed), then iterator_collect.
Result<ValueVec, RunError> collect_iterable(Vm& vm, Value iterable);
// At most `limit` items of an iterable (borrowed), for unpacking into a
// fixed number of targets.
Result<ValueVec, RunError> collect_at_most(Vm& vm, const Value& iterable, size_t limit);

// TypeError "'{}' object is not iterable".
RunError not_iterable_error(std::string_view type_name);
// TypeError "{}() argument after ** must be a mapping, not {}".
RunError dict_merge_not_mapping_error(std::string_view function, std::string_view type_name);

}  // namespace jeq::interp
