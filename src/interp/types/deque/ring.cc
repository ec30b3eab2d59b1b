/*
 * Keeps a deque's items in a circular buffer, where item i sits at head + i, wrapped at the
 * buffer's size. The push, pop, insert, remove and rotate functions move head, len or a few items,
 * and set vacated slots to none. Storing an item first doubles a full ring through grow, which
 * also keeps the modulo from dividing by zero. Extension feeds items through deque_push, so growth
 * and the maxlen trim happen there. Whole vectors pass in and out through new_deque_value and
 * deque_to_vec.
 */
#include "interp/types/deque/ring.h"

#include <algorithm>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/ops/big.h"
#include "interp/ops/seq.h"
#include "interp/ops/step.h"

namespace jeq::interp::types {
namespace {

constexpr uint64_t kExtendCheckFrom = 6251;

// In a ring of 8 with head 6, item 3 is at slot 1. Passing len gives the first free slot past the
// right end, provided the ring is not full.
size_t slot_of(const Deque& d, size_t i) { return (d.head + i) % d.ring.size(); }

// Unrolls the ring into a buffer of twice the room, the first item at 0.
Result<void, MemoryExceeded> grow(Heap& heap, Deque& d) {
  // Filled apart from the old ring, so a refused resize returns with the deque unchanged.
  ValueVec grown;
  // Sizes go 0 to 8, 3 to 8, 8 to 16; the floor of 8 lets an empty ring grow.
  JEQ_TRY(grown.resize(heap.account(), std::max<size_t>(8, d.ring.size() * 2), Value::none()));
  for (size_t i = 0; i < d.len; ++i) grown[i] = d.ring[slot_of(d, i)];
  d.ring = std::move(grown);
  d.head = 0;
  return {};
}

Deque& deque_of(Heap& heap, HeapId id) {
  Deque* d = heap.get(id).get<Deque>();
  if (d == nullptr) fatal("deque_extend_from_iter: not a deque");
  return *d;
}

}  // namespace

Result<void, MemoryExceeded> deque_push(Heap& heap, Deque& d, Value v, bool left) {
  if (d.len == d.ring.size()) {
    JEQ_TRY(grow(heap, d));
  }
  if (left) {
    // Adding the size first keeps the unsigned subtraction from wrapping: head 0 in a ring of 8
    // becomes 7.
    d.head = (d.head + d.ring.size() - 1) % d.ring.size();
    d.ring[d.head] = v;
  } else {
    d.ring[slot_of(d, d.len)] = v;
  }
  ++d.len;
  ++d.mutations;
  // Pops leave this flag set, so true means only that a reference may be present.
  d.has_refs = d.has_refs || v.is(ValueKind::Ref);
  // With maxlen 0 the item dropped is the one just pushed.
  if (d.maxlen && d.len > *d.maxlen) {
    // One step of the count per push, the trim included.
    const std::optional<Value> dropped = left ? deque_pop(d, false) : deque_pop(d, true);
    --d.mutations;
    heap.release(*dropped);
  }
  return {};
}

// The ring's reference passes to the caller; an empty deque returns before the mutation count
// changes.
std::optional<Value> deque_pop(Deque& d, bool left) {
  if (d.len == 0) return std::nullopt;
  const size_t slot = left ? d.head : slot_of(d, d.len - 1);
  const Value v = d.ring[slot];
  d.ring[slot] = Value::none();
  if (left) d.head = (d.head + 1) % d.ring.size();
  --d.len;
  ++d.mutations;
  return v;
}

Value deque_remove_at(Deque& d, size_t pos) {
  if (pos >= d.len) fatal("deque position out of range");
  const Value v = d.ring[slot_of(d, pos)];
  // Compares the pos items before the gap with those after it: of 5 items, position 1 moves one
  // front item, position 2 moves the two behind it.
  if (pos < d.len - pos - 1) {
    for (size_t i = pos; i > 0; --i) d.ring[slot_of(d, i)] = d.ring[slot_of(d, i - 1)];
    d.ring[d.head] = Value::none();
    d.head = (d.head + 1) % d.ring.size();
  } else {
    for (size_t i = pos; i + 1 < d.len; ++i) d.ring[slot_of(d, i)] = d.ring[slot_of(d, i + 1)];
    d.ring[slot_of(d, d.len - 1)] = Value::none();
  }
  --d.len;
  ++d.mutations;
  return v;
}

Result<void, MemoryExceeded> deque_insert_at(Heap& heap, Deque& d, size_t pos, Value v) {
  if (pos > d.len) fatal("deque position out of range");
  if (d.len == d.ring.size()) {
    JEQ_TRY(grow(heap, d));
  }
  if (pos < d.len - pos) {
    // Once head steps back, old item i reads as i + 1, so shifting the first pos items down opens
    // the gap at pos.
    d.head = (d.head + d.ring.size() - 1) % d.ring.size();
    for (size_t i = 0; i < pos; ++i) d.ring[slot_of(d, i)] = d.ring[slot_of(d, i + 1)];
  } else {
    // Runs from the right end so that each item is copied before its slot is overwritten; pos ==
    // len moves nothing.
    for (size_t i = d.len; i > pos; --i) d.ring[slot_of(d, i)] = d.ring[slot_of(d, i - 1)];
  }
  d.ring[slot_of(d, pos)] = v;
  ++d.len;
  ++d.mutations;
  d.has_refs = d.has_refs || v.is(ValueKind::Ref);
  return {};
}

void deque_rotate_right(Deque& d, size_t k) {
  if (d.len < 2 || k == 0) return;
  if (d.len == d.ring.size()) {
    // A full ring turns by moving its head alone.
    d.head = (d.head + d.ring.size() - k) % d.ring.size();
    return;
  }
  // Turning right by k equals turning left by len - k, so the shorter way is taken: 10 items with
  // k 7 take three left steps.
  if (k <= d.len - k) {
    for (size_t step = 0; step < k; ++step) {
      const size_t last = slot_of(d, d.len - 1);
      const Value v = d.ring[last];
      d.ring[last] = Value::none();
      d.head = (d.head + d.ring.size() - 1) % d.ring.size();
      d.ring[d.head] = v;
    }
  } else {
    for (size_t step = 0; step < d.len - k; ++step) {
      const Value v = d.ring[d.head];
      d.ring[d.head] = Value::none();
      d.head = (d.head + 1) % d.ring.size();
      // Head has already advanced, so index len - 1 is now the free slot past the old last item.
      d.ring[slot_of(d, d.len - 1)] = v;
    }
  }
}

void deque_reverse(Deque& d) {
  // An odd middle item stays put: with 5 items, i and j stop at 2 and 3.
  for (size_t i = 0, j = d.len; i + 1 < j; ++i, --j) std::swap(d.ring[slot_of(d, i)], d.ring[slot_of(d, j - 1)]);
}

Result<void, RunError> deque_extend_from_iter(InterpContext& ctx, HeapId id, const Value& iterable, bool left) {
  Heap& heap = ctx.heap();
  // The copy is complete before the first push, so the loop's end does not move as the deque
  // grows.
  if (iterable.is(ValueKind::Ref) && iterable.as_ref() == id) {
    Deque& d = deque_of(heap, id);
    ValueVec copy;
    if (auto room = copy.reserve(heap.account(), d.len); !room.ok()) return err(room.error().into_run_error());
    for (size_t i = 0; i < d.len; ++i) push_reserved(copy, clone_ref(d.ring[slot_of(d, i)], heap));
    for (size_t i = 0; i < copy.size(); ++i) {
      if (auto pushed = deque_push(heap, d, copy[i], left); !pushed.ok()) {
        // Starts at i, not i + 1, because a refused push leaves its value with the caller.
        for (size_t j = i; j < copy.size(); ++j) heap.release(copy[j]);
        return err(pushed.error().into_run_error());
      }
    }
    return {};
  }
  auto it = ctx.get_iter(iterable);
  JEQ_TRY(it);
  OwnedValue iterator(heap, *it);
  HeapPtr hold;
  if (iterator.get().is(ValueKind::Ref)) hold = heap.read_ptr(iterator.get().as_ref());
  uint64_t expected = ctx.iterator_length_hint(iterator.get());
  if (const std::optional<size_t> maxlen = deque_of(heap, id).maxlen) expected = std::min<uint64_t>(expected, *maxlen);
  if (expected >= kExtendCheckFrom && heap.tracker().memory_limit) {
    // From 2^60 items on, times 16 would overflow 64 bits, so the estimate saturates; 6251 items
    // give 100016 bytes.
    const uint64_t bytes = expected >= (uint64_t{1} << 60) ? UINT64_MAX : expected * 16;
    if (bytes > *heap.tracker().memory_limit) {
      return err(ResourceError::memory(*heap.tracker().memory_limit, bytes).into_run_error());
    }
  }
  for (;;) {
    auto next = ctx.iterator_next(iterator.get());
    JEQ_TRY(next);
    if (!next->has_value()) return {};
    // Re-read after every step: the iteration may have run user code.
    if (auto pushed = deque_push(heap, deque_of(heap, id), **next, left); !pushed.ok()) {
      heap.release(**next);
      return err(pushed.error().into_run_error());
    }
  }
}

RunError deque_mutated_error() { return exc_error(ExcType::RuntimeError, "deque mutated during iteration"); }

Result<ValueVec, RunError> deque_to_vec(Heap& heap, HeapId deque) {
  const Deque* d = heap.get(deque).get<Deque>();
  // Both refusals come before the first clone_ref, so neither has references to release.
  auto ok = heap.tracker().check_memory(sat_mul(d->len, kItemCopyBytes));
  if (!ok.ok()) return err(ok.error().into_run_error());
  ValueVec out;
  auto room = out.reserve(heap.account(), d->len);
  if (!room.ok()) return err(room.error().into_run_error());
  for (size_t i = 0; i < d->len; ++i) push_reserved(out, clone_ref(d->at(i), heap));
  return out;
}

Result<Value, RunError> new_deque_value(Heap& heap, ValueVec items, std::optional<size_t> maxlen) {
  bool refs = false;
  for (const Value& v : items) refs = refs || v.is(ValueKind::Ref);
  // Read before the move below, which empties items. The ring starts exactly full, so the next
  // push grows it.
  const size_t len = items.size();
  return heap.new_object(Deque{std::move(items), 0, len, maxlen, 0, refs});
}

void deque_trim_to_maxlen(Heap& heap, ValueVec& items, size_t maxlen) {
  // Also keeps the subtraction from wrapping; 7 items with maxlen 5 drop the first two.
  if (items.size() <= maxlen) return;
  const size_t drop = items.size() - maxlen;
  for (size_t i = 0; i < drop; ++i) heap.release(items[i]);
  items.erase(0, drop);
}

Result<std::optional<int64_t>, RunError> deque_index_from_value(Heap& heap, const Interns& interns, const Value& v,
                                                                RunError (*too_large)()) {
  if (v.is(ValueKind::Int)) return std::optional<int64_t>(v.as_int());
  if (v.is(ValueKind::Bool)) return std::optional<int64_t>(v.as_bool() ? 1 : 0);
  const BigInt* big = nullptr;
  if (v.is(ValueKind::InternLongInt)) big = &interns.long_int(v.as_long_int_id()).value;
  if (v.is(ValueKind::Ref)) {
    if (const LongInt* l = heap.get(v.as_ref()).get<LongInt>()) big = &l->value;
  }
  // An empty optional means the value is no integer, which the caller can tell apart from the
  // too_large error.
  if (big == nullptr) return std::optional<int64_t>();
  if (auto small = big->to_i64()) return std::optional<int64_t>(*small);
  return err(too_large());
}

}  // namespace jeq::interp::types
