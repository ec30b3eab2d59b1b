/*
 * Fills dicts and Counters from another dict or an iterable, and Counters from keyword arguments
 * too. dict_update_from_source stores each pair as it reads it, while counter_update_from first
 * collects its input into a vector of owned references and then applies them. References are
 * counted by hand, so many releases stand before the error check that follows a call, to cover
 * success and failure alike. An error part-way does not undo the entries already stored.
 */
#include "interp/types/collection_build.h"

#include <algorithm>

#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/heap/set_storage.h"
#include "interp/ops/dict_walk.h"
#include "interp/ops/dispatch.h"
#include "interp/types/counter/operators.h"
#include "interp/types/str/char_tally.h"
#include "interp/vm/iter.h"

namespace jeq::interp::types {
namespace {

// TypeError "dictionary update sequence element has length {}; 2 is required".
RunError pair_length_error(std::string_view length) {
  return exc_error(ExcType::TypeError,
                   "dictionary update sequence element has length " + std::string(length) + "; 2 is required");
}

// Stores key and value (consumed), releasing a value they replace.
Result<void, RunError> store_pair(Vm& vm, Dict& d, Value key, Value value) {
  auto replaced = dict_set_item(d, key, value, vm);
  JEQ_TRY(replaced);
  // The dict has given up the old value by now, so its reference is dropped here; a new key
  // replaces nothing.
  if (*replaced) vm.heap().release(**replaced);
  return {};
}

// New references to the entries of a dict (borrowed), charged.
Result<RunVec<ValuePair>, RunError> dict_entry_pairs(Heap& heap, const Dict& d) {
  RunVec<ValuePair> pairs;
  // Room is reserved before the first reference is taken, so a failure here has nothing to
  // release.
  if (auto room = pairs.reserve(heap.account(), d.len()); !room.ok()) return err(room.error().into_run_error());
  for (const DictEntry& e : d.entries)
    push_reserved(pairs, ValuePair{clone_ref(e.key, heap), clone_ref(e.value, heap)});
  return pairs;
}

// Entries before `from` must already be consumed; they are dropped without a release. If pair 1 of
// 5 fails, the caller passes 2 and pairs 2 to 4 are released.
void release_pairs(Heap& heap, RunVec<ValuePair>& pairs, size_t from) {
  for (size_t i = from; i < pairs.size(); ++i) {
    heap.release(pairs[i].first);
    heap.release(pairs[i].second);
  }
  pairs.clear();
}

const Dict* heap_dict(Heap& heap, const Value& v) {
  return v.is(ValueKind::Ref) ? heap.get(v.as_ref()).get<Dict>() : nullptr;
}

// One element of a dict's iterable source (consumed) as its key and value.
Result<ValuePair, RunError> element_pair(Vm& vm, Value element) {
  Heap& heap = vm.heap();
  // A pair as a tuple or list of two gives its items without an iterator.
  if (element.is(ValueKind::Ref)) {
    const HeapObject& o = heap.get(element.as_ref());
    ItemsPtr items = nullptr;
    if (const Tuple* t = o.get<Tuple>()) items = &t->items;
    if (const List* l = o.get<List>()) items = &l->items;
    // Other lengths fall through to the iterator, which words their errors: one item gives length
    // 1, three give "> 2".
    if (items != nullptr && items->size() == 2) {
      // Both items are cloned before the element is released, as that may free the tuple or list
      // holding them.
      const ValuePair pair{clone_ref((*items)[0], heap), clone_ref((*items)[1], heap)};
      heap.release(element);
      return pair;
    }
  }
  auto iterator = get_iter(vm, element);
  heap.release(element);
  JEQ_TRY(iterator);
  OwnedValue owned_iterator(heap, *iterator);
  IterReader reader(vm, *iterator);
  auto first = reader.next();
  JEQ_TRY(first);
  if (!*first) return err(pair_length_error("0"));
  // The key is owned from here on, so the early returns below release it.
  OwnedValue key(heap, **first);
  auto second = reader.next();
  JEQ_TRY(second);
  if (!*second) return err(pair_length_error("1"));
  OwnedValue value(heap, **second);
  // A third item is asked for only to detect excess length; reading stops there, so even an
  // endless iterator fails promptly.
  auto third = reader.next();
  JEQ_TRY(third);
  if (*third) {
    heap.release(**third);
    return err(pair_length_error("> 2"));
  }
  return ValuePair{key.take(), value.take()};
}

Dict& counter_dict(Heap& heap, HeapId counter) {
  Dict* d = heap.get(counter).get<Dict>();
  if (d == nullptr) fatal("counter_update_from: the Counter is no dict");
  return *d;
}

// Stores pairs (consumed) in a Counter: as they are into an empty Counter
// when adding, else each through counter_add_to_key in pair form.
Result<void, RunError> counter_apply_pairs(Vm& vm, HeapId counter, RunVec<ValuePair> pairs, bool subtract) {
  Heap& heap = vm.heap();
  // Decided once, before the loop: the first store makes the Counter non-empty, yet the remaining
  // pairs must still be stored as they are.
  const bool store_plain = !subtract && counter_dict(heap, counter).len() == 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    Result<void, RunError> step =
        store_plain ? store_pair(vm, counter_dict(heap, counter), pairs[i].first, pairs[i].second)
                    : counter_add_to_key(vm, counter, pairs[i].first, pairs[i].second, subtract, true);
    // store_pair consumes its pair but counter_add_to_key does not, so only the second case
    // releases here, before the error check so that a failed pair is released too.
    if (!store_plain) {
      heap.release(pairs[i].first);
      heap.release(pairs[i].second);
    }
    if (!step.ok()) {
      release_pairs(heap, pairs, i + 1);
      return step;
    }
  }
  return {};
}

}  // namespace

