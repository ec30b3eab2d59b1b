// Equality of lists, tuples and named tuples: equal lengths, then
// item by item, identity first, under one level of call depth.
#include <vector>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/heap/typed_eq.h"
#include "interp/heap/walks.h"
#include "interp/ops/compare.h"
#include "interp/ops/heap_eq.h"

namespace jeq::interp {
namespace {

bool is_kind(Heap& heap, const Value& v, HeapKind k) {
  return v.is(ValueKind::Ref) && heap.get(v.as_ref()).kind() == k;
}

// The items of a tuple or named tuple; null for every other kind.
ItemsPtr tuple_items(Heap& heap, HeapId id) {
  HeapObject& o = heap.get(id);
  if (const Tuple* t = o.get<Tuple>()) return &t->items;
  if (const NamedTuple* t = o.get<NamedTuple>()) return &t->items;
  return nullptr;
}

// Walks the left items against the right tuple's items by index; both are
// immutable, so the lengths taken once hold.
template <class Walk>
EqResult walk_against_tuple(InterpContext& ctx, Walk& walk, HeapId right) {
  Heap& heap = ctx.heap();
  for (;;) {
    auto step = walk.advance_checked();
    JEQ_TRY(step);
    if (*step == nullptr) return EqAnswer::Equal;
    OwnedValue other(heap, clone_ref((*tuple_items(heap, right))[walk.position() - 1], heap));
    auto e = items_equal(ctx, **step, other.get());
    JEQ_TRY(e);
    if (!*e) return EqAnswer::Unequal;
  }
}

}  // namespace

Result<bool, RunError> items_equal(InterpContext& ctx, const Value& a, const Value& b) {
  if (is_identical(a, b)) return true;
  return value_eq_bool(ctx, a, b);
}

EqResult list_eq(InterpContext& ctx, HeapId left, const Value& right) {
  Heap& heap = ctx.heap();
  if (!is_kind(heap, right, HeapKind::List)) return EqAnswer::NotComparable;
  const HeapId r = right.as_ref();
  auto items = [&heap](HeapId id) -> const ValueVec& { return heap.get(id).get<List>()->items; };
  if (items(left).size() != items(r).size()) return EqAnswer::Unequal;
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  HeapPtr hold_left = heap.read_ptr(left);
  HeapPtr hold_right = heap.read_ptr(r);
  ListWalk walk(heap, *hold_left.get<List>());
  for (;;) {
    auto step = walk.advance_checked();
    JEQ_TRY(step);
    if (*step == nullptr) break;
    // == of an item may change either list: the right one is read anew.
    const ValueVec& b = items(r);
    if (walk.position() > b.size()) break;
    OwnedValue other(heap, clone_ref(b[walk.position() - 1], heap));
    auto e = items_equal(ctx, **step, other.get());
    JEQ_TRY(e);
    if (!*e) return EqAnswer::Unequal;
  }
  return items(left).size() == items(r).size() ? EqAnswer::Equal : EqAnswer::Unequal;
}

// Tuples cannot change: their items are read in place, and pairs that
// equality decides without running code (numbers, texts, bytes, identity)
// take no references. The time limit is checked at the steps a walk of the
// left tuple would check it.
EqResult tuple_eq(InterpContext& ctx, HeapId left, const Value& right) {
  Heap& heap = ctx.heap();
  if (!is_kind(heap, right, HeapKind::Tuple)) return EqAnswer::NotComparable;
  if (tuple_items(heap, left)->size() != tuple_items(heap, right.as_ref())->size()) return EqAnswer::Unequal;
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  const Interns& interns = ctx.interns();
  HeapPtr hold_left = heap.read_ptr(left);
  HeapPtr hold_right = heap.read_ptr(right.as_ref());
  const TupleItems& a = hold_left.get<Tuple>()->items;
  const TupleItems& b = hold_right.get<Tuple>()->items;
  for (uint64_t i = 0;; ++i) {
    if (auto t = heap.tracker().check_time_every_64(i); !t.ok()) return err(t.error().into_run_error());
    if (i >= a.size()) return EqAnswer::Equal;
    switch (eq_key_typed(a[i], b[i], heap, interns)) {
      case KeyEq::Equal: continue;
      case KeyEq::Different: return EqAnswer::Unequal;
      case KeyEq::Undecided: break;
    }
    OwnedValue mine(heap, clone_ref(a[i], heap));
    OwnedValue other(heap, clone_ref(b[i], heap));
    auto e = items_equal(ctx, mine.get(), other.get());
    JEQ_TRY(e);
    if (!*e) return EqAnswer::Unequal;
  }
}

// Only the items count: field names and classes play no part.
EqResult namedtuple_eq(InterpContext& ctx, HeapId left, const Value& right) {
  Heap& heap = ctx.heap();
  if (!is_kind(heap, right, HeapKind::NamedTuple) && !is_kind(heap, right, HeapKind::Tuple)) {
    return EqAnswer::NotComparable;
  }
  if (tuple_items(heap, left)->size() != tuple_items(heap, right.as_ref())->size()) return EqAnswer::Unequal;
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  HeapPtr hold_left = heap.read_ptr(left);
  HeapPtr hold_right = heap.read_ptr(right.as_ref());
  NamedTupleWalk walk(heap, *hold_left.get<NamedTuple>());
  return walk_against_tuple(ctx, walk, right.as_ref());
}

}  // namespace jeq::interp
