#include "interp/types/sort.h"

#include <utility>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/heap/names.h"
#include "interp/ops/compare.h"
#include "interp/ops/dict_walk.h"
#include "interp/ops/kind_ops.h"
#include "interp/ops/order.h"
#include "interp/ops/quick_order.h"
#include "interp/ops/sort_plan.h"
#include "interp/vm/call_result.h"

namespace jeq::interp {
namespace {

// Keys all of one plain kind are ordered by their values without the
// general comparison: ints and floats as they stand, strs by their texts.
// Any other mix goes through SortComparator::less. No comparison of such
// keys can fail, and their order and the comparisons counted toward the
// time limit are the general path's.
// Keys that are all tuples are ordered item by item in place while the
// items are numbers or strs, each comparison still one level of call depth.
enum class KeyShape : uint8_t { Mixed, Int, Float, Str, Tuple };

bool is_str_key(const Heap& heap, const Value& v) {
  if (v.is(ValueKind::InternString)) return true;
  return v.is(ValueKind::Ref) && heap.get(v.as_ref()).kind() == HeapKind::Str;
}

// A tuple whose kind orders item by item (no compare of its own in its row).
bool is_tuple_key(const Heap& heap, const Value& v) {
  return v.is(ValueKind::Ref) && heap.get(v.as_ref()).kind() == HeapKind::Tuple &&
         kind_ops(HeapKind::Tuple).compare == nullptr;
}

KeyShape shape_of_keys(const Heap& heap, const Value* keys, size_t n) {
  if (n == 0) return KeyShape::Mixed;
  KeyShape shape = KeyShape::Mixed;
  if (keys[0].is(ValueKind::Int)) shape = KeyShape::Int;
  if (keys[0].is(ValueKind::Float)) shape = KeyShape::Float;
  if (is_str_key(heap, keys[0])) shape = KeyShape::Str;
  if (is_tuple_key(heap, keys[0])) shape = KeyShape::Tuple;
  for (size_t i = 0; i < n; ++i) {
    const Value& k = keys[i];
    const bool same = shape == KeyShape::Int     ? k.is(ValueKind::Int)
                      : shape == KeyShape::Float ? k.is(ValueKind::Float)
                      : shape == KeyShape::Str   ? is_str_key(heap, k)
                      : shape == KeyShape::Tuple ? is_tuple_key(heap, k)
                                                 : false;
    if (!same) return KeyShape::Mixed;
  }
  return shape;
}

// Calls run(key_less) with the strict order of two keys of a plain shape,
// the comparison counted and reversed as SortComparator::less would.
template <class Run>
auto with_plain_order(Vm& vm, KeyShape shape, SortComparator& cmp, Run&& run) {
  const Heap& heap = vm.heap();
  const Interns& interns = vm.interns();
  const bool reverse = cmp.reverse();
  auto counted = [&cmp, reverse](auto strictly_less) {
    return [&cmp, reverse, strictly_less](const Value& a, const Value& b) {
      if (!cmp.counted()) return false;
      return reverse ? strictly_less(b, a) : strictly_less(a, b);
    };
  };
  // Every comparison of the sort runs at the depth it starts at: when the
  // tuple order would be refused its level, every one is.
  if (shape == KeyShape::Tuple && vm.native_levels_left() == 0) shape = KeyShape::Mixed;
  switch (shape) {
    case KeyShape::Int: return run(counted([](const Value& a, const Value& b) { return a.as_int() < b.as_int(); }));
    // A NaN is neither less nor greater, as in the general order.
    case KeyShape::Float:
      return run(counted([](const Value& a, const Value& b) { return a.as_float() < b.as_float(); }));
    case KeyShape::Str:
      return run(counted([&heap, &interns](const Value& a, const Value& b) {
        if (a.is(ValueKind::InternString) && same_bits(a, b)) return false;
        return text_order(known_str_text(heap, interns, a), known_str_text(heap, interns, b)) == PyOrdering::Less;
      }));
    case KeyShape::Tuple: {
      const PyOrdering before = reverse ? PyOrdering::Greater : PyOrdering::Less;
      return run([&heap, &interns, &cmp, before](const Value& a, const Value& b) {
        if (!cmp.counted()) return false;
        const ValueVec& x = heap.get(a.as_ref()).get<Tuple>()->items;
        const ValueVec& y = heap.get(b.as_ref()).get<Tuple>()->items;
        const std::optional<PyOrdering> q = quick_items_order(heap, interns, x.data(), x.size(), y.data(), y.size());
        if (!q) return cmp.ordered_less(a, b);
        return *q == before;
      });
    }
    case KeyShape::Mixed: break;
  }
  return run([&cmp](const Value& a, const Value& b) { return cmp.less(a, b); });
}

// Sorts the items themselves; the scratch is on the stack for short inputs.
template <class Less>
Result<void, RunError> sort_items(Vm& vm, Value* items, size_t n, Less less) {
  const size_t need = sort_scratch_len(n);
  constexpr size_t kStackScratch = 256;
  if (need <= kStackScratch) {
    Value buffer[kStackScratch];
    stable_sort_plan(items, n, buffer, less);
  } else {
    ValueVec scratch;
    if (auto room = scratch.resize(vm.heap().account(), need, Value::none()); !room.ok()) {
      return err(room.error().into_run_error());
    }
    stable_sort_plan(items, n, scratch.data(), less);
  }
  return {};
}

Result<void, RunError> sort_without_key(Vm& vm, Value* items, size_t n, SortComparator& cmp) {
  const KeyShape shape = shape_of_keys(vm.heap(), items, n);
  JEQ_TRY(with_plain_order(vm, shape, cmp, [&](auto less) { return sort_items(vm, items, n, less); }));
  if (std::optional<RunError> e = cmp.take_error()) return err(std::move(*e));
  return {};
}

// Moves items so that position p receives items[order[p]], following each
// cycle of the permutation once.
void apply_permutation(Value* items, RunVec<uint64_t>& order) {
  const size_t n = order.size();
  for (size_t start = 0; start < n; ++start) {
    if (order[start] == start) continue;
    const Value held = items[start];
    size_t p = start;
    while (order[p] != start) {
      const size_t from = order[p];
      items[p] = items[from];
      order[p] = p;
      p = from;
    }
    items[p] = held;
    order[p] = p;
  }
}

Result<void, RunError> sort_with_key(Vm& vm, std::string_view context, Value* items, size_t n, const Value& key,
                                     SortComparator& cmp) {
  Heap& heap = vm.heap();
  ValueVec keys;
  RunVec<uint64_t> order;
  auto release_keys = [&] {
    for (const Value& k : keys) heap.release(k);
  };
  if (auto room = keys.reserve(heap.account(), n); !room.ok()) return err(room.error().into_run_error());
  if (auto room = order.reserve(heap.account(), n); !room.ok()) return err(room.error().into_run_error());
  ItemCaller key_of(vm, context, key);
  for (size_t k = 0; k < n; ++k) {
    if (auto t = heap.tracker().check_time_every_64(k); !t.ok()) {
      release_keys();
      return err(t.error().into_run_error());
    }
    auto kv = key_of.call(clone_ref(items[k], heap));
    if (!kv.ok()) {
      release_keys();
      return err(kv.take_error());
    }
    push_reserved(keys, *kv);
    push_reserved(order, k);
  }
  const KeyShape shape = shape_of_keys(heap, keys.data(), keys.size());
  auto sorted = with_plain_order(vm, shape, cmp, [&](auto key_less) {
    return sort_indices_stable(heap.account(), order,
                               [&](uint64_t i, uint64_t j) { return key_less(keys[i], keys[j]); });
  });
  release_keys();
  if (!sorted.ok()) return err(sorted.error().into_run_error());
  if (std::optional<RunError> e = cmp.take_error()) return err(std::move(*e));
  apply_permutation(items, order);
  return {};
}

}  // namespace

bool SortComparator::clock_checked(uint64_t count) {
  if (auto t = vm_.heap().tracker().check_time_every_64(count); !t.ok()) {
    error_ = t.error().into_run_error();
    return false;
  }
  return true;
}

bool SortComparator::less(const Value& a, const Value& b) { return counted() && ordered_less(a, b); }

bool SortComparator::ordered_less(const Value& a, const Value& b) {
  auto order = py_cmp(vm_, a, b);
  if (!order.ok()) {
    error_ = order.take_error();
    return false;
  }
  switch (*order) {
    case PyOrdering::Less: return !reverse_;
    case PyOrdering::Greater: return reverse_;
    case PyOrdering::Equal:
    case PyOrdering::Unordered: return false;
    case PyOrdering::Incomparable: break;
  }
  error_ = compare_not_supported_error("<", vm_.type_name_of(a), vm_.type_name_of(b));
  return false;
}

Result<void, RunError> sort_values(Vm& vm, std::string_view context, Value* items, size_t n, ArgValues keywords) {
  Heap& heap = vm.heap();
  BoundArgs<2> bound(kListSortSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(keywords), vm.interns()));
  bool reverse = false;
  if (std::optional<Value> r = bound.take(1)) {
    OwnedValue held(heap, *r);
    auto truth = vm.truth(*r);
    JEQ_TRY(truth);
    reverse = *truth;
  }
  std::optional<Value> key = bound.take(0);
  OwnedValue key_held(heap, key.value_or(Value::none()));
  SortComparator cmp(vm, reverse);
  if (!key || key->is(ValueKind::None)) return sort_without_key(vm, items, n, cmp);
  return sort_with_key(vm, context, items, n, *key, cmp);
}

}  // namespace jeq::interp
