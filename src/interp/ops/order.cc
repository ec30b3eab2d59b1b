#include "interp/ops/order.h"

#include <vector>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/heap/typed_eq.h"
#include "interp/heap/walks.h"
#include "interp/ops/compare.h"
#include "interp/ops/heap_eq.h"
#include "interp/ops/kind_ops.h"
#include "interp/ops/quick_order.h"
#include "interp/ops/seq.h"
#include "interp/ops/tuple_like.h"

namespace jeq::interp {

using Order = Result<std::optional<PyOrdering>, RunError>;

PyOrdering by_length(uint64_t a, uint64_t b) {
  if (a < b) return PyOrdering::Less;
  return a == b ? PyOrdering::Equal : PyOrdering::Greater;
}

Order order_pair(InterpContext& ctx, const Value& a, const Value& b) {
  auto o = py_cmp(ctx, a, b);
  JEQ_TRY(o);
  if (*o == PyOrdering::Equal) return std::optional<PyOrdering>();
  if (*o == PyOrdering::Less || *o == PyOrdering::Greater) return std::optional<PyOrdering>(*o);
  // Items the order cannot place (a NaN, kinds without an order) are passed
  // over when == finds them equal, identity first, as a comparison of the
  // two sequences by == would.
  auto e = items_equal(ctx, a, b);
  JEQ_TRY(e);
  if (*e) return std::optional<PyOrdering>();
  return std::optional<PyOrdering>(*o);
}

std::optional<PyOrdering> quick_tuple_order(InterpContext& ctx, HeapId l, HeapId r) {
  if (ctx.native_levels_left() == 0) return std::nullopt;
  const Heap& heap = ctx.heap();
  const Tuple* a = heap.get(l).get<Tuple>();
  const Tuple* b = heap.get(r).get<Tuple>();
  if (a == nullptr || b == nullptr) return std::nullopt;
  return quick_items_order(heap, ctx.interns(), a->items.data(), a->items.size(), b->items.data(), b->items.size());
}

namespace {

HeapKind kind_of(Heap& heap, const Value& v) { return heap.get(v.as_ref()).kind(); }

Result<PyOrdering, RunError> list_order(InterpContext& ctx, HeapId l, HeapId r) {
  Heap& heap = ctx.heap();
  HeapPtr hold_left = heap.read_ptr(l);
  HeapPtr hold_right = heap.read_ptr(r);
  auto items = [&heap](HeapId id) -> const ValueVec& { return heap.get(id).get<List>()->items; };
  ListWalk walk(heap, *hold_left.get<List>());
  for (;;) {
    // The right list may change under == of an item: its length is read anew.
    if (walk.position() >= items(r).size()) break;
    auto step = walk.advance_checked();
    JEQ_TRY(step);
    if (*step == nullptr) break;
    const ValueVec& b = items(r);
    if (walk.position() > b.size()) break;
    OwnedValue other(heap, clone_ref(b[walk.position() - 1], heap));
    auto o = order_pair(ctx, **step, other.get());
    JEQ_TRY(o);
    if (o->has_value()) return **o;
  }
  return by_length(items(l).size(), items(r).size());
}

// Tuples cannot change, so their items are read in place. Pairs of numbers
// and of strs are ordered without taking references; any other pair goes
// the general way with both items held. The time limit is checked at the
// steps a walk of the left tuple would check it.
Result<PyOrdering, RunError> tuple_order(InterpContext& ctx, HeapId l, HeapId r) {
  Heap& heap = ctx.heap();
  const Interns& interns = ctx.interns();
  HeapPtr hold_left = heap.read_ptr(l);
  HeapPtr hold_right = heap.read_ptr(r);
  const TupleItems& a = hold_left.get<Tuple>()->items;
  const TupleItems& b = hold_right.get<Tuple>()->items;
  for (uint64_t i = 0; i < b.size(); ++i) {
    if (auto t = heap.tracker().check_time_every_64(i); !t.ok()) return err(t.error().into_run_error());
    if (i >= a.size()) break;
    if (auto q = quick_pair_order(heap, interns, a[i], b[i])) {
      if (*q == PyOrdering::Equal) continue;
      return *q;
    }
    OwnedValue mine(heap, clone_ref(a[i], heap));
    OwnedValue other(heap, clone_ref(b[i], heap));
    auto o = order_pair(ctx, mine.get(), other.get());
    JEQ_TRY(o);
    if (o->has_value()) return **o;
  }
  return by_length(a.size(), b.size());
}

Result<PyOrdering, RunError> vectors_order(InterpContext& ctx, const ValueVec& a, const ValueVec& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    auto o = order_pair(ctx, a[i], b[i]);
    JEQ_TRY(o);
    if (o->has_value()) return **o;
  }
  return by_length(a.size(), b.size());
}

// A tuple with a named tuple, or two named tuples: both item lists copied
// first, each copy checked against the memory maximum.
Result<PyOrdering, RunError> compare_value_vectors(InterpContext& ctx, const Value& l, const Value& r) {
  Heap& heap = ctx.heap();
  auto a = tuple_like_items(heap, l);
  if (!a->ok()) return err(a->take_error());
  ValueVec left = std::move(*a).value();
  auto b = tuple_like_items(heap, r);
  if (!b->ok()) {
    release_all(heap, left);
    return err(b->take_error());
  }
  ValueVec right = std::move(*b).value();
  auto o = vectors_order(ctx, left, right);
  release_all(heap, left);
  release_all(heap, right);
  return o;
}

}  // namespace

Order sequence_order(InterpContext& ctx, const Value& l, const Value& r) {
  if (!l.is(ValueKind::Ref) || !r.is(ValueKind::Ref)) return std::optional<PyOrdering>();
  Heap& heap = ctx.heap();
  const HeapKind a = kind_of(heap, l);
  const HeapKind b = kind_of(heap, r);
  const bool tuples =
      (a == HeapKind::Tuple || a == HeapKind::NamedTuple) && (b == HeapKind::Tuple || b == HeapKind::NamedTuple);
  // Other kinds with an order of their own order two of their kind.
  const auto by_kind = tuples || a != b || a == HeapKind::List ? nullptr : kind_ops(a).order;
  if (!tuples && !(a == b && (a == HeapKind::List || by_kind != nullptr))) return std::optional<PyOrdering>();
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  Result<PyOrdering, RunError> o = PyOrdering::Equal;
  if (a == HeapKind::List) {
    o = list_order(ctx, l.as_ref(), r.as_ref());
  } else if (by_kind != nullptr) {
    o = by_kind(ctx, l.as_ref(), r.as_ref());
  } else if (a == HeapKind::Tuple && b == HeapKind::Tuple) {
    o = tuple_order(ctx, l.as_ref(), r.as_ref());
  } else {
    o = compare_value_vectors(ctx, l, r);
  }
  JEQ_TRY(o);
  return std::optional<PyOrdering>(*o);
}

}  // namespace jeq::interp
