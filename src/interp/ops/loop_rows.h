// The rows of zip and enumerate over lists and tuples as a loop walks them.
// Those calls build their whole list of tuples at once; where that list
// goes straight to a loop's iterator, nothing but the loop can ever see it,
// so the loop is given instead the items its rows would hold, taken at the
// call: the rows the loop meets are those of the list, and a sequence
// changed during the loop changes them no more than it changes the list.
// Each row's items are moved out as the row is yielded (into the loop's
// targets, or into a new tuple), so that no row waits in a tuple of its own
// and the end of the loop frees only what it never reached.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "base/result.h"
#include "interp/heap/heap.h"

namespace jeq::interp {

// The items of a list or of a plain tuple; none for every other value.
std::optional<std::span<const Value>> listed_items(Heap& heap, const Value& v);

// The rows of zip over the `n` values at `args` (borrowed), none unless
// every one is a list or a tuple (few enough for a row to be a tuple
// placed at once); enumerate's rows of
// `iterable` from `start` (an int or a bool; none for no start), none
// unless it is a list or a tuple and every count stays in the 64-bit
// range. Where none is answered the
// call's own steps decide, and their errors stay theirs. A refused charge
// or the time limit reached while the items are taken is the error.
std::optional<Result<Value, RunError>> zip_rows(Heap& heap, const Value* args, size_t n);
std::optional<Result<Value, RunError>> enumerate_rows(Heap& heap, const Value& iterable, const Value* start);

// Whether a row is left, and how many values it has.
[[gnu::always_inline]] inline bool rows_left(const ItertoolsIterator& it) { return it.next < it.values.size(); }
[[gnu::always_inline]] inline size_t row_values(const ItertoolsIterator& it) { return it.step + (it.counted ? 1 : 0); }

// The next row of two values (rows_left, row_values 2), moved out of its
// places: the references become the caller's.
[[gnu::always_inline]] inline void take_pair(ItertoolsIterator& it, Value& first, Value& second) {
  Value* at = it.values.data() + it.next;
  if (it.counted) {
    first = Value::integer(it.count++);
    second = at[0];
    at[0] = Value::undefined();
    it.next += 1;
    return;
  }
  first = at[0];
  second = at[1];
  at[0] = Value::undefined();
  at[1] = Value::undefined();
  it.next += 2;
}

// The next row (rows_left) as a new tuple of its values, moved out of
// their places; a refused tuple releases them.
Result<Value, RunError> take_row(Heap& heap, ItertoolsIterator& it);

}  // namespace jeq::interp
