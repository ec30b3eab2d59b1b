// Slicing: the normalised positions a slice selects for one length, and the
// slices of str (by character), bytes, list, tuple, named tuple and range.
// Every walk over selected items checks the time limit before its 64th,
// 128th, ... item; range slicing walks nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "interp/vm/vm.h"

namespace jeq::interp::types {

// The positions start, start + step, ... (count of them) a slice selects.
struct SliceIndices {
  int64_t start = 0;
  int64_t stop = 0;
  int64_t step = 1;
  uint64_t count = 0;
};

// Slice::indices: ValueError "slice step cannot be zero" for a zero step.
Result<SliceIndices, RunError> slice_indices(const Slice& s, uint64_t length);

// The slices by kind; each returns a new owned value.
Result<Value, RunError> slice_str(Vm& vm, std::string_view text, bool ascii, const Slice& s);
Result<Value, RunError> slice_bytes(Vm& vm, std::string_view bytes, const Slice& s);
Result<Value, RunError> slice_list(Vm& vm, const List& list, const Slice& s);
// slice_list of the list at `list`: the kind row's slice.
Result<Value, RunError> slice_list_at(Vm& vm, HeapId list, const Slice& s);
// slice_list where the slice is a short list that fits (see
// short_list_fits): its id, the same charges made in the same order; else
// 0, nothing taken or charged, a zero step or an empty slice among them.
HeapId quick_list_slice(Heap& heap, HeapId list, const Slice& s);
// Tuples and named tuples: a plain tuple (the shared empty one when nothing is
// selected). `has_refs` is the source's flag: false when no item is a reference.
Result<Value, RunError> slice_tuple(Vm& vm, std::span<const Value> items, bool has_refs, const Slice& s);
Result<Value, RunError> slice_range(Vm& vm, const Range& r, const Slice& s);

// The number of items of a range, exact.
__int128 range_length(const Range& r);

}  // namespace jeq::interp::types
