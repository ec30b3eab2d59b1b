// The ring of a deque: pushes at either end with the maxlen trim, removal
// and insertion in the middle (the shorter side moves), rotation, and the
// one extension from an iterable that extend, extendleft and += share.
// Every change that moves or adds items counts in `mutations`, which the
// deque iterator and the searches compare.
#pragma once

#include <cstddef>
#include <optional>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/heap.h"

namespace jeq::interp {

// Stores a value (consumed) at the right end, or the left end, then drops
// one item from the other end past maxlen. A refused growth keeps the value
// with the caller.
Result<void, MemoryExceeded> deque_push(Heap& heap, Deque& d, Value v, bool left);
// Takes the item at the right (or left) end out; none when empty.
std::optional<Value> deque_pop(Deque& d, bool left);
// Takes the item at a position (< len) out, moving the shorter side.
Value deque_remove_at(Deque& d, size_t pos);
// Stores a value (consumed) at a position (<= len), moving the shorter side.
Result<void, MemoryExceeded> deque_insert_at(Heap& heap, Deque& d, size_t pos, Value v);
// Moves the last k items (k < len) to the front, in order.
void deque_rotate_right(Deque& d, size_t k);
// Reverses the items in place.
void deque_reverse(Deque& d);

// Appends every item of an iterable (borrowed) at the right end, or at the
// left end one by one (so they end up reversed at the front). A deque
// extended by itself extends by a copy of its items. From an expected 6251
// items on (the length hint, lowered to maxlen) the expected 16 bytes per
// item are checked against the memory limit before any item is taken.
// Items added before an error stay.
Result<void, RunError> deque_extend_from_iter(InterpContext& ctx, HeapId deque, const Value& iterable, bool left);

}  // namespace jeq::interp
