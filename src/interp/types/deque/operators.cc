// The operators of deques: ==, the order of two deques, membership, + and
// += and *. Every walk compares the deques' mutation counts after each
// pair: a deque changed by a comparison fails rather than being read out of
// step.
#include <algorithm>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/ops/big.h"
#include "interp/ops/heap_eq.h"
#include "interp/ops/instance_eq.h"
#include "interp/ops/order.h"
#include "interp/ops/repeat.h"
#include "interp/ops/seq.h"
#include "interp/types/deque/deque.h"
#include "interp/types/deque/ring.h"

namespace jeq::interp::types {
namespace {

const Deque* right_deque(Heap& heap, const Value& v) {
  return v.is(ValueKind::Ref) ? heap.get(v.as_ref()).get<Deque>() : nullptr;
}

}  // namespace

EqResult deque_eq(InterpContext& ctx, HeapId left, const Value& right) {
  Heap& heap = ctx.heap();
  if (right_deque(heap, right) == nullptr) return EqAnswer::NotComparable;
  const HeapId r = right.as_ref();
  auto deque = [&heap](HeapId id) -> const Deque& { return *heap.get(id).get<Deque>(); };
  const size_t len = deque(left).len;
  if (len != deque(r).len) return EqAnswer::Unequal;
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  HeapPtr hold_left = heap.read_ptr(left);
  HeapPtr hold_right = heap.read_ptr(r);
  const uint64_t left_stamp = deque(left).mutations;
  const uint64_t right_stamp = deque(r).mutations;
  for (size_t i = 0; i < len; ++i) {
    // Every change of length changes the stamp, checked after each pair.
    if (i >= deque(left).len || i >= deque(r).len) fatal("Out of bounds access");
    OwnedValue a(heap, clone_ref(deque(left).at(i), heap));
    OwnedValue b(heap, clone_ref(deque(r).at(i), heap));
    auto e = items_equal(ctx, a.get(), b.get());
    JEQ_TRY(e);
    if (!*e) return EqAnswer::Unequal;
    if (deque(left).mutations != left_stamp || deque(r).mutations != right_stamp) return err(deque_mutated_error());
  }
  return EqAnswer::Equal;
}

Result<PyOrdering, RunError> deque_order(InterpContext& ctx, HeapId l, HeapId r) {
  Heap& heap = ctx.heap();
  HeapPtr hold_left = heap.read_ptr(l);
  HeapPtr hold_right = heap.read_ptr(r);
  auto deque = [&heap](HeapId id) -> const Deque& { return *heap.get(id).get<Deque>(); };
  const uint64_t left_stamp = deque(l).mutations;
  const uint64_t right_stamp = deque(r).mutations;
  for (size_t i = 0; i < deque(l).len && i < deque(r).len; ++i) {
    OwnedValue a(heap, clone_ref(deque(l).at(i), heap));
    OwnedValue b(heap, clone_ref(deque(r).at(i), heap));
    auto o = order_pair(ctx, a.get(), b.get());
    JEQ_TRY(o);
    if (deque(l).mutations != left_stamp || deque(r).mutations != right_stamp) return err(deque_mutated_error());
    if (o->has_value()) return **o;
  }
  return by_length(deque(l).len, deque(r).len);
}

// Front to back over the items the deque had at the start, each item
// compared with the sought one on the left; a deque changed by an == that
// did not match fails rather than being read out of step.
Result<bool, RunError> deque_contains(InterpContext& ctx, HeapId id, const Value& item) {
  Heap& heap = ctx.heap();
  HeapPtr hold = heap.read_ptr(id);
  auto deque = [&heap, id]() -> const Deque& { return *heap.get(id).get<Deque>(); };
  const size_t len = deque().len;
  const uint64_t stamp = deque().mutations;
  IdentitySearch quick(heap, ctx.interns(), item);
  for (size_t i = 0; i < len; ++i) {
    if (i >= deque().len) fatal("Out of bounds access");
    // A pair that runs no code cannot change the deque.
    bool equal = false;
    if (quick.decided(deque().at(i), equal)) {
      if (equal) return true;
      continue;
    }
    OwnedValue element(heap, clone_ref(deque().at(i), heap));
    auto eq = items_equal(ctx, element.get(), item);
    JEQ_TRY(eq);
    // A match answers even when its __eq__ changed the deque.
    if (*eq) return true;
    if (deque().mutations != stamp) return err(deque_mutated_error());
  }
  return false;
}

StepResult deque_add(Heap& heap, const Interns&, HeapId left, const Value& right) {
  if (right_deque(heap, right) == nullptr) return StepResult::not_handled();
  auto l = deque_to_vec(heap, left);
  if (!l.ok()) return l.take_error();
  auto r = deque_to_vec(heap, right.as_ref());
  if (!r.ok()) {
    release_all(heap, *l);
    return r.take_error();
  }
  ValueVec items = std::move(l).value();
  auto joined = items.append(heap.account(), r->data(), r->size());
  if (!joined.ok()) {
    release_all(heap, items);
    release_all(heap, *r);
    return joined.error().into_run_error();
  }
  const std::optional<size_t> maxlen = heap.get(left).get<Deque>()->maxlen;
  // The oldest items fall off the left end.
  if (maxlen) deque_trim_to_maxlen(heap, items, *maxlen);
  return new_deque_value(heap, std::move(items), maxlen);
}

Result<bool, RunError> deque_iadd(InterpContext& ctx, HeapId left, const Value& right) {
  JEQ_TRY(deque_extend_from_iter(ctx, left, right, false));
  return true;
}

StepResult deque_mul(Heap& heap, HeapId seq, const Value& other) {
  auto count = repeat_count(heap, other);
  if (!count.ok()) return count.take_error();
  if (!count->has_value()) return StepResult::not_handled();
  auto copy = deque_to_vec(heap, seq);
  if (!copy.ok()) return copy.take_error();
  ValueVec source = std::move(copy).value();
  const std::optional<size_t> maxlen = heap.get(seq).get<Deque>()->maxlen;
  if (!maxlen) {
    auto items = repeat_items(heap, source, **count);
    release_all(heap, source);
    if (!items.ok()) return items.take_error();
    return new_deque_value(heap, std::move(items).value(), std::nullopt);
  }
  // Only the kept tail of the full repetition is built.
  const uint64_t len = source.size();
  const uint64_t kept = std::min<uint64_t>(*maxlen, sat_mul(len, **count));
  if (kept >= 6251) {
    auto ok = check_allocation_estimate(heap, sat_mul(kept, kItemCopyBytes));
    if (!ok.ok()) {
      release_all(heap, source);
      return ok.take_error();
    }
  }
  ValueVec items;
  if (auto room = items.reserve(heap.account(), kept); !room.ok()) {
    release_all(heap, source);
    return room.error().into_run_error();
  }
  const uint64_t start = kept == 0 ? 0 : (len - kept % len) % len;
  for (uint64_t i = 0; i < kept; ++i) {
    push_reserved(items, clone_ref(source[(i % len + start) % len], heap));
    auto t = heap.tracker().check_time_every_64(i);
    if (!t.ok()) {
      release_all(heap, items);
      release_all(heap, source);
      return t.error().into_run_error();
    }
  }
  release_all(heap, source);
  return new_deque_value(heap, std::move(items), maxlen);
}

}  // namespace jeq::interp::types
