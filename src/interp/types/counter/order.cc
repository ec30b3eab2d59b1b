#include "interp/types/counter/order.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/heap/names.h"
#include "interp/ops/compare.h"
#include "interp/ops/dict_walk.h"
#include "interp/ops/heap_eq.h"
#include "interp/ops/seq.h"
#include "interp/ops/sort_plan.h"

namespace jeq::interp {
namespace {

using Answer = Result<std::optional<bool>, RunError>;
using CountPairs = RunVec<ValuePair>;

// Appends a pair (consumed); both are released when the memory limit refuses.
Result<void, RunError> add_pair(Heap& heap, CountPairs& out, Value a, Value b) {
  auto grown = out.push_back(heap.account(), ValuePair{a, b});
  if (grown.ok()) return {};
  heap.release(a);
  heap.release(b);
  return err(grown.error().into_run_error());
}

const Dict* counter_of(Heap& heap, const Value& v) {
  if (!v.is(ValueKind::Ref)) return nullptr;
  const Dict* d = heap.get(v.as_ref()).get<Dict>();
  if (d == nullptr || d->kind == nullptr || d->kind->tag != DictKind::Tag::Counter) return nullptr;
  return d;
}

// The stored count of a key (borrowed) as a new reference, none when absent.
Result<std::optional<Value>, RunError> count_of(InterpContext& ctx, HeapId dict, const Value& key) {
  Dict& d = *ctx.heap().get(dict).get<Dict>();
  auto found = dict_find_key(d, key, ctx);
  JEQ_TRY(found);
  const Dict& now = *ctx.heap().get(dict).get<Dict>();
  if (!found->position || *found->position >= now.entries.size()) return std::optional<Value>();
  return std::optional<Value>(clone_ref(now.entries[*found->position].value, ctx.heap()));
}

// The pairs (left count, right count) over the union of keys: the left
// Counter's keys in its order, then the keys only the right one has.
Result<void, RunError> collect_pairs(InterpContext& ctx, HeapId l, HeapId r, const EntrySnapshot& left,
                                     const EntrySnapshot& right, CountPairs& out) {
  Heap& heap = ctx.heap();
  for (const auto& [key, count] : left) {
    auto other = count_of(ctx, r, key);
    JEQ_TRY(other);
    JEQ_TRY(add_pair(heap, out, clone_ref(count, heap), other->value_or(Value::integer(0))));
  }
  for (const auto& [key, count] : right) {
    auto mine = count_of(ctx, l, key);
    JEQ_TRY(mine);
    if (mine->has_value()) {
      heap.release(**mine);
      continue;
    }
    JEQ_TRY(add_pair(heap, out, Value::integer(0), clone_ref(count, heap)));
  }
  return {};
}

// Walks the pairs in order: the first pair against the inclusion decides.
Answer compare_pairs(InterpContext& ctx, CompareOp op, const CountPairs& pairs) {
  const bool at_most = op == CompareOp::Lt || op == CompareOp::Le;
  bool strict = false;
  for (const auto& [a, b] : pairs) {
    auto o = py_cmp(ctx, a, b);
    JEQ_TRY(o);
    switch (*o) {
      case PyOrdering::Equal: break;
      case PyOrdering::Less:
        if (!at_most) return std::optional<bool>(false);
        strict = true;
        break;
      case PyOrdering::Greater:
        if (at_most) return std::optional<bool>(false);
        strict = true;
        break;
      case PyOrdering::Unordered: return std::optional<bool>(false);
      case PyOrdering::Incomparable:
        return err(compare_not_supported_error(at_most ? "<=" : ">=", value_type_name(a, ctx.heap(), ctx.interns()),
                                               value_type_name(b, ctx.heap(), ctx.interns())));
    }
  }
  const bool strict_op = op == CompareOp::Lt || op == CompareOp::Gt;
  return std::optional<bool>(!strict_op || strict);
}

// Every count of `walked` equals the other Counter's count for its key, a
// missing one counting as zero (the int 0 compared with the count); with
// `only_missing`, only the keys the other Counter lacks are looked at.
EqResult counter_side(InterpContext& ctx, HeapId walked, HeapId other, bool only_missing) {
  Heap& heap = ctx.heap();
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  DictWalk walk(heap, walked);
  for (;;) {
    auto p = walk.advance_checked();
    JEQ_TRY(p);
    if (!*p) return EqAnswer::Equal;
    auto stored = count_of(ctx, other, walk.key());
    JEQ_TRY(stored);
    Result<bool, RunError> e = true;
    if (stored->has_value()) {
      OwnedValue count(heap, **stored);
      if (only_missing) continue;
      e = items_equal(ctx, walk.value(), count.get());
    } else {
      e = items_equal(ctx, walk.value(), Value::integer(0));
    }
    JEQ_TRY(e);
    if (!*e) return EqAnswer::Unequal;
  }
}

}  // namespace

EqResult counter_eq(InterpContext& ctx, HeapId left, HeapId right) {
  Heap& heap = ctx.heap();
  HeapPtr hold_left = heap.read_ptr(left);
  HeapPtr hold_right = heap.read_ptr(right);
  auto a = counter_side(ctx, left, right, false);
  if (!a.ok() || *a != EqAnswer::Equal) return a;
  // The right Counter's walk holds its own level inside the left one's.
  DepthGuard outer(ctx);
  JEQ_TRY(outer);
  return counter_side(ctx, right, left, true);
}

Answer counter_inclusion(InterpContext& ctx, CompareOp op, const Value& l, const Value& r) {
  Heap& heap = ctx.heap();
  if (counter_of(heap, l) == nullptr || counter_of(heap, r) == nullptr) return std::optional<bool>();
  HeapPtr hold_left = heap.read_ptr(l.as_ref());
  HeapPtr hold_right = heap.read_ptr(r.as_ref());
  auto left = dict_entries_snapshot(heap, l.as_ref());
  JEQ_TRY(left);
  auto right = dict_entries_snapshot(heap, r.as_ref());
  if (!right.ok()) {
    release_snapshot(heap, *left);
    return err(right.take_error());
  }
  CountPairs pairs;
  auto collected = collect_pairs(ctx, l.as_ref(), r.as_ref(), *left, *right, pairs);
  release_snapshot(heap, *left);
  release_snapshot(heap, *right);
  Answer out = std::optional<bool>();
  if (collected.ok()) {
    out = compare_pairs(ctx, op, pairs);
  } else {
    out = err(collected.take_error());
  }
  release_snapshot(heap, pairs);
  return out;
}

Result<RunVec<uint64_t>, RunError> counter_sorted_order(InterpContext& ctx, ValueVec counts) {
  Heap& heap = ctx.heap();
  const size_t n = counts.size();
  RunVec<uint64_t> order;
  auto room = order.reserve(heap.account(), n);
  if (!room.ok()) {
    release_all(heap, counts);
    return err(room.error().into_run_error());
  }
  for (uint64_t i = 0; i < n; ++i) push_reserved(order, i);
  // The first failure is kept; every later test answers "not before".
  std::optional<RunError> failure;
  uint64_t tests = 0;
  // Int counts, the usual ones, order without the general comparison.
  const bool all_int = std::all_of(counts.begin(), counts.end(), [](const Value& v) { return v.is(ValueKind::Int); });
  auto before = [&](uint64_t a, uint64_t b) {
    if (failure) return false;
    if (auto t = heap.tracker().check_time_every_64(tests++); !t.ok()) {
      failure.emplace(t.error().into_run_error());
      return false;
    }
    if (all_int) return counts[b].as_int() < counts[a].as_int();
    auto o = py_cmp(ctx, counts[b], counts[a]);
    if (!o.ok()) {
      failure.emplace(o.take_error());
      return false;
    }
    if (*o == PyOrdering::Incomparable) {
      failure.emplace(compare_not_supported_error("<", value_type_name(counts[b], heap, ctx.interns()),
                                                  value_type_name(counts[a], heap, ctx.interns())));
      return false;
    }
    return *o == PyOrdering::Less;
  };
  auto sorted = sort_indices_stable(heap.account(), order, before);
  release_all(heap, counts);
  if (!sorted.ok()) return err(sorted.error().into_run_error());
  if (failure) return err(std::move(*failure));
  return order;
}

}  // namespace jeq::interp
