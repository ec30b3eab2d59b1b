#include "interp/types/sort.h"

#include <cmath>
#include <span>
#include <type_traits>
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
// items are numbers or strs, each comparison still one level of call depth;
// tuples whose items are ints, strs and floats other than NaN, the same
// kind at each position in every key, never leave the straight comparison
// below.
// Of these, the orders that are strict weak orders (all but floats with a
// NaN among them and tuples of other items) run no code of the run's and
// leave one stable result, whatever comparisons find it: their sort halves
// its insertions.
enum class KeyShape : uint8_t { Mixed, Int, Float, NanFloat, Str, Tuple, ScalarTuple };

bool is_str_key(const Heap& heap, const Value& v) {
  if (v.is(ValueKind::InternString)) return true;
  return v.is(ValueKind::Ref) && heap.get(v.as_ref()).kind() == HeapKind::Str;
}

// A tuple whose kind orders item by item (no compare of its own in its row).
bool is_tuple_key(const Heap& heap, const Value& v) {
  return v.is(ValueKind::Ref) && heap.get(v.as_ref()).kind() == HeapKind::Tuple &&
         kind_ops(HeapKind::Tuple).compare == nullptr;
}

[[gnu::always_inline]] inline const TupleItems& tuple_items(const Heap& heap, const Value& v) {
  return heap.get(v.as_ref()).get<Tuple>()->items;
}

// Whether tuple keys hold only ints, floats other than NaN and strs, each
// position of one of the three in every key that has it. Longer tuples are
// left to the general tuple order.
bool scalar_tuple_keys(const Heap& heap, const Value* keys, size_t n) {
  constexpr size_t kMaxItems = 16;
  enum class Item : uint8_t { Unseen, Int, Float, Str };
  Item at[kMaxItems] = {};
  for (size_t k = 0; k < n; ++k) {
    const TupleItems& items = tuple_items(heap, keys[k]);
    if (items.size() > kMaxItems) return false;
    for (size_t i = 0; i < items.size(); ++i) {
      const Value& v = items[i];
      const Item item = v.is(ValueKind::Int)                                  ? Item::Int
                        : v.is(ValueKind::Float) && !std::isnan(v.as_float()) ? Item::Float
                        : is_str_key(heap, v)                                 ? Item::Str
                                                                              : Item::Unseen;
      if (item == Item::Unseen) return false;
      if (at[i] == Item::Unseen) at[i] = item;
      if (at[i] != item) return false;
    }
  }
  return true;
}

KeyShape shape_of_keys(const Heap& heap, const Value* keys, size_t n) {
  if (n == 0) return KeyShape::Mixed;
  KeyShape shape = KeyShape::Mixed;
  if (keys[0].is(ValueKind::Int)) shape = KeyShape::Int;
  if (keys[0].is(ValueKind::Float)) shape = KeyShape::Float;
  if (is_str_key(heap, keys[0])) shape = KeyShape::Str;
  if (is_tuple_key(heap, keys[0])) shape = KeyShape::Tuple;
  bool nan = false;
  for (size_t i = 0; i < n; ++i) {
    const Value& k = keys[i];
    const bool same = shape == KeyShape::Int     ? k.is(ValueKind::Int)
                      : shape == KeyShape::Float ? k.is(ValueKind::Float)
                      : shape == KeyShape::Str   ? is_str_key(heap, k)
                      : shape == KeyShape::Tuple ? is_tuple_key(heap, k)
                                                 : false;
    if (!same) return KeyShape::Mixed;
    if (shape == KeyShape::Float && std::isnan(k.as_float())) nan = true;
  }
  if (nan) return KeyShape::NanFloat;
  if (shape == KeyShape::Tuple && scalar_tuple_keys(heap, keys, n)) return KeyShape::ScalarTuple;
  return shape;
}

// The order of two tuples of a ScalarTuple shape.
[[gnu::always_inline]] inline PyOrdering scalar_items_order(const Heap& heap, const Interns& interns,
                                                            const TupleItems& x_items, const TupleItems& y_items) {
  // Each read once: the items' place depends on their count.
  const std::span<const Value> x = x_items.view();
  const std::span<const Value> y = y_items.view();
  const size_t n = x.size() < y.size() ? x.size() : y.size();
  for (size_t i = 0; i < n; ++i) {
    const Value& p = x[i];
    const Value& q = y[i];
    if (p.is(ValueKind::Int)) {
      const int64_t u = p.as_int();
      const int64_t v = q.as_int();
      if (u != v) return u < v ? PyOrdering::Less : PyOrdering::Greater;
    } else if (p.is(ValueKind::Float)) {
      const double u = p.as_float();
      const double v = q.as_float();
      if (u < v) return PyOrdering::Less;
      if (v < u) return PyOrdering::Greater;
    } else if (!same_bits(p, q)) {
      const PyOrdering o = text_order(known_str_text(heap, interns, p), known_str_text(heap, interns, q));
      if (o != PyOrdering::Equal) return o;
    }
  }
  if (x.size() == y.size()) return PyOrdering::Equal;
  return x.size() < y.size() ? PyOrdering::Less : PyOrdering::Greater;
}

