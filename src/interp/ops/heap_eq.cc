#include "interp/ops/heap_eq.h"

#include <array>
#include <cstdint>

#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/heap/names.h"
#include "interp/ops/kind_ops.h"
#include "interp/ops/path_ops.h"

namespace jeq::interp {
namespace {

using EqFn = EqResult (*)(InterpContext&, HeapId, const Value&);

// The right operand's payload when it is a heap object of kind T.
template <class T>
const T* right_as(Heap& heap, const Value& v) {
  return v.is(ValueKind::Ref) ? heap.get(v.as_ref()).get<T>() : nullptr;
}

EqAnswer answer(bool equal) { return equal ? EqAnswer::Equal : EqAnswer::Unequal; }

// The number of items of a range, exact over 128 bits and saturated.
uint64_t range_len(const Range& r) {
  const __int128 diff = static_cast<__int128>(r.stop) - r.start;
  const __int128 step = r.step;
  __int128 n = 0;
  if (step > 0 && diff > 0) n = (diff + step - 1) / step;
  if (step < 0 && diff < 0) n = (-diff + -step - 1) / -step;
  return n > static_cast<__int128>(UINT64_MAX) ? UINT64_MAX : static_cast<uint64_t>(n);
}

// Ranges with the same items: the same length and, when not empty, the same
// start and, beyond one item, the same step.
EqResult range_eq(InterpContext& ctx, HeapId left, const Value& right) {
  const Range* b = right_as<Range>(ctx.heap(), right);
  if (b == nullptr) return EqAnswer::NotComparable;
  const Range a = *ctx.heap().get(left).get<Range>();
  const uint64_t n = range_len(a);
  if (n != range_len(*b)) return EqAnswer::Unequal;
  return answer(n == 0 || (a.start == b->start && (n == 1 || a.step == b->step)));
}

EqResult slice_eq(InterpContext& ctx, HeapId left, const Value& right) {
  const Slice* b = right_as<Slice>(ctx.heap(), right);
  if (b == nullptr) return EqAnswer::NotComparable;
  const Slice& a = *ctx.heap().get(left).get<Slice>();
  return answer(a.start == b->start && a.stop == b->stop && a.step == b->step);
}

// The same definition capturing the same cells in the same order.
EqResult closure_eq(InterpContext& ctx, HeapId left, const Value& right) {
  const Closure* b = right_as<Closure>(ctx.heap(), right);
  if (b == nullptr) return EqAnswer::NotComparable;
  const Closure& a = *ctx.heap().get(left).get<Closure>();
  return answer(a.function == b->function && a.cells == b->cells);
}

// The same definition; the default values are not compared.
EqResult defaults_eq(InterpContext& ctx, HeapId left, const Value& right) {
  const FunctionDefaults* b = right_as<FunctionDefaults>(ctx.heap(), right);
  if (b == nullptr) return EqAnswer::NotComparable;
  return answer(ctx.heap().get(left).get<FunctionDefaults>()->function == b->function);
}

// Two patterns are equal when they were compiled from the same text with
// the same flags.
EqResult re_pattern_eq(InterpContext& ctx, HeapId left, const Value& right) {
  const RePattern* b = right_as<RePattern>(ctx.heap(), right);
  if (b == nullptr) return EqAnswer::NotComparable;
  const RePattern& a = *ctx.heap().get(left).get<RePattern>();
  return answer(a.pattern == b->pattern && a.flags == b->flags);
}

// Host classes are one object per id in a run; their ids decide.
EqResult host_class_type_eq(InterpContext& ctx, HeapId left, const Value& right) {
  const HostClassType* b = right_as<HostClassType>(ctx.heap(), right);
  if (b == nullptr) return EqAnswer::NotComparable;
  return answer(ctx.heap().get(left).get<HostClassType>()->uuid == b->uuid);
}

// The same host class and equal attribute dicts. Comparing values may run
// user code, so both objects are read afresh at every step.
EqResult host_class_eq(InterpContext& ctx, HeapId left, const Value& right) {
  Heap& heap = ctx.heap();
  const HostClass* b = right_as<HostClass>(heap, right);
  if (b == nullptr) return EqAnswer::NotComparable;
  const HostClass* a = heap.get(left).get<HostClass>();
  const bool same_class = a->class_type == b->class_type ||
                          heap.host_class_type(a->class_type).uuid == heap.host_class_type(b->class_type).uuid;
  if (!same_class || a->attrs.len() != b->attrs.len()) return EqAnswer::Unequal;
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  const HeapId r = right.as_ref();
  HeapPtr hold_right = heap.read_ptr(r);
  for (size_t i = 0;; ++i) {
    const Dict& mine = heap.get(left).get<HostClass>()->attrs;
    if (i >= mine.len()) return EqAnswer::Equal;
    OwnedValue key(heap, clone_ref(mine.entries[i].key, heap));
    OwnedValue value(heap, clone_ref(mine.entries[i].value, heap));
    Dict& theirs = heap.get(r).get<HostClass>()->attrs;
    auto found = dict_find_key(theirs, key.get(), ctx);
    JEQ_TRY(found);
    const Dict& now = heap.get(r).get<HostClass>()->attrs;
    if (!found->position || *found->position >= now.len()) return EqAnswer::Unequal;
    OwnedValue other(heap, clone_ref(now.entries[*found->position].value, heap));
    auto e = items_equal(ctx, value.get(), other.get());
    JEQ_TRY(e);
    if (!*e) return EqAnswer::Unequal;
  }
}

// The kinds whose equality lives in their own folder.
EqResult eq_by_kind_row(InterpContext& ctx, HeapId left, const Value& right) {
  const EqFn eq = kind_ops(ctx.heap().get(left).kind()).eq;
  if (eq == nullptr) return EqAnswer::NotComparable;
  return eq(ctx, left, right);
}

// Kinds without a row of either table compare only by identity.
constexpr std::array<EqFn, kHeapKindCount> make_table() {
  std::array<EqFn, kHeapKindCount> t{};
  t.fill(eq_by_kind_row);
  auto set = [&t](HeapKind k, EqFn f) { t[static_cast<size_t>(k)] = f; };
  set(HeapKind::List, list_eq);
  set(HeapKind::Tuple, tuple_eq);
  set(HeapKind::NamedTuple, namedtuple_eq);
  set(HeapKind::Dict, dict_eq);
  set(HeapKind::DictKeys, dict_keys_eq);
  set(HeapKind::DictItems, dict_items_eq);
  set(HeapKind::Set, set_eq);
  set(HeapKind::FrozenSet, set_eq);
  set(HeapKind::Range, range_eq);
  set(HeapKind::Slice, slice_eq);
  set(HeapKind::RePattern, re_pattern_eq);
  set(HeapKind::Closure, closure_eq);
  set(HeapKind::FunctionDefaults, defaults_eq);
  set(HeapKind::HostClass, host_class_eq);
  set(HeapKind::HostClassType, host_class_type_eq);
  set(HeapKind::Path, path_eq);
  return t;
}
constexpr std::array<EqFn, kHeapKindCount> kEq = make_table();

}  // namespace

EqResult heap_eq(InterpContext& ctx, HeapId left, const Value& right) {
  HeapPtr hold = ctx.heap().read_ptr(left);
  return kEq[static_cast<size_t>(hold.kind())](ctx, left, right);
}

}  // namespace jeq::interp
