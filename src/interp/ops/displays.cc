/*
 * Moves owned values into dicts, sets, lists and tuples and accounts for their references on
 * success and on failure. The insert calls take over the item, or key and value, they are handed
 * even when they fail, so a failing loop releases only what lies behind the current position. A
 * new dict or set sits in an OwnedValue until take() hands it out, so an early return drops it
 * with its contents. For ** entries, dict_pairs_of makes the references that dict_store_pairs and
 * merge_keyword_pairs use up. Growing an existing set or dict is not undone on error: what was
 * stored before the failure stays.
 */
#include "interp/ops/displays.h"

#include <string>

#include "base/fatal.h"
#include "interp/heap/dict.h"
#include "interp/heap/hash.h"
#include "interp/heap/set_storage.h"
#include "interp/ops/seq.h"

namespace jeq::interp {
namespace {

// Releases items [from, size) of a consumed vector: those a failed step
// never reached.
void release_items_from(Heap& heap, const ValueVec& items, size_t from) {
  for (size_t i = from; i < items.size(); ++i) heap.release(items[i]);
}

}  // namespace

// A `from` equal to the size releases nothing, which is what callers pass when the last pair is
// the one that failed.
void release_dict_pairs(Heap& heap, const RunVec<DictEntry>& pairs, size_t from) {
  for (size_t i = from; i < pairs.size(); ++i) {
    heap.release(pairs[i].key);
    heap.release(pairs[i].value);
  }
}

// `flat` must have an even length, since the loop reads flat[i + 1] unchecked. `pairs` only sizes
// the dict beforehand; the loop runs by the length of `flat`.
Result<Value, RunError> dict_of_pairs(InterpContext& ctx, ValueVec flat, uint64_t pairs) {
  Heap& heap = ctx.heap();
  auto made = dict_with_capacity(heap.account(), pairs);
  if (!made.ok()) {
    release_items_from(heap, flat, 0);
    return err(made.error().into_run_error());
  }
  auto placed = heap.new_object(std::move(*made));
  if (!placed.ok()) {
    release_items_from(heap, flat, 0);
    return placed;
  }
  OwnedValue dict(heap, *placed);
  for (size_t i = 0; i < flat.size(); i += 2) {
    HeapPtr p = heap.read_ptr(dict.get().as_ref());
    auto r = dict_set_item(*p.get<Dict>(), flat[i], flat[i + 1], ctx);
    p.close();
    if (!r.ok()) {
      // With flat = k0 v0 k1 v1 and a failure at i = 0, the release starts at index 2, so k1 and
      // v1 go here and k0 and v0 are left to dict_set_item.
      release_items_from(heap, flat, i + 2);
      return err(r.take_error());
    }
    // A repeated key gives back the value it displaced, which now belongs to this loop.
    if (*r) heap.release(**r);
  }
  return dict.take();
}

Result<Value, RunError> set_of_items(InterpContext& ctx, ValueVec items) {
  Heap& heap = ctx.heap();
  auto placed = heap.new_object(Set{});
  if (!placed.ok()) {
    release_items_from(heap, items, 0);
    return placed;
  }
  OwnedValue set(heap, *placed);
  for (size_t i = 0; i < items.size(); ++i) {
    HeapPtr p = heap.read_ptr(set.get().as_ref());
    auto r = set_insert(p.get<Set>()->storage, items[i], ctx);
    p.close();
    if (!r.ok()) {
      release_items_from(heap, items, i + 1);
      return err(r.take_error());
    }
  }
  return set.take();
}

Result<void, RunError> set_add_items(InterpContext& ctx, HeapId set, ValueVec items) {
  Heap& heap = ctx.heap();
  HeapPtr p = heap.read_ptr(set);
  Set* s = p.get<Set>();
  if (s == nullptr) {
    fatal("internal error: entered unreachable code: SetExtend: heap entry is always a Set — compiler invariant");
  }
  for (size_t i = 0; i < items.size(); ++i) {
    auto r = set_add(s->storage, items[i], ctx);
    if (!r.ok()) {
      // One pointer serves the whole loop, so it is closed by hand before the remaining items are
      // released.
      p.close();
      release_items_from(heap, items, i + 1);
      return err(r.take_error());
    }
  }
  return {};
}

Result<void, RunError> list_append_items(Heap& heap, HeapId list, ValueVec items) {
  List* l = heap.get(list).get<List>();
  if (l == nullptr) fatal("list_extend: expected List on heap");
  auto grown = l->items.append(heap.account(), items.data(), items.size());
  if (!grown.ok()) {
    release_items_from(heap, items, 0);
    return err(grown.error().into_run_error());
  }
  // The flag is only ever switched on here: appending plain ints to a list that already holds
  // references leaves it true.
  for (const Value& v : items) l->has_refs = l->has_refs || v.is(ValueKind::Ref);
  return {};
}

Result<Value, RunError> tuple_of_list(Heap& heap, Value list) {
  OwnedValue owned(heap, list);
  ValueVec items;
  List* l = heap.get(list.as_ref()).get<List>();
  // With a count of 1 the reference in `owned` is the only one, so nobody can see the list lose
  // its items. Any other holder must keep its list intact, hence the copy with new references
  // below.
  if (heap.refcount(list.as_ref()) == 1) {
    items = std::move(l->items);
  } else {
    auto copy = clone_values_checked(heap, std::span<const Value>(l->items.data(), l->items.size()));
    JEQ_TRY(copy);
    items = std::move(*copy);
  }
  return new_tuple_value(heap, std::move(items));
}

Result<std::optional<RunVec<DictEntry>>, RunError> dict_pairs_of(Heap& heap, const Value& v) {
  if (!v.is(ValueKind::Ref)) return std::optional<RunVec<DictEntry>>();
  const Dict* d = heap.get(v.as_ref()).get<Dict>();
  if (d == nullptr) return std::optional<RunVec<DictEntry>>();
  // The copy duplicates the entries without counting them, so a failure here has no references to
  // undo. The loop below then takes one reference for each key and value.
  auto copy = RunVec<DictEntry>::copy_of(heap.account(), d->entries.data(), d->entries.size());
  if (!copy.ok()) return err(copy.error().into_run_error());
  for (const DictEntry& e : *copy) {
    clone_ref(e.key, heap);
    clone_ref(e.value, heap);
  }
  return std::optional<RunVec<DictEntry>>(std::move(*copy));
}

Result<void, RunError> dict_store_pairs(InterpContext& ctx, HeapId target, RunVec<DictEntry> pairs) {
  Heap& heap = ctx.heap();
  if (heap.get(target).get<Dict>() == nullptr) {
    fatal("internal error: entered unreachable code: DictUpdate: heap entry is always a Dict — compiler invariant");
  }
  // The pointer to the target is opened and closed for each pair, so a displaced value is released
  // only once the pointer is closed.
  for (size_t i = 0; i < pairs.size(); ++i) {
    HeapPtr p = heap.read_ptr(target);
    auto r = dict_set_item(*p.get<Dict>(), pairs[i].key, pairs[i].value, ctx);
    p.close();
    if (!r.ok()) {
      release_dict_pairs(heap, pairs, i + 1);
      return err(r.take_error());
    }
    if (*r) heap.release(**r);
  }
  return {};
}

RunError dict_merge_not_mapping_error(std::string_view function, std::string_view type_name) {
  return exc_error(ExcType::TypeError,
                   std::string(function) + "() argument after ** must be a mapping, not " + std::string(type_name));
}

Result<void, RunError> merge_keyword_pairs(InterpContext& ctx, HeapId kwargs, RunVec<DictEntry> pairs,
                                           std::string_view function) {
  Heap& heap = ctx.heap();
  if (heap.get(kwargs).get<Dict>() == nullptr) {
    fatal("internal error: entered unreachable code: DictMerge: entry is not a Dict");
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Value key = pairs[i].key;
    auto text = str_text(key, heap, ctx.interns());
    if (!text) {
      // Pair i has not been handed to the dict yet, so the release starts at i here, but at i + 1
      // after dict_set_item.
      release_dict_pairs(heap, pairs, i);
      return err(exc_error(ExcType::TypeError, "keywords must be strings"));
    }
    // The text is copied because dict_set_item takes over the key, while the duplicate error below
    // still needs the name.
    const std::string name(*text);
    HeapPtr p = heap.read_ptr(kwargs);
    auto r = dict_set_item(*p.get<Dict>(), key, pairs[i].value, ctx);
    p.close();
    if (!r.ok()) {
      release_dict_pairs(heap, pairs, i + 1);
      return err(r.take_error());
    }
    // A displaced value is how a duplicate shows itself: merging a=2 into keywords holding a=1
    // hands back 1. The new value is already stored by then, so the keywords are changed although
    // the call fails.
    if (*r) {
      heap.release(**r);
      release_dict_pairs(heap, pairs, i + 1);
      return err(exc_error(ExcType::TypeError,
                           std::string(function) + "() got multiple values for keyword argument '" + name + "'"));
    }
  }
  return {};
}

}  // namespace jeq::interp
