// Equality of dicts (two of one flavour through the flavour's row, which
// lets Counters count missing keys as zero), dict views and sets: equal
// sizes, then every entry or member looked up in the other.
#include <vector>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/heap/hash.h"
#include "interp/heap/names.h"
#include "interp/heap/set_storage.h"
#include "interp/heap/walks.h"
#include "interp/ops/dict_flavour.h"
#include "interp/ops/dict_walk.h"
#include "interp/ops/heap_eq.h"
#include "interp/ops/seq.h"

namespace jeq::interp {
namespace {

HeapKind kind_of(Heap& heap, const Value& v) {
  // Str is only a filler for a value that is not on the heap, so the kind alone proves nothing;
  // the callers also test for Ref.
  return v.is(ValueKind::Ref) ? heap.get(v.as_ref()).kind() : HeapKind::Str;
}
bool is_set_kind(Heap& heap, const Value& v) {
  const HeapKind k = kind_of(heap, v);
  return v.is(ValueKind::Ref) && (k == HeapKind::Set || k == HeapKind::FrozenSet);
}

// The id must name a dict: the pointer is dereferenced without a test.
Dict& dict_of(Heap& heap, HeapId id) { return *heap.get(id).get<Dict>(); }

const SetStorage& set_storage(Heap& heap, HeapId id) {
  HeapObject& o = heap.get(id);
  if (const Set* s = o.get<Set>()) return s->storage;
  // Whatever is not a Set is taken to be a FrozenSet, so callers must have checked the kind.
  return o.get<FrozenSet>()->storage;
}

// The dict a view reads; anything else is a broken heap invariant.
HeapId viewed_dict(Heap& heap, HeapId dict, const char* broken) {
  if (heap.get(dict).kind() != HeapKind::Dict) fatal(broken);
  return dict;
}

// The value stored for a key in the other dict, as a new reference; none
// when the key is absent.
Result<std::optional<Value>, RunError> lookup(InterpContext& ctx, HeapId dict, const Value& key) {
  auto found = dict_find_key(dict_of(ctx.heap(), dict), key, ctx);
  JEQ_TRY(found);
  // The dict is fetched again and the position checked against its present entries, so nothing
  // read before the lookup is relied on after it.
  const Dict& d = dict_of(ctx.heap(), dict);
  if (!found->position || *found->position >= d.entries.size()) return std::optional<Value>();
  return std::optional<Value>(clone_ref(d.entries[*found->position].value, ctx.heap()));
}

// Every key of the dict is found in the other dict.
EqResult keys_in_dict(InterpContext& ctx, HeapId dict, HeapId other) {
  Heap& heap = ctx.heap();
  // With equal sizes one direction is enough: keys are distinct, so if all n keys of one dict are
  // found among the n of the other, none is left over. Without this test {1, 2} would equal {1, 2,
  // 3}.
  if (dict_of(heap, dict).len() != dict_of(heap, other).len()) return EqAnswer::Unequal;
  // Comparing keys can lead to further comparisons, so each nested one counts against the depth
  // limit. Unequal sizes are answered before a level is used.
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  // Only the other dict is held here; dict_keys_eq already holds the one being walked.
  HeapPtr hold = heap.read_ptr(other);
  DictWalk walk(heap, dict);
  for (;;) {
    auto p = walk.advance_checked();
    JEQ_TRY(p);
    if (!*p) return EqAnswer::Equal;
    auto found = dict_find_key(dict_of(heap, other), walk.key(), ctx);
    JEQ_TRY(found);
    if (!found->position) return EqAnswer::Unequal;
  }
}

Result<bool, RunError> member_of(InterpContext& ctx, HeapId set, const Value& v) {
  // A failure to hash or compare is passed on as an error and is not read as "absent".
  auto hash = set_element_hash(v, ctx);
  JEQ_TRY(hash);
  auto found = set_find_hashed(set_storage(ctx.heap(), set), v, *hash, ctx);
  JEQ_TRY(found);
  return found->has_value();
}

// Every key of the dict, or every (key, value) pair, is a member of the set.
EqResult dict_in_set(InterpContext& ctx, HeapId dict, HeapId set, bool pairs) {
  Heap& heap = ctx.heap();
  if (dict_of(heap, dict).len() != set_storage(heap, set).len()) return EqAnswer::Unequal;
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  HeapPtr hold = heap.read_ptr(set);
  DictWalk walk(heap, dict);
  for (;;) {
    auto p = walk.advance_checked();
    JEQ_TRY(p);
    if (!*p) return EqAnswer::Equal;
    Result<bool, RunError> in = false;
    if (pairs) {
      // An items view has (key, value) tuples as its members, so a pair is built for each entry to
      // look up: {1: 'a'}.items() equals {(1, 'a')}. The pair gets references of its own, hence
      // the clones.
      auto made = new_pair_value(heap, clone_ref(walk.key(), heap), clone_ref(walk.value(), heap));
      JEQ_TRY(made);
      // Releases the pair at the end of each turn, including the turns that return early.
      OwnedValue pair(heap, *made);
      in = member_of(ctx, set, pair.get());
    } else {
      in = member_of(ctx, set, walk.key());
    }
    JEQ_TRY(in);
    if (!*in) return EqAnswer::Unequal;
  }
}

}  // namespace

// Compares entry by entry without regard to order, so {1: 'a', 2: 'b'} equals {2: 'b', 1: 'a'}.
// Items views use it too, and dict_eq falls back on it when no flavour rule applies.
EqResult dict_eq_entries(InterpContext& ctx, HeapId left, HeapId right) {
  Heap& heap = ctx.heap();
  if (dict_of(heap, left).len() != dict_of(heap, right).len()) return EqAnswer::Unequal;
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  // Both dicts are held for the whole walk, since looking up keys and comparing values goes
  // through the context and may fail or nest.
  HeapPtr hold_left = heap.read_ptr(left);
  HeapPtr hold_right = heap.read_ptr(right);
  DictWalk walk(heap, left);
  for (;;) {
    auto p = walk.advance_checked();
    JEQ_TRY(p);
    if (!*p) return EqAnswer::Equal;
    auto stored = lookup(ctx, right, walk.key());
    JEQ_TRY(stored);
    if (!stored->has_value()) return EqAnswer::Unequal;
    // lookup hands over a new reference; the owner releases it whether the values turn out equal,
    // unequal or fail to compare.
    OwnedValue other(heap, **stored);
    auto e = items_equal(ctx, walk.value(), other.get());
    JEQ_TRY(e);
    if (!*e) return EqAnswer::Unequal;
  }
}

EqResult dict_eq(InterpContext& ctx, HeapId left, const Value& right) {
  Heap& heap = ctx.heap();
  // NotComparable is kept apart from Unequal: it says that this kind has no rule for the right
  // operand.
  if (kind_of(heap, right) != HeapKind::Dict || !right.is(ValueKind::Ref)) return EqAnswer::NotComparable;
  const Dict& l = dict_of(heap, left);
  const Dict& r = dict_of(heap, right.as_ref());
  // The flavour's own rule applies only when both dicts carry the same tag and that flavour has
  // one. A flavoured dict against a plain one, or two different flavours, is compared by entries.
  if (l.kind != nullptr && r.kind != nullptr && l.kind->tag == r.kind->tag) {
    if (const auto eq = dict_flavour_ops(l).eq) return eq(ctx, left, right.as_ref());
  }
  return dict_eq_entries(ctx, left, right.as_ref());
}

EqResult dict_keys_eq(InterpContext& ctx, HeapId left, const Value& right) {
  Heap& heap = ctx.heap();
  const char* broken = "dict_keys view must always reference a dict";
  const HeapId d = viewed_dict(heap, heap.get(left).get<DictKeys>()->dict, broken);
  // The comparison works on the dict itself and not on the view, so the dict is held for its
  // duration.
  HeapPtr hold = heap.read_ptr(d);
  if (right.is(ValueKind::Ref) && kind_of(heap, right) == HeapKind::DictKeys) {
    const HeapId e = viewed_dict(heap, heap.get(right.as_ref()).get<DictKeys>()->dict, broken);
    // Two views of one dict are equal at once, with no key looked up.
    if (d == e) return EqAnswer::Equal;
    return keys_in_dict(ctx, d, e);
  }
  // The view does the comparing with a set, because set_eq answers NotComparable for anything but
  // a set or frozenset.
  if (is_set_kind(heap, right)) return dict_in_set(ctx, d, right.as_ref(), false);
  return EqAnswer::NotComparable;
}

EqResult dict_items_eq(InterpContext& ctx, HeapId left, const Value& right) {
  Heap& heap = ctx.heap();
  const char* broken = "dict_items view must always reference a dict";
  const HeapId d = viewed_dict(heap, heap.get(left).get<DictItems>()->dict, broken);
  HeapPtr hold = heap.read_ptr(d);
  if (right.is(ValueKind::Ref) && kind_of(heap, right) == HeapKind::DictItems) {
    const HeapId e = viewed_dict(heap, heap.get(right.as_ref()).get<DictItems>()->dict, broken);
    if (d == e) return EqAnswer::Equal;
    // Unlike keys views, items views must also agree on the values, so the full entry comparison
    // is used.
    return dict_eq_entries(ctx, d, e);
  }
  if (is_set_kind(heap, right)) return dict_in_set(ctx, d, right.as_ref(), true);
  return EqAnswer::NotComparable;
}

// Sets and frozensets alike: equal sizes, then every member of the left
// one found in the right one.
EqResult set_eq(InterpContext& ctx, HeapId left, const Value& right) {
  Heap& heap = ctx.heap();
  if (!is_set_kind(heap, right)) return EqAnswer::NotComparable;
  const HeapId r = right.as_ref();
  // Members are distinct, so with equal sizes finding each left member on the right settles both
  // directions.
  if (set_storage(heap, left).len() != set_storage(heap, r).len()) return EqAnswer::Unequal;
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  HeapPtr hold_left = heap.read_ptr(left);
  HeapPtr hold_right = heap.read_ptr(r);
  SetWalk walk(heap, set_storage(heap, left));
  for (;;) {
    auto step = walk.advance_checked();
    JEQ_TRY(step);
    // A null step marks the end of the walk: every member was found. Two empty sets end here on
    // the first turn.
    if (*step == nullptr) return EqAnswer::Equal;
    auto in = member_of(ctx, r, **step);
    JEQ_TRY(in);
    if (!*in) return EqAnswer::Unequal;
  }
}

}  // namespace jeq::interp
