/*
 * Implements + and * for named tuples by copying the items with new references and building a
 * plain tuple from them. Both additions copy the other operand first, which also decides whether
 * they apply at all, then join the copies in left-to-right order. Until the result takes them
 * over, the copied references belong to these functions, so failure paths release the copies
 * already made.
 */
#include "interp/ops/tuple_like.h"

#include <algorithm>
#include <utility>

#include "base/fatal.h"
#include "interp/ops/big.h"
#include "interp/ops/repeat.h"
#include "interp/ops/seq.h"

namespace jeq::interp {
namespace {

// Returns a pointer to the object's own items, not a copy; null means the value is neither kind of
// tuple.
ItemsPtr tuple_like(Heap& heap, const Value& v) {
  if (!v.is(ValueKind::Ref)) return nullptr;
  HeapObject& o = heap.get(v.as_ref());
  if (const Tuple* t = o.get<Tuple>()) return &t->items;
  if (const NamedTuple* n = o.get<NamedTuple>()) return &n->items;
  return nullptr;
}

// Takes over the references in both vectors. On success those of second live on in first, so
// second is not released; on failure both are.
StepResult joined_tuple(Heap& heap, ValueVec first, ValueVec second) {
  auto joined = first.append(heap.account(), second.data(), second.size());
  if (!joined.ok()) {
    release_all(heap, first);
    release_all(heap, second);
    return joined.error().into_run_error();
  }
  return new_tuple_value(heap, std::move(first));
}

}  // namespace

std::optional<Result<ValueVec, RunError>> tuple_like_items(Heap& heap, const Value& v) {
  const ItemsPtr items = tuple_like(heap, v);
  if (items == nullptr) return std::nullopt;
  return clone_values_checked(heap, *items);
}

StepResult namedtuple_add(Heap& heap, HeapId left, const Value& right) {
  // The right operand's copy is checked first.
  auto r = tuple_like_items(heap, right);
  // An empty optional means the operand is no tuple and another rule may apply; a held error ends
  // the dispatch.
  if (!r) return StepResult::not_handled();
  if (!r->ok()) return r->take_error();
  auto l = clone_values_checked(heap, heap.get(left).get<NamedTuple>()->items);
  if (!l.ok()) {
    release_all(heap, r->value());
    return l.take_error();
  }
  return joined_tuple(heap, std::move(l).value(), std::move(*r).value());
}

// The named tuple stands on the right here: (1, 2) plus a named tuple holding 3 gives (1, 2, 3).
StepResult namedtuple_radd(Heap& heap, HeapId right, const Value& left) {
  auto l = tuple_like_items(heap, left);
  if (!l) return StepResult::not_handled();
  if (!l->ok()) return l->take_error();
  auto r = clone_values_checked(heap, heap.get(right).get<NamedTuple>()->items);
  if (!r.ok()) {
    release_all(heap, l->value());
    return r.take_error();
  }
  return joined_tuple(heap, std::move(*l).value(), std::move(r).value());
}

StepResult namedtuple_mul(Heap& heap, HeapId seq, const Value& other) {
  auto count = repeat_count(heap, other);
  if (!count.ok()) return count.take_error();
  // Three outcomes are told apart: an error, an operand that is no repeat count, and a usable
  // count.
  if (!count->has_value()) return StepResult::not_handled();
  HeapPtr p = heap.read_ptr(seq);
  auto items = repeat_items(heap, p.get<NamedTuple>()->items, **count);
  if (!items.ok()) return items.take_error();
  return new_tuple_value(heap, std::move(items).value());
}

}  // namespace jeq::interp
