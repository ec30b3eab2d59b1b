// The ring of a deque: pushes at either end with the maxlen trim, removal
// and insertion in the middle (the shorter side moves), rotation, and the
// one extension from an iterable that extend, extendleft and += share.
// Every change that moves or adds items counts in `mutations`, which the
// deque iterator and the searches compare. Also what the deque's operators,
// methods and constructor share: its items as a vector, a new deque from a
// vector, and its integer arguments.
#pragma once

#include <cstddef>
#include <optional>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/heap.h"
#include "interp/value/interns.h"

namespace jeq::interp::types {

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

// RuntimeError "deque mutated during iteration".
RunError deque_mutated_error();

// Removes items from the left of a deque's items (front to back) until at
// most `maxlen` remain; the removed items are released.
void deque_trim_to_maxlen(Heap& heap, ValueVec& items, size_t maxlen);
// A new deque of the items (taken over, front to back) and a maximum; the
// memory limit's refusal releases them.
Result<Value, RunError> new_deque_value(Heap& heap, ValueVec items, std::optional<size_t> maxlen);

// A bool, int or big integer (interned or heap) as a deque index; none for
// every other value, an instance with __index__ included. A big integer
// outside the signed 64-bit range is the error `too_large` builds.
Result<std::optional<int64_t>, RunError> deque_index_from_value(Heap& heap, const Interns& interns, const Value& v,
                                                                RunError (*too_large)());

// The items of a deque front to back as new references, checked.
Result<ValueVec, RunError> deque_to_vec(Heap& heap, HeapId deque);

}  // namespace jeq::interp::types
