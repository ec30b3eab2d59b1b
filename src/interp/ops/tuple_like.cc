#include "interp/ops/tuple_like.h"

#include <algorithm>
#include <utility>

#include "base/fatal.h"
#include "interp/ops/big.h"
#include "interp/ops/repeat.h"
#include "interp/ops/seq.h"

namespace jeq::interp {
namespace {

const ValueVec* tuple_like(Heap& heap, const Value& v) {
  if (!v.is(ValueKind::Ref)) return nullptr;
  HeapObject& o = heap.get(v.as_ref());
  if (const Tuple* t = o.get<Tuple>()) return &t->items;
  if (const NamedTuple* n = o.get<NamedTuple>()) return &n->items;
  return nullptr;
}

StepResult joined_tuple(Heap& heap, ValueVec first, ValueVec second) {
  auto joined = first.append(heap.account(), second.data(), second.size());
  if (!joined.ok()) {
    release_all(heap, first);
    release_all(heap, second);
    return joined.error().into_run_error();
  }
  return new_tuple_value(heap, std::move(first));
}

}  // namespace

std::optional<Result<ValueVec, RunError>> tuple_like_items(Heap& heap, const Value& v) {
  const ValueVec* items = tuple_like(heap, v);
  if (items == nullptr) return std::nullopt;
  return clone_values_checked(heap, *items);
}

StepResult namedtuple_add(Heap& heap, HeapId left, const Value& right) {
  // The right operand's copy is checked first.
  auto r = tuple_like_items(heap, right);
  if (!r) return StepResult::not_handled();
  if (!r->ok()) return r->take_error();
  auto l = clone_values_checked(heap, heap.get(left).get<NamedTuple>()->items);
  if (!l.ok()) {
    release_all(heap, r->value());
    return l.take_error();
  }
  return joined_tuple(heap, std::move(l).value(), std::move(*r).value());
}

StepResult namedtuple_radd(Heap& heap, HeapId right, const Value& left) {
  auto l = tuple_like_items(heap, left);
  if (!l) return StepResult::not_handled();
  if (!l->ok()) return l->take_error();
  auto r = clone_values_checked(heap, heap.get(right).get<NamedTuple>()->items);
  if (!r.ok()) {
    release_all(heap, l->value());
    return r.take_error();
  }
  return joined_tuple(heap, std::move(*l).value(), std::move(r).value());
}

StepResult namedtuple_mul(Heap& heap, HeapId seq, const Value& other) {
  auto count = repeat_count(heap, other);
  if (!count.ok()) return count.take_error();
  if (!count->has_value()) return StepResult::not_handled();
  HeapPtr p = heap.read_ptr(seq);
  auto items = repeat_items(heap, p.get<NamedTuple>()->items, **count);
  if (!items.ok()) return items.take_error();
  return new_tuple_value(heap, std::move(items).value());
}

Result<ValueVec, RunError> deque_to_vec(Heap& heap, HeapId deque) {
  const Deque* d = heap.get(deque).get<Deque>();
  auto ok = heap.tracker().check_memory(sat_mul(d->len, kItemCopyBytes));
  if (!ok.ok()) return err(ok.error().into_run_error());
  ValueVec out;
  auto room = out.reserve(heap.account(), d->len);
  if (!room.ok()) return err(room.error().into_run_error());
  for (size_t i = 0; i < d->len; ++i) push_reserved(out, clone_ref(d->at(i), heap));
  return out;
}

Result<Value, RunError> new_deque_value(Heap& heap, ValueVec items, std::optional<size_t> maxlen) {
  bool refs = false;
  for (const Value& v : items) refs = refs || v.is(ValueKind::Ref);
  const size_t len = items.size();
  return heap.new_object(Deque{std::move(items), 0, len, maxlen, 0, refs});
}

void deque_trim_to_maxlen(Heap& heap, ValueVec& items, size_t maxlen) {
  if (items.size() <= maxlen) return;
  const size_t drop = items.size() - maxlen;
  for (size_t i = 0; i < drop; ++i) heap.release(items[i]);
  items.erase(0, drop);
}

Result<std::optional<int64_t>, RunError> deque_index_from_value(Heap& heap, const Interns& interns, const Value& v,
                                                                RunError (*too_large)()) {
  if (v.is(ValueKind::Int)) return std::optional<int64_t>(v.as_int());
  if (v.is(ValueKind::Bool)) return std::optional<int64_t>(v.as_bool() ? 1 : 0);
  const BigInt* big = nullptr;
  if (v.is(ValueKind::InternLongInt)) big = &interns.long_int(v.as_long_int_id()).value;
  if (v.is(ValueKind::Ref)) {
    if (const LongInt* l = heap.get(v.as_ref()).get<LongInt>()) big = &l->value;
  }
  if (big == nullptr) return std::optional<int64_t>();
  if (auto small = big->to_i64()) return std::optional<int64_t>(*small);
  return err(too_large());
}

StepResult deque_add(Heap& heap, HeapId left, const Value& right) {
  if (!right.is(ValueKind::Ref) || heap.get(right.as_ref()).kind() != HeapKind::Deque) {
    return StepResult::not_handled();
  }
  auto l = deque_to_vec(heap, left);
  if (!l.ok()) return l.take_error();
  auto r = deque_to_vec(heap, right.as_ref());
  if (!r.ok()) {
    release_all(heap, *l);
    return r.take_error();
  }
  ValueVec items = std::move(l).value();
  auto joined = items.append(heap.account(), r->data(), r->size());
  if (!joined.ok()) {
    release_all(heap, items);
    release_all(heap, *r);
    return joined.error().into_run_error();
  }
  const std::optional<size_t> maxlen = heap.get(left).get<Deque>()->maxlen;
  // The oldest items fall off the left end.
  if (maxlen) deque_trim_to_maxlen(heap, items, *maxlen);
  return new_deque_value(heap, std::move(items), maxlen);
}

StepResult deque_mul(Heap& heap, HeapId seq, const Value& other) {
  auto count = repeat_count(heap, other);
  if (!count.ok()) return count.take_error();
  if (!count->has_value()) return StepResult::not_handled();
  auto copy = deque_to_vec(heap, seq);
  if (!copy.ok()) return copy.take_error();
  ValueVec source = std::move(copy).value();
  const std::optional<size_t> maxlen = heap.get(seq).get<Deque>()->maxlen;
  if (!maxlen) {
    auto items = repeat_items(heap, source, **count);
    release_all(heap, source);
    if (!items.ok()) return items.take_error();
    return new_deque_value(heap, std::move(items).value(), std::nullopt);
  }
  // Only the kept tail of the full repetition is built.
  const uint64_t len = source.size();
  const uint64_t kept = std::min<uint64_t>(*maxlen, sat_mul(len, **count));
  if (kept >= 6251) {
    auto ok = check_allocation_estimate(heap, sat_mul(kept, kItemCopyBytes));
    if (!ok.ok()) {
      release_all(heap, source);
      return ok.take_error();
    }
  }
  ValueVec items;
  if (auto room = items.reserve(heap.account(), kept); !room.ok()) {
    release_all(heap, source);
    return room.error().into_run_error();
  }
  const uint64_t start = kept == 0 ? 0 : (len - kept % len) % len;
  for (uint64_t i = 0; i < kept; ++i) {
    push_reserved(items, clone_ref(source[(i % len + start) % len], heap));
    auto t = heap.tracker().check_time_every_64(i);
    if (!t.ok()) {
      release_all(heap, items);
      release_all(heap, source);
      return t.error().into_run_error();
    }
  }
  release_all(heap, source);
  return new_deque_value(heap, std::move(items), maxlen);
}

}  // namespace jeq::interp
