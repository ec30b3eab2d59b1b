#include "interp/ops/iter_drain.h"

#include <algorithm>
#include <optional>
#include <string>

#include "interp/heap/names.h"
#include "interp/ops/seq.h"

namespace jeq::interp {
namespace {

// Drains count 16 bytes per item against the memory limit from this item on
// (16 x 6,250 = 100,000 bytes, the size below which no request is checked).
constexpr uint64_t kDrainCheckFrom = 6251;
// The most items a drain reserves from a hint alone.
constexpr uint64_t kDrainHintCap = 65536;

// Stores a drained item, growing the vector when full: the hint is a floor
// and a full vector at least doubles, so a drain without a hint stays
// linear. The item is released when the growth is refused.
Result<void, RunError> drain_push(Heap& heap, ValueVec& items, uint64_t hint, Value v) {
  if (items.size() == items.capacity()) {
    const uint64_t grow = std::max<uint64_t>({items.size(), hint + 1, 4});
    if (auto r = items.reserve(heap.account(), items.size() + grow); !r.ok()) {
      heap.release(v);
      return err(r.error().into_run_error());
    }
  }
  push_reserved(items, v);
  return {};
}

// A str iterator over ASCII text drained in one loop: one interned
// character per byte, with the walk's checks at the same items.
Result<void, RunError> drain_ascii(InterpContext& ctx, StrIterator& it, ValueVec& items) {
  Heap& heap = ctx.heap();
  const std::string_view text = *str_text(it.str, heap, ctx.interns());
  const ResourceTracker& tracker = heap.tracker();
  // The item count at which the per-item memory check fails.
  const uint64_t bound = tracker.memory_limit ? *tracker.memory_limit : kBuiltinMemoryCeiling;
  const uint64_t refused_at = std::max(kDrainCheckFrom, bound / kItemCopyBytes + 1);
  const uint64_t left = text.size() - std::min<uint64_t>(it.position, text.size());
  const uint64_t room = refused_at - 1 > items.size() ? refused_at - 1 - items.size() : 0;
  const uint64_t take = std::min(left, room);
  if (auto r = items.reserve(heap.account(), items.size() + take); !r.ok()) return err(r.error().into_run_error());
  for (uint64_t i = 0; i < take; ++i) {
    if ((i & 63) == 63) [[unlikely]] {
      if (auto t = tracker.check_time(); !t.ok()) return err(t.error().into_run_error());
    }
    // Ids 0 to 127 are the interned one-character strs.
    push_reserved(items, Value::intern_string(static_cast<StringId>(static_cast<uint8_t>(text[it.position++]))));
  }
  if (take < left) {
    if ((take & 63) == 63) {
      if (auto t = tracker.check_time(); !t.ok()) return err(t.error().into_run_error());
    }
    return err(ResourceError::memory(bound, refused_at * kItemCopyBytes).into_run_error());
  }
  return {};
}

}  // namespace

IterReader::IterReader(InterpContext& ctx, const Value& iterator) : ctx_(ctx), iterator_(iterator) {
  if (iterator.is(ValueKind::Ref)) guard_ = ctx.heap().read_ptr(iterator.as_ref());
}

Result<std::optional<Value>, RunError> IterReader::next() {
  Heap& heap = ctx_.heap();
  if (!iterator_.is(ValueKind::Ref)) {
    return err(exc_error(ExcType::TypeError,
                         "'" + value_type_name(iterator_, heap, ctx_.interns()) + "' object is not an iterator"));
  }
  if (auto t = heap.tracker().check_time_every_64(steps_); !t.ok()) return err(t.error().into_run_error());
  ++steps_;
  // The folds and drains read lists most: their items are taken here as
  // the list iterator's own step takes them.
  if (ListIterator* it = heap.get(iterator_.as_ref()).get<ListIterator>()) {
    const List* l = heap.get(it->list).get<List>();
    if (l != nullptr && it->position < l->items.size()) {
      return std::optional<Value>(clone_ref(l->items[it->position++], heap));
    }
  }
  return ctx_.advance_iterator(iterator_.as_ref());
}

uint64_t IterReader::length_hint() const { return ctx_.iterator_length_hint(iterator_); }

Result<std::optional<Value>, RunError> IterWalk::next() {
  auto next = reader_.next();
  if (!next.ok() || !*next) return next;
  if (++taken_ >= kDrainCheckFrom) {
    if (auto m = ctx_.heap().tracker().check_memory(taken_ * kItemCopyBytes); !m.ok()) {
      ctx_.heap().release(**next);
      return err(m.error().into_run_error());
    }
  }
  return next;
}

// The checks of a step through next(), in its order: the clock before the
// step, the memory check of the items taken after it (the item released
// when it fails).
inline Result<void, RunError> IterWalk::take_check_time() {
  if (auto t = ctx_.heap().tracker().check_time_every_64(reader_.steps_++); !t.ok()) {
    return err(t.error().into_run_error());
  }
  return {};
}
inline Result<void, RunError> IterWalk::take_check_memory(const Value& v) {
  if (++taken_ >= kDrainCheckFrom) {
    if (auto m = ctx_.heap().tracker().check_memory(taken_ * kItemCopyBytes); !m.ok()) {
      ctx_.heap().release(v);
      return err(m.error().into_run_error());
    }
  }
  return {};
}

Result<void, RunError> IterWalk::take_sequence(ValueVec& items, uint64_t hint) {
  Heap& heap = ctx_.heap();
  if (!reader_.iterator_.is(ValueKind::Ref)) return {};
  const HeapId id = reader_.iterator_.as_ref();
  while (true) {
    // Looked up again after every growth, which may run the collector.
    HeapObject& o = heap.get(id);
    ListIterator* list_it = o.get<ListIterator>();
    TupleIterator* tuple_it = list_it == nullptr ? o.get<TupleIterator>() : nullptr;
    RangeIterator* range_it = list_it == nullptr && tuple_it == nullptr ? o.get<RangeIterator>() : nullptr;
    ItemsPtr seq = nullptr;
    uint64_t* position = nullptr;
    if (list_it != nullptr) {
      const List* l = heap.get(list_it->list).get<List>();
      seq = l != nullptr ? &l->items : nullptr;
      position = &list_it->position;
    } else if (tuple_it != nullptr && !tuple_it->named) {
      const Tuple* t = heap.get(tuple_it->tuple).get<Tuple>();
      seq = t != nullptr ? &t->items : nullptr;
      position = &tuple_it->position;
    }
    if (seq != nullptr) {
      // The items in one run, until the vector must grow (the growth may
      // run the collector, so the iterator is looked up again after it).
      while (*position < seq->size()) {
        JEQ_TRY(take_check_time());
        const Value v = clone_ref((*seq)[(*position)++], heap);
        JEQ_TRY(take_check_memory(v));
        if (items.size() == items.capacity()) {
          JEQ_TRY(drain_push(heap, items, hint, v));
          break;
        }
        push_reserved(items, v);
      }
      if (*position >= seq->size()) return {};
      continue;
    }
    if (range_it == nullptr || range_it->remaining == 0) return {};
    JEQ_TRY(take_check_time());
    const Value v = Value::integer(range_it->next);
    if (--range_it->remaining > 0) range_it->next += range_it->step;
    JEQ_TRY(take_check_memory(v));
    JEQ_TRY(drain_push(heap, items, hint, v));
  }
}

Result<ValueVec, RunError> iterator_collect(InterpContext& ctx, Value iterator) {
  Heap& heap = ctx.heap();
  OwnedValue owned(heap, iterator);
  IterWalk walk(ctx, iterator);
  const uint64_t hint = std::min(walk.length_hint(), kDrainHintCap);
  const std::optional<uint64_t> limit = heap.tracker().memory_limit;
  if (hint >= kDrainCheckFrom && limit && hint * kItemCopyBytes > *limit) {
    return err(ResourceError::memory(*limit, hint * kItemCopyBytes).into_run_error());
  }
  ValueVec items;
  if (auto r = items.reserve(heap.account(), hint); !r.ok()) return err(r.error().into_run_error());
  if (iterator.is(ValueKind::Ref)) {
    StrIterator* s = heap.get(iterator.as_ref()).get<StrIterator>();
    if (s != nullptr && s->ascii) {
      if (auto r = drain_ascii(ctx, *s, items); !r.ok()) {
        release_all(heap, items);
        return err(r.take_error());
      }
      return items;
    }
  }
  if (auto r = walk.take_sequence(items, hint); !r.ok()) {
    release_all(heap, items);
    return err(r.take_error());
  }
  while (true) {
    auto next = walk.next();
    if (!next.ok()) {
      release_all(heap, items);
      return err(next.take_error());
    }
    if (!*next) break;
    if (auto r = drain_push(heap, items, hint, **next); !r.ok()) {
      release_all(heap, items);
      return err(r.take_error());
    }
  }
  return items;
}

namespace {

// A list's or a tuple's items drained as iterator_collect drains its
// iterator, when they are too few for any memory check: the iterator is
// made and freed as there (its slot and charge come and go in the same
// order), the vector reserved at the length the hint gives, and the clock
// read at the same steps, the end's included; the items are copied
// straight from the container, which no step can change.
std::optional<Result<ValueVec, RunError>> collect_short_sequence(InterpContext& ctx, const Value& iterable) {
  if (!iterable.is(ValueKind::Ref)) return std::nullopt;
  Heap& heap = ctx.heap();
  const HeapId id = iterable.as_ref();
  const HeapObject& o = heap.get(id);
  const bool listed = o.kind() == HeapKind::List;
  if (!listed && o.kind() != HeapKind::Tuple) return std::nullopt;
  const size_t n = listed ? o.get<List>()->items.size() : o.get<Tuple>()->items.size();
  if (n >= kDrainCheckFrom) return std::nullopt;
  heap.inc_ref(id);
  auto made = listed ? heap.allocate_object(ListIterator{id, 0, o.get<List>()})
                     : heap.allocate_object(TupleIterator{id, 0, false, o.get<Tuple>()});
  heap.release(iterable);
  if (!made.ok()) return Result<ValueVec, RunError>(err(made.error().into_run_error()));
  OwnedValue iterator(heap, Value::ref(*made));
  ValueVec items;
  if (auto r = items.reserve(heap.account(), n); !r.ok()) {
    return Result<ValueVec, RunError>(err(r.error().into_run_error()));
  }
  // Neither a reference taken nor a time check moves or changes the items.
  const HeapObject& c = heap.get(id);
  const Value* source = listed ? c.get<List>()->items.data() : c.get<Tuple>()->items.data();
  const ResourceTracker& tracker = heap.tracker();
  for (size_t k = 0; k <= n; ++k) {
    if ((k & 63) == 63) [[unlikely]] {
      if (auto t = tracker.check_time(); !t.ok()) {
        release_all(heap, items);
        return Result<ValueVec, RunError>(err(t.error().into_run_error()));
      }
    }
    if (k == n) break;
    push_reserved(items, clone_ref(source[k], heap));
  }
  return Result<ValueVec, RunError>(std::move(items));
}

}  // namespace

Result<ValueVec, RunError> collect_iterable(InterpContext& ctx, Value iterable) {
  if (auto short_run = collect_short_sequence(ctx, iterable)) return std::move(*short_run);
  OwnedValue owned(ctx.heap(), iterable);
  auto it = ctx.get_iter(iterable);
  JEQ_TRY(it);
  owned.reset();
  return iterator_collect(ctx, *it);
}

Result<ValueVec, RunError> collect_at_most(InterpContext& ctx, const Value& iterable, size_t limit) {
  Heap& heap = ctx.heap();
  auto it = ctx.get_iter(iterable);
  JEQ_TRY(it);
  OwnedValue iterator(heap, *it);
  IterReader reader(ctx, iterator.get());
  ValueVec items;
  while (items.size() < limit) {
    auto next = reader.next();
    if (!next.ok()) {
      release_all(heap, items);
      return err(next.take_error());
    }
    if (!*next) break;
    if (auto r = items.push_back(heap.account(), **next); !r.ok()) {
      heap.release(**next);
      release_all(heap, items);
      return err(r.error().into_run_error());
    }
  }
  return items;
}

}  // namespace jeq::interp
