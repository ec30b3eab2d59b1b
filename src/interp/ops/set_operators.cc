// The set operators of sets, frozensets and the dict_keys and dict_items
// views. A set on the left takes only sets and views on the right; a view
// takes any iterable on either side.
#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/heap/hash.h"
#include "interp/heap/set_storage.h"
#include "interp/ops/dict_walk.h"
#include "interp/ops/seq.h"
#include "interp/ops/set_algebra.h"

namespace jeq::interp {
namespace {

constexpr uint64_t kHintCap = 65536;

// The operand kinds the operators tell apart. Other covers both values that are not on the heap
// and heap objects of any other kind.
enum class Side : uint8_t { Set, FrozenSet, Keys, Items, Other };

Side side_of(Heap& heap, const Value& v) {
  if (!v.is(ValueKind::Ref)) return Side::Other;
  switch (heap.get(v.as_ref()).kind()) {
    case HeapKind::Set: return Side::Set;
    case HeapKind::FrozenSet: return Side::FrozenSet;
    case HeapKind::DictKeys: return Side::Keys;
    case HeapKind::DictItems: return Side::Items;
    default: return Side::Other;
  }
}

// `view` must be a dict_keys or dict_items object: whatever is not DictItems is read as DictKeys
// without a further check.
HeapId view_dict(Heap& heap, HeapId view) {
  const HeapObject& o = heap.get(view);
  return o.kind() == HeapKind::DictItems ? o.get<DictItems>()->dict : o.get<DictKeys>()->dict;
}

// Copies the view's present contents into a new storage, so later changes to the dict do not reach
// the operand.
Result<SetStorage, RunError> view_storage(InterpContext& ctx, HeapId view) {
  const bool items = ctx.heap().get(view).kind() == HeapKind::DictItems;
  const HeapId dict = view_dict(ctx.heap(), view);
  return items ? dict_items_to_set(ctx, dict) : dict_keys_to_set(ctx, dict);
}

// Turns a finished storage into a heap object, or passes its error through, so callers can hand
// over a result unchecked.
StepResult wrap(Heap& heap, Result<SetStorage, RunError> r, bool frozen) {
  if (!r.ok()) return r.take_error();
  if (frozen) return heap.new_object(FrozenSet{std::move(*r), 0});
  return heap.new_object(Set{std::move(*r)});
}

// The default case means Xor. That holds because set_binary_step lets only the four operators
// through, so a new operator needs a case of its own here. Intersection takes no `presize`.
Result<SetStorage, RunError> apply(InterpContext& ctx, BinaryOp op, const SetStorage& a, const SetStorage& b,
                                   bool presize) {
  switch (op) {
    case BinaryOp::Or: return set_union(ctx, a, b, presize);
    case BinaryOp::And: return set_intersection(ctx, a, b);
    case BinaryOp::Sub: return set_difference(ctx, a, b, presize);
    default: return set_symmetric_difference(ctx, a, b, presize);
  }
}

// Compares the estimated size of a result, at 24 bytes per entry, with the memory limit. It
// reserves nothing: the & paths below call it and then let their output grow from empty.
Result<void, RunError> check_estimate(Heap& heap, uint64_t entries) {
  const uint64_t estimate = std::min(entries, kHintCap) * kSetEntryBytes;
  if (estimate <= kUncheckedAllocationBytes) return {};
  const uint64_t bound = heap.tracker().memory_limit.value_or(kBuiltinMemoryCeiling);
  if (estimate > bound) return err(ResourceError::memory(bound, estimate).into_run_error());
  return {};
}

// A set or frozenset on the left.
StepResult set_left(InterpContext& ctx, BinaryOp op, HeapId self, const Value& other, bool frozen) {
  Heap& heap = ctx.heap();
  // `s | s`, `s & s` and `s ^ s` are settled without comparing elements. `s - s` gets no answer
  // from set_with_itself and goes on through the general path.
  if (other.is(ValueKind::Ref) && other.as_ref() == self) {
    if (auto with_itself = set_with_itself(heap, op, storage_of_set(heap, self))) {
      return wrap(heap, std::move(*with_itself), frozen);
    }
  }
  Result<SetStorage, RunError> right = SetStorage{};
  switch (side_of(heap, other)) {
    case Side::Set:
    case Side::FrozenSet: right = set_from_operand(ctx, other); break;
    case Side::Keys:
    case Side::Items: right = view_storage(ctx, other.as_ref()); break;
    // Declined before anything is converted, so `{1} | [2]` never iterates the list.
    case Side::Other: return StepResult::not_handled();
  }
  if (!right.ok()) return right.take_error();
  // The right operand is a private copy by now, whereas the left one is read in place from the
  // heap. An __eq__ that changes the left set during the operation is dealt with by the bounds of
  // the algebra's walk.
  OwnedSet b(heap, std::move(*right));
  return wrap(heap, apply(ctx, op, storage_of_set(heap, self), b.get(), false), frozen);
}

// d.keys() & other: the elements of set(other) the dict holds, in
// set(other)'s order.
StepResult keys_and(InterpContext& ctx, HeapId view, const Value& other) {
  Heap& heap = ctx.heap();
  auto converted = set_from_iterable(ctx, other, kOperandEntryBytes);
  if (!converted.ok()) return converted.take_error();
  OwnedSet theirs(heap, std::move(*converted));
  // The result cannot hold more than the converted operand, so that length is the bound. 5000
  // elements give 5000 * 24 = 120000 bytes, which is enough to be compared with the limit.
  if (auto m = check_estimate(heap, theirs.get().len()); !m.ok()) return m.take_error();
  const HeapId dict = view_dict(heap, view);
  // Keeps the dict held during the loop, since key lookups may run interpreted __eq__ code.
  HeapPtr reader = heap.read_ptr(dict);
  OwnedSet out(heap, SetStorage{});
  const SetStorage& from = theirs.get();
  for (size_t i = 0; i < from.entries().size(); ++i) {
    // The dict is fetched again for each element instead of being kept by reference across
    // lookups. `from` is private to this call, so its entries can be lent to the lookup without a
    // new reference. With keys 1 and 2, the operand [3, 2, 2, 1] gives 2, then 1.
    auto found = dict_find_key(*heap.get(dict).get<Dict>(), from.entries()[i].value, ctx);
    if (!found.ok()) return found.take_error();
    if (!found->position) continue;
    if (auto added = set_insert(out.get(), clone_ref(from.entries()[i].value, heap), ctx); !added.ok()) {
      return added.take_error();
    }
  }
  return wrap(heap, out.take(), false);
}

// Whether every value of the dict is hashable (the walk may run __hash__).
Result<bool, RunError> values_hashable(InterpContext& ctx, HeapId dict) {
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  DictWalk walk(ctx.heap(), dict);
  for (;;) {
    auto step = walk.advance_checked();
    JEQ_TRY(step);
    if (!*step) return true;
    auto h = value_hash(walk.value(), ctx);
    JEQ_TRY(h);
    // A result of 0 stops at the first such value and sends items_and to its tuple by tuple path.
    // An error from value_hash is different: it ends the whole operation.
    if (*h == 0) return false;
  }
}

// Whether some (key, value) of the dict equals x, comparing tuples one by
// one: the way for dicts with unhashable values.
Result<bool, RunError> items_contain(InterpContext& ctx, HeapId dict, const Value& x) {
  Heap& heap = ctx.heap();
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  DictWalk walk(heap, dict);
  for (;;) {
    auto step = walk.advance_checked();
    JEQ_TRY(step);
    if (!*step) return false;
    auto pair = new_pair_value(heap, clone_ref(walk.key(), heap), clone_ref(walk.value(), heap));
    JEQ_TRY(pair);
    // Each step builds a new tuple, and this owner releases it before the next one, also when the
    // comparison fails.
    OwnedValue tuple(heap, *pair);
    auto eq = ctx.eq_bool(x, tuple.get());
    JEQ_TRY(eq);
    if (*eq) return true;
  }
}

// d.items() & other, by one of two ways. If all the dict's values can be hashed, the items become
// a set and the algebra intersects the two. Otherwise each element of the operand is compared with
// the dict's pairs in turn, which needs no hash of the values but costs up to one comparison per
// combination: 3 elements against 4 items take at most 12.
StepResult items_and(InterpContext& ctx, HeapId view, const Value& other) {
  Heap& heap = ctx.heap();
  auto converted = set_from_iterable(ctx, other, kOperandEntryBytes);
  if (!converted.ok()) return converted.take_error();
  OwnedSet theirs(heap, std::move(*converted));
  // An empty operand ends here, before any value of the dict is hashed.
  if (theirs.get().len() == 0) return wrap(heap, SetStorage{}, false);
  const HeapId dict = view_dict(heap, view);
  HeapPtr reader = heap.read_ptr(dict);
  auto hashable = values_hashable(ctx, dict);
  if (!hashable.ok()) return hashable.take_error();
  if (*hashable) {
    auto items = dict_items_to_set(ctx, dict);
    if (!items.ok()) return items.take_error();
    OwnedSet mine(heap, std::move(*items));
    // An intersection is no larger than its smaller side, so the smaller length is the estimate.
    if (auto m = check_estimate(heap, std::min(theirs.get().len(), mine.get().len())); !m.ok()) {
      return m.take_error();
    }
    // The order of arguments decides whose tuples end up in the result: the operand's when it is
    // strictly smaller, otherwise the ones just built from the dict.
    return wrap(heap, set_intersection(ctx, theirs.get(), mine.get()), false);
  }
  if (auto m = check_estimate(heap, theirs.get().len()); !m.ok()) return m.take_error();
  OwnedSet out(heap, SetStorage{});
  const SetStorage& from = theirs.get();
  for (size_t i = 0; i < from.entries().size(); ++i) {
    // Elements come from a set, so they are already distinct and each is searched for once.
    auto in = items_contain(ctx, dict, from.entries()[i].value);
    if (!in.ok()) return in.take_error();
    if (!*in) continue;
    if (auto added = set_insert(out.get(), clone_ref(from.entries()[i].value, heap), ctx); !added.ok()) {
      return added.take_error();
    }
  }
  return wrap(heap, out.take(), false);
}

// | ^ - with a view on one side and any iterable on the other; the left
// operand is converted first.
StepResult view_other(InterpContext& ctx, BinaryOp op, HeapId view, const Value& other, bool reflected) {
  Heap& heap = ctx.heap();
  // Converting the iterable can run interpreted code and fail, so the order can be observed: if
  // the left operand fails, the right one is never touched. The order also gives `a` and `b` their
  // sides for the difference: [1, 2] - d.keys() with the single key 2 is reflected, so `a` is {1,
  // 2}, `b` is {2} and the result is {1}.
  auto first = reflected ? set_from_iterable(ctx, other, kOperandEntryBytes) : view_storage(ctx, view);
  if (!first.ok()) return first.take_error();
  OwnedSet a(heap, std::move(*first));
  auto second = reflected ? view_storage(ctx, view) : set_from_iterable(ctx, other, kOperandEntryBytes);
  if (!second.ok()) return second.take_error();
  OwnedSet b(heap, std::move(*second));
  // Both operands are private storages here, so interpreted code called by the algebra cannot
  // change them. The result is a plain set, presized from their lengths.
  return wrap(heap, apply(ctx, op, a.get(), b.get(), true), false);
}

}  // namespace

// Picks the path from the kind of `self`, which is the right operand when `reflected` is true. Not
// handled is an answer and not an error; it is given for other operators, for other kinds of
// `self`, and for a reflected call on a set or frozenset.
StepResult set_binary_step(InterpContext& ctx, BinaryOp op, HeapId self, const Value& other, bool reflected) {
  if (op != BinaryOp::Sub && op != BinaryOp::And && op != BinaryOp::Or && op != BinaryOp::Xor) {
    return StepResult::not_handled();
  }
  switch (side_of(ctx.heap(), Value::ref(self))) {
    case Side::Set:
    case Side::FrozenSet:
      if (reflected) return StepResult::not_handled();
      return set_left(ctx, op, self, other, side_of(ctx.heap(), Value::ref(self)) == Side::FrozenSet);
    case Side::Keys:
      // `reflected` is not passed on, for `&` goes the same way with the view on either side: the
      // other operand is always converted and then matched against the dict.
      if (op == BinaryOp::And) return keys_and(ctx, self, other);
      return view_other(ctx, op, self, other, reflected);
    case Side::Items:
      if (op == BinaryOp::And) return items_and(ctx, self, other);
      return view_other(ctx, op, self, other, reflected);
    case Side::Other: break;
  }
  return StepResult::not_handled();
}

}  // namespace jeq::interp
