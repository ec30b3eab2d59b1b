/*
 * Builds new set storages from iterables, dicts and other sets, and answers disjointness and
 * subset questions. The building functions mostly share one path: a starting storage, empty,
 * presized or cloned, goes to build, which owns it while a filler adds elements with set_insert.
 * Intersection and both differences are one filter, filter_into, run with different operands and a
 * different keep_present flag. Comparing elements may run interpreted code, so walk rereads the
 * operand at each position and its callbacks own the element in hand. Where a result is presized,
 * its estimate is checked before the room is reserved.
 */
#include "interp/ops/set_algebra.h"

#include <algorithm>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/guarded_find.h"
#include "interp/heap/hash.h"
#include "interp/heap/set_storage.h"
#include "interp/ops/dict_walk.h"
#include "interp/ops/seq.h"
#include "interp/ops/step.h"

namespace jeq::interp {
namespace {

constexpr uint64_t kHintCap = 65536;

// The uncatchable MemoryError when `entries` of `bytes` each pass 100000
// bytes and the memory limit (else the built-in ceiling).
Result<void, RunError> check_estimate(Heap& heap, uint64_t entries, uint64_t bytes) {
  // The cap applies before the multiplication: 70000 entries of 24 bytes count as 65536 * 24 =
  // 1572864 bytes. A huge length hint therefore cannot overflow the product or raise the estimate
  // further.
  const uint64_t estimate = std::min(entries, kHintCap) * bytes;
  // At 24 bytes per entry, 4166 entries (99984 bytes) pass here without a look at the limit, while
  // 4167 (100008 bytes) go on to be compared with it.
  if (estimate <= kUncheckedAllocationBytes) return {};
  const uint64_t bound = heap.tracker().memory_limit.value_or(kBuiltinMemoryCeiling);
  if (estimate > bound) return err(ResourceError::memory(bound, estimate).into_run_error());
  return {};
}

// An empty storage with room for min(n, 65536) entries.
Result<SetStorage, RunError> sized_storage(Heap& heap, uint64_t n) {
  const uint64_t cap = std::min(n, kHintCap);
  SetStorage s;
  // A count of zero reserves nothing and returns the default storage. Storages grow through
  // set_insert, so the size chosen here is a starting room and not a bound.
  if (cap == 0) return s;
  auto index = HashIndex::with_capacity(heap.account(), cap);
  if (!index.ok()) return err(index.error().into_run_error());
  s.index = std::move(*index);
  if (auto room = s.raw_entries.reserve(heap.account(), cap); !room.ok()) return err(room.error().into_run_error());
  return s;
}

// Visits the elements of `s` as the algebra's walk rule says, each one as a
// new reference passed to `f` (which consumes it and answers whether the
// walk goes on), until `f` fails.
template <class F>
Result<void, RunError> walk(Heap& heap, const SetStorage& s, F&& f) {
  const size_t n = s.entries().size();
  // Both bounds are needed. The first leaves out elements appended during the walk, and the second
  // stops the index from running past an operand that `f` has made shorter: with 5 elements at the
  // start and 3 left after a call, the walk ends at position 3.
  for (size_t i = 0; i < n && i < s.entries().size(); ++i) {
    if (auto t = heap.tracker().check_time_every_64(i); !t.ok()) return err(t.error().into_run_error());
    auto go_on = f(clone_ref(s.entries()[i].value, heap));
    JEQ_TRY(go_on);
    // An answer of false is an early stop and not a failure, so callers must keep their verdict in
    // a captured variable.
    if (!*go_on) return {};
  }
  return {};
}

// Whether the element (borrowed) is in `s`.
Result<bool, RunError> contains(InterpContext& ctx, const SetStorage& s, const Value& v) {
  if (v.is(ValueKind::Int)) {
    // Integers try a lookup that needs no context and so runs no interpreted code. It has three
    // outcomes: a position, missing, or undecided. Only undecided falls through to the general
    // hash and guarded find below.
    const uint64_t at = int_key_find(s.raw_entries, s.index, v.as_int(), int_stored_hash(v.as_int()));
    if (at != kIntKeyUndecided) return at != kIntKeyMissing;
  }
  auto hash = set_element_hash(v, ctx);
  JEQ_TRY(hash);
  auto found = set_find_hashed(s, v, *hash, ctx);
  JEQ_TRY(found);
  return found->has_value();
}

// Inserts into `out` the elements of `from` whose presence in `probe`
// equals `keep_present`.
Result<void, RunError> filter_into(InterpContext& ctx, SetStorage& out, const SetStorage& from, const SetStorage& probe,
                                   bool keep_present) {
  Heap& heap = ctx.heap();
  return walk(heap, from, [&](Value v) -> Result<bool, RunError> {
    // The walk hands over a reference that must be released on every way out. `held` does that
    // when the lookup fails or the element is filtered out, and it keeps `v` alive while the
    // lookup may run __eq__.
    OwnedValue held(heap, v);
    auto in = contains(ctx, probe, v);
    JEQ_TRY(in);
    if (*in != keep_present) return true;
    // take() passes the reference on to set_insert, so `held` no longer releases it.
    auto added = set_insert(out, held.take(), ctx);
    JEQ_TRY(added);
    return true;
  });
}

// Adds every walked element to `out`. The walk's reference goes straight to set_insert, with no
// owner in between, because nothing runs before the insertion.
Result<void, RunError> insert_all(InterpContext& ctx, SetStorage& out, const SetStorage& from) {
  return walk(ctx.heap(), from, [&](Value v) -> Result<bool, RunError> {
    auto added = set_insert(out, v, ctx);
    JEQ_TRY(added);
    return true;
  });
}

// Chooses the starting storage: empty without `presize`, otherwise room for `n` entries once the
// estimate has passed. An error travels inside the result, and build returns it before calling its
// filler.
Result<SetStorage, RunError> start_result(Heap& heap, bool presize, uint64_t n) {
  if (!presize) return SetStorage{};
  JEQ_TRY(check_estimate(heap, n, kSetEntryBytes));
  return sized_storage(heap, n);
}

// Fills a storage made by `start` with `fill`; a failure releases it.
template <class Fill>
Result<SetStorage, RunError> build(Heap& heap, Result<SetStorage, RunError> start, Fill&& fill) {
  JEQ_TRY(start);
  OwnedSet out(heap, std::move(*start));
  JEQ_TRY(fill(out.get()));
  return out.take();
}

// Shared body for keys and items; `Items` decides at compile time whether an element is the key
// alone or a new (key, value) tuple. In the items form a value that cannot be hashed makes the
// conversion fail, which is why items_and tests the values first.
template <bool Items>
Result<SetStorage, RunError> dict_to_set(InterpContext& ctx, HeapId dict) {
  Heap& heap = ctx.heap();
  HeapPtr reader = heap.read_ptr(dict);
  // A view pointing at anything but a dict is a broken heap invariant, so it stops the process
  // instead of raising an error that a program could catch.
  if (reader.get<Dict>() == nullptr) {
    fatal(Items ? "dict_items view must always reference a dict" : "dict_keys view must always reference a dict");
  }
  const uint64_t n = reader.get<Dict>()->len();
  JEQ_TRY(check_estimate(heap, n, kSetEntryBytes));
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  return build(heap, sized_storage(heap, n), [&](SetStorage& out) -> Result<void, RunError> {
    DictWalk w(heap, dict);
    for (;;) {
      auto step = w.advance_checked();
      JEQ_TRY(step);
      if (!*step) return {};
      Value element = clone_ref(w.key(), heap);
      if constexpr (Items) {
        // The pair takes over both references, and it then replaces the key as the element to
        // insert.
        auto pair = new_pair_value(heap, element, clone_ref(w.value(), heap));
        JEQ_TRY(pair);
        element = *pair;
      }
      JEQ_TRY(set_insert(out, element, ctx));
    }
  });
}

}  // namespace

// Runs after take() as well, when the storage has been moved from and its elements belong to the
// taker.
OwnedSet::~OwnedSet() { release_set_storage(heap_, s_); }

Result<SetStorage, RunError> set_from_iterable(InterpContext& ctx, const Value& iterable, uint64_t entry_bytes) {
  Heap& heap = ctx.heap();
  auto it = ctx.get_iter(iterable);
  JEQ_TRY(it);
  OwnedValue iterator(heap, *it);
  HeapPtr hold;
  // An iterator on the heap stays held for the whole loop, since iterator_next may run interpreted
  // code.
  if (iterator.get().is(ValueKind::Ref)) hold = heap.read_ptr(iterator.get().as_ref());
  // The hint only sizes the storage. The loop ends when the iterator does, so a wrong hint changes
  // the room reserved and not the elements collected.
  const uint64_t hint = ctx.iterator_length_hint(iterator.get());
  JEQ_TRY(check_estimate(heap, hint, entry_bytes));
  return build(heap, sized_storage(heap, hint), [&](SetStorage& out) -> Result<void, RunError> {
    for (uint64_t n = 0;; ++n) {
      if (auto t = heap.tracker().check_time_every_64(n); !t.ok()) return err(t.error().into_run_error());
      auto next = ctx.iterator_next(iterator.get());
      JEQ_TRY(next);
      if (!*next) return {};
      JEQ_TRY(set_insert(out, **next, ctx));
    }
  });
}

Result<SetStorage, RunError> set_from_operand(InterpContext& ctx, const Value& v) {
  Heap& heap = ctx.heap();
  if (v.is(ValueKind::Ref)) {
    const HeapObject& o = heap.get(v.as_ref());
    const SetStorage* s = o.get<Set>() != nullptr         ? &o.get<Set>()->storage
                          : o.get<FrozenSet>() != nullptr ? &o.get<FrozenSet>()->storage
                                                          : nullptr;
    if (s != nullptr) {
      auto entries = set_clone_entries(*s, heap);
      if (!entries.ok()) return err(entries.error().into_run_error());
      auto made = set_from_entries(std::move(*entries), heap);
      if (!made.ok()) return err(made.error().into_run_error());
      return std::move(*made);
    }
  }
  return set_from_iterable(ctx, v, kSetEntryBytes);
}

Result<SetStorage, RunError> dict_keys_to_set(InterpContext& ctx, HeapId dict) { return dict_to_set<false>(ctx, dict); }
Result<SetStorage, RunError> dict_items_to_set(InterpContext& ctx, HeapId dict) { return dict_to_set<true>(ctx, dict); }

Result<SetStorage, RunError> set_union(InterpContext& ctx, const SetStorage& a, const SetStorage& b, bool presize) {
  Heap& heap = ctx.heap();
  // Without `presize` the clone of `a` already holds its elements, so only those of `b` are looked
  // up. Either way `a` goes in first, and its objects stay where both sides have equal elements.
  if (!presize) {
    auto start = set_clone(a, heap);
    if (!start.ok()) return err(start.error().into_run_error());
    return build(heap, std::move(*start), [&](SetStorage& out) { return insert_all(ctx, out, b); });
  }
  return build(heap, start_result(heap, true, a.len() + b.len()), [&](SetStorage& out) -> Result<void, RunError> {
    JEQ_TRY(insert_all(ctx, out, a));
    return insert_all(ctx, out, b);
  });
}

Result<SetStorage, RunError> set_intersection(InterpContext& ctx, const SetStorage& a, const SetStorage& b) {
  const bool walk_a = a.len() < b.len();
  return build(ctx.heap(), SetStorage{}, [&](SetStorage& out) {
    return walk_a ? filter_into(ctx, out, a, b, true) : filter_into(ctx, out, b, a, true);
  });
}

Result<SetStorage, RunError> set_difference(InterpContext& ctx, const SetStorage& a, const SetStorage& b,
                                            bool presize) {
  return build(ctx.heap(), start_result(ctx.heap(), presize, a.len()),
               [&](SetStorage& out) { return filter_into(ctx, out, a, b, false); });
}

Result<SetStorage, RunError> set_symmetric_difference(InterpContext& ctx, const SetStorage& a, const SetStorage& b,
                                                      bool presize) {
  // The sum is the largest possible result, reached when the operands share nothing.
  return build(ctx.heap(), start_result(ctx.heap(), presize, a.len() + b.len()),
               [&](SetStorage& out) -> Result<void, RunError> {
                 // Two passes fix the order, what only `a` has before what only `b` has: {1, 2} ^
                 // {2, 3} inserts 1, then 3.
                 JEQ_TRY(filter_into(ctx, out, a, b, false));
                 return filter_into(ctx, out, b, a, false);
               });
}

// An empty optional sends the caller on to the general path, while an error inside the optional is
// a real failure of the copy.
std::optional<Result<SetStorage, RunError>> set_with_itself(Heap& heap, BinaryOp op, const SetStorage& s) {
  if (op == BinaryOp::Xor) return Result<SetStorage, RunError>(SetStorage{});
  if (op != BinaryOp::Or && op != BinaryOp::And) return std::nullopt;
  auto copy = set_clone(s, heap);
  if (!copy.ok()) return Result<SetStorage, RunError>(err(copy.error().into_run_error()));
  return Result<SetStorage, RunError>(std::move(*copy));
}

// Returns a reference into the heap object, not a copy, so interpreted code that changes the set
// changes what the caller sees. Any other kind of object is fatal, so callers check the kind
// first.
const SetStorage& storage_of_set(Heap& heap, HeapId id) {
  const HeapObject& o = heap.get(id);
  if (const Set* s = o.get<Set>()) return s->storage;
  if (const FrozenSet* f = o.get<FrozenSet>()) return f->storage;
  fatal("storage_of_set: the object is no set or frozenset");
}

Result<bool, RunError> set_is_disjoint(InterpContext& ctx, const SetStorage& a, const SetStorage& b) {
  const SetStorage& walked = b.len() < a.len() ? b : a;
  const SetStorage& probed = b.len() < a.len() ? a : b;
  // Stays true when nothing is walked: an empty set is disjoint from every set.
  bool disjoint = true;
  auto r = walk(ctx.heap(), walked, [&](Value v) -> Result<bool, RunError> {
    OwnedValue held(ctx.heap(), v);
    auto in = contains(ctx, probed, v);
    JEQ_TRY(in);
    disjoint = !*in;
    // The first shared element answers false, which ends the walk with the verdict already stored.
    return disjoint;
  });
  JEQ_TRY(r);
  return disjoint;
}

Result<bool, RunError> set_is_subset(InterpContext& ctx, const SetStorage& a, const SetStorage& b) {
  // An empty `a` leaves this true. No shortcut on lengths is taken, so a larger `a` is walked
  // until its first element missing from `b`.
  bool subset = true;
  auto r = walk(ctx.heap(), a, [&](Value v) -> Result<bool, RunError> {
    OwnedValue held(ctx.heap(), v);
    auto in = contains(ctx, b, v);
    JEQ_TRY(in);
    subset = *in;
    return subset;
  });
  JEQ_TRY(r);
  return subset;
}

}  // namespace jeq::interp