Result<void, RunError> dict_update_from_source(Vm& vm, Dict& d, Value source) {
  Heap& heap = vm.heap();
  if (heap_dict(heap, source) != nullptr) {
    // The live source is walked: a size change (a key's __hash__ adding to
    // it) ends the walk at its next step; a dict updated from itself only
    // replaces values.
    OwnedValue held(heap, source);
    DepthGuard depth(vm);
    JEQ_TRY(depth);
    HeapPtr reader = heap.read_ptr(source.as_ref());
    DictWalk walk(heap, source.as_ref());
    for (;;) {
      auto step = walk.advance_checked();
      JEQ_TRY(step);
      if (!*step) return {};
      JEQ_TRY(store_pair(vm, d, clone_ref(walk.key(), heap), clone_ref(walk.value(), heap)));
    }
  }
  auto iterator = get_iter(vm, source);
  heap.release(source);
  JEQ_TRY(iterator);
  OwnedValue owned(heap, *iterator);
  IterReader reader(vm, *iterator);
  for (;;) {
    auto element = reader.next();
    JEQ_TRY(element);
    if (!*element) return {};
    auto pair = element_pair(vm, **element);
    // element_pair has consumed the element whether or not it failed. A bad third element leaves
    // the first two pairs in the dict.
    JEQ_TRY(pair);
    JEQ_TRY(store_pair(vm, d, pair->first, pair->second));
  }
}

Result<void, RunError> counter_update_from(Vm& vm, HeapId counter, std::optional<Value> source, KwargsValues keywords,
                                           bool subtract) {
  Heap& heap = vm.heap();
  // Releases the keywords at every return, including errors raised while the source is still being
  // counted.
  struct KeywordsGuard {
    Heap& heap;
    KwargsValues& keywords;
    ~KeywordsGuard() { keywords.release(heap); }
  } keywords_guard{heap, keywords};
  if (source && !source->is(ValueKind::None)) {
    if (const Dict* from = heap_dict(heap, *source)) {
      // The entries are copied first because the source may be the Counter itself, whose values
      // change during the additions; `from` is not used after the release.
      auto pairs = dict_entry_pairs(heap, *from);
      heap.release(*source);
      JEQ_TRY(pairs);
      JEQ_TRY(counter_apply_pairs(vm, counter, std::move(*pairs), subtract));
    } else {
      auto items = collect_iterable(vm, *source);
      JEQ_TRY(items);
      std::optional<AsciiCharTally> tally;
      // With a tally each distinct character is added once with its total: the six items of
      // "banana" take three additions.
      if (counter_dict(heap, counter).len() == 0) tally = tally_ascii_chars(*items);
      if (tally) {
        // Interned strs: nothing to release.
        for (size_t i = 0; i < tally->distinct; ++i) {
          const uint8_t c = tally->order[i];
          JEQ_TRY(counter_add_to_key(vm, counter, Value::intern_string(StringId{c}), Value::integer(tally->counts[c]),
                                     subtract, false));
        }
      } else {
        const Value one = Value::integer(1);
        for (size_t i = 0; i < items->size(); ++i) {
          auto added = counter_add_to_key(vm, counter, (*items)[i], one, subtract, false);
          heap.release((*items)[i]);
          if (!added.ok()) {
            // The failed item was released just above; the ones after it are still owned here.
            for (size_t j = i + 1; j < items->size(); ++j) heap.release((*items)[j]);
            return added;
          }
        }
      }
    }
  }
  // Keywords come after the source and add to its counts: "aab" with a=3 first gives a 2 and b 1,
  // then a 5.
  if (!keywords.has_keywords()) return {};
  RunVec<ValuePair> pairs;
  if (auto room = pairs.reserve(heap.account(), keywords.size()); !room.ok()) {
    return err(room.error().into_run_error());
  }
  for (size_t i = 0; i < keywords.size(); ++i) {
    // The vector needs references of its own, since applying the pairs consumes them and the guard
    // releases the originals.
    push_reserved(pairs, ValuePair{clone_ref(keywords.name(i), heap), clone_ref(keywords.value(i), heap)});
  }
  return counter_apply_pairs(vm, counter, std::move(pairs), subtract);
}

}  // namespace jeq::interp::types
