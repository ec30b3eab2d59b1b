#include "interp/types/sort.h"

#include <utility>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/heap/names.h"
#include "interp/ops/compare.h"
#include "interp/ops/dict_walk.h"
#include "interp/ops/sort_plan.h"
#include "interp/vm/call_result.h"

namespace jeq::interp {
namespace {

// Sorts the items themselves; the scratch is on the stack for short inputs.
Result<void, RunError> sort_without_key(Vm& vm, Value* items, size_t n, SortComparator& cmp) {
  auto less = [&cmp](const Value& a, const Value& b) { return cmp.less(a, b); };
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
  for (size_t k = 0; k < n; ++k) {
    if (auto t = heap.tracker().check_time_every_64(k); !t.ok()) {
      release_keys();
      return err(t.error().into_run_error());
    }
    auto kv = call_value_to_completion(vm, context, clone_ref(key, heap), ArgValues::one(clone_ref(items[k], heap)));
    if (!kv.ok()) {
      release_keys();
      return err(kv.take_error());
    }
    push_reserved(keys, *kv);
    push_reserved(order, k);
  }
  auto sorted = sort_indices_stable(heap.account(), order, [&](uint64_t i, uint64_t j) {
    return cmp.less(keys[i], keys[j]);
  });
  release_keys();
  if (!sorted.ok()) return err(sorted.error().into_run_error());
  if (std::optional<RunError> e = cmp.take_error()) return err(std::move(*e));
  apply_permutation(items, order);
  return {};
}

}  // namespace

bool SortComparator::less(const Value& a, const Value& b) {
  const uint64_t count = comparisons_++;
  if (error_) return false;
  if (auto t = vm_.heap().tracker().check_time_every_64(count); !t.ok()) {
    error_ = t.error().into_run_error();
    return false;
  }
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