// Calls run(key_less, weak) with the strict order of two keys of a plain
// shape, the comparison counted and reversed as SortComparator::less would,
// and whether that order is a strict weak order (a std::bool_constant).
template <class Run>
auto with_plain_order(Vm& vm, KeyShape shape, SortComparator& cmp, Run&& run) {
  const Heap& heap = vm.heap();
  const Interns& interns = vm.interns();
  const bool reverse = cmp.reverse();
  constexpr std::true_type kWeak;
  constexpr std::false_type kNotWeak;
  auto counted = [&cmp, reverse](auto strictly_less) {
    return [&cmp, reverse, strictly_less](const Value& a, const Value& b) {
      if (!cmp.counted()) return false;
      return reverse ? strictly_less(b, a) : strictly_less(a, b);
    };
  };
  // Every comparison of the sort runs at the depth it starts at: when the
  // tuple order would be refused its level, every one is.
  if ((shape == KeyShape::Tuple || shape == KeyShape::ScalarTuple) && vm.native_levels_left() == 0) {
    shape = KeyShape::Mixed;
  }
  auto float_less = [](const Value& a, const Value& b) { return a.as_float() < b.as_float(); };
  switch (shape) {
    case KeyShape::Int:
      return run(counted([](const Value& a, const Value& b) { return a.as_int() < b.as_int(); }), kWeak);
    // A NaN is neither less nor greater, as in the general order.
    case KeyShape::Float: return run(counted(float_less), kWeak);
    case KeyShape::NanFloat: return run(counted(float_less), kNotWeak);
    case KeyShape::Str:
      return run(counted([&heap, &interns](const Value& a, const Value& b) {
                   if (a.is(ValueKind::InternString) && same_bits(a, b)) return false;
                   return text_order(known_str_text(heap, interns, a), known_str_text(heap, interns, b)) ==
                          PyOrdering::Less;
                 }),
                 kWeak);
    case KeyShape::Tuple: {
      const PyOrdering before = reverse ? PyOrdering::Greater : PyOrdering::Less;
      return run(
          [&heap, &interns, &cmp, before](const Value& a, const Value& b) {
            if (!cmp.counted()) return false;
            const std::span<const Value> x = tuple_items(heap, a).view();
            const std::span<const Value> y = tuple_items(heap, b).view();
            const std::optional<PyOrdering> q =
                quick_items_order(heap, interns, x.data(), x.size(), y.data(), y.size());
            if (!q) return cmp.ordered_less(a, b);
            return *q == before;
          },
          kNotWeak);
    }
    case KeyShape::ScalarTuple: {
      const PyOrdering before = reverse ? PyOrdering::Greater : PyOrdering::Less;
      return run(
          [&heap, &interns, &cmp, before](const Value& a, const Value& b) {
            if (!cmp.counted()) return false;
            return scalar_items_order(heap, interns, tuple_items(heap, a), tuple_items(heap, b)) == before;
          },
          kWeak);
    }
    case KeyShape::Mixed: break;
  }
  return run([&cmp](const Value& a, const Value& b) { return cmp.less(a, b); }, kNotWeak);
}

// Sorts the items themselves; the scratch is on the stack for short inputs.
template <bool kWeakOrder, class Less>
Result<void, RunError> sort_items(Vm& vm, Value* items, size_t n, Less less) {
  const size_t need = sort_scratch_len(n);
  constexpr size_t kStackScratch = 256;
  if (need <= kStackScratch) {
    Value buffer[kStackScratch];
    stable_sort_plan<kWeakOrder>(items, n, buffer, less);
  } else {
    ValueVec scratch;
    if (auto room = scratch.resize(vm.heap().account(), need, Value::none()); !room.ok()) {
      return err(room.error().into_run_error());
    }
    stable_sort_plan<kWeakOrder>(items, n, scratch.data(), less);
  }
  return {};
}

Result<void, RunError> sort_without_key(Vm& vm, Value* items, size_t n, SortComparator& cmp) {
  const KeyShape shape = shape_of_keys(vm.heap(), items, n);
  JEQ_TRY(with_plain_order(vm, shape, cmp, [&](auto less, auto weak) {
    return sort_items<decltype(weak)::value>(vm, items, n, less);
  }));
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
  auto sorted = with_plain_order(vm, shape, cmp, [&](auto key_less, auto weak) {
    return sort_indices_stable<decltype(weak)::value>(heap.account(), order, [&](uint64_t i, uint64_t j) {
      return key_less(keys[i], keys[j]);
    });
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
