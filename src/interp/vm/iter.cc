// The iteration protocol: which values iterate, iterators reached through
// the kind table (an instance's through its __iter__ and __next__), the
// reader that steps them, and the drains into vectors.
#include "interp/vm/iter.h"

#include <algorithm>
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/ops/char_index.h"
#include "interp/ops/kind_ops.h"
#include "interp/ops/seq.h"
#include "interp/vm/handlers.h"
#include "interp/vm/kind_table.h"

namespace jeq::interp {
namespace {

// Drains count 16 bytes per item against the memory limit from this item on
// (16 x 6,250 = 100,000 bytes, the size below which no request is checked).
constexpr uint64_t kDrainCheckFrom = 6251;
// The most items a drain reserves from a hint alone.
constexpr uint64_t kDrainHintCap = 65536;

bool is_iterator_kind(HeapKind k) { return kind_ops(k).iterator; }

// The iterator an instance's __iter__ gives, run to completion.
Result<Value, RunError> instance_iter(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  const std::string cls = class_name(heap, vm.interns(), heap.instance_class(id));
  if (!instance_has_iter(vm, Value::ref(id)) || !has_iter_protocol(vm, Value::ref(id))) {
    return err(not_iterable_error(cls));
  }
  auto r = vm.call_instance_dunder(id, "__iter__", {});
  JEQ_TRY(r);
  if (!*r) return err(not_iterable_error(cls));
  const Value got = **r;
  if (got.is(ValueKind::Ref)) {
    const HeapObject& o = heap.get(got.as_ref());
    if (is_iterator_kind(o.kind())) return got;
    if (o.kind() == HeapKind::Instance &&
        class_method_lookup(heap, vm.interns(), heap.instance_class(got.as_ref()), "__next__") != nullptr) {
      return got;
    }
  }
  RunError e = exc_error(ExcType::TypeError, "iter() returned non-iterator of type '" + vm.type_name_of(got) + "'");
  heap.release(got);
  return err(std::move(e));
}

}  // namespace

bool instance_has_iter(Vm& vm, const Value& v) {
  if (!v.is(ValueKind::Ref) || vm.heap().get(v.as_ref()).kind() != HeapKind::Instance) return false;
  Heap& heap = vm.heap();
  return class_method_lookup(heap, vm.interns(), heap.instance_class(v.as_ref()), "__iter__") != nullptr;
}

bool has_iter_protocol(Vm& vm, const Value& v) {
  if (v.is(ValueKind::InternString) || v.is(ValueKind::InternBytes)) return true;
  if (!v.is(ValueKind::Ref)) return false;
  Heap& heap = vm.heap();
  const HeapKind k = heap.get(v.as_ref()).kind();
  if (k == HeapKind::Instance) {
    const Value* found = class_method_lookup(heap, vm.interns(), heap.instance_class(v.as_ref()), "__iter__");
    return found != nullptr && !found->is(ValueKind::None);
  }
  return kind_table(k).iter != nullptr || is_iterator_kind(k);
}

Result<Value, RunError> get_iter(Vm& vm, const Value& iterable) {
  Heap& heap = vm.heap();
  if (iterable.is(ValueKind::InternString) || iterable.is(ValueKind::InternBytes)) {
    const HeapKind kind = iterable.is(ValueKind::InternString) ? HeapKind::Str : HeapKind::Bytes;
    return kind_table(kind).iter_interned(vm, iterable);
  }
  if (!iterable.is(ValueKind::Ref)) return err(not_iterable_error(vm.type_name_of(iterable)));
  const HeapId id = iterable.as_ref();
  HeapPtr guard = heap.read_ptr(id);
  HeapObject& o = guard.object();
  if (o.kind() == HeapKind::Instance) {
    guard.close();
    return instance_iter(vm, id);
  }
  if (const auto make = kind_table(o.kind()).iter) return make(heap, id);
  if (is_iterator_kind(o.kind())) {
    heap.inc_ref(id);
    return iterable;
  }
  return err(not_iterable_error(heap_type_name(o, heap, vm.interns())));
}

uint64_t iterator_length_hint(Vm& vm, HeapId iterator) {
  const auto hint = kind_table(vm.heap().get(iterator).kind()).length_hint;
  return hint != nullptr ? hint(vm, iterator) : 0;
}

namespace {

Result<std::optional<Value>, RunError> not_an_iterator(std::string_view type_name) {
  return err(exc_error(ExcType::TypeError, "'" + std::string(type_name) + "' object is not an iterator"));
}

Result<std::optional<Value>, RunError> instance_next(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  auto r = vm.call_instance_dunder(id, "__next__", {});
  if (!r.ok()) {
    if (is_stop_iteration(r.error())) return std::optional<Value>();
    return err(r.take_error());
  }
  if (!*r) return not_an_iterator(class_name(heap, vm.interns(), heap.instance_class(id)));
  return std::optional<Value>(**r);
}

}  // namespace

bool is_stop_iteration(const RunError& e) {
  return e.is_catchable() && e.raise().exc.exc_type == ExcType::StopIteration;
}

Result<std::optional<Value>, RunError> iter_advance(Vm& vm, HeapId iterator) {
  Heap& heap = vm.heap();
  const HeapObject& o = heap.get(iterator);
  if (o.kind() == HeapKind::Instance) return instance_next(vm, iterator);
  if (const auto step = kind_table(o.kind()).advance) return step(vm, iterator);
  return not_an_iterator(heap_type_name(o, heap, vm.interns()));
}

IterReader::IterReader(Vm& vm, const Value& iterator) : vm_(vm), iterator_(iterator) {
  if (iterator.is(ValueKind::Ref)) guard_ = vm.heap().read_ptr(iterator.as_ref());
}

Result<std::optional<Value>, RunError> IterReader::next() {
  if (!iterator_.is(ValueKind::Ref)) {
    return err(exc_error(ExcType::TypeError, "'" + vm_.type_name_of(iterator_) + "' object is not an iterator"));
  }
  if (auto t = vm_.heap().tracker().check_time_every_64(steps_); !t.ok()) return err(t.error().into_run_error());
  ++steps_;
  // The folds and drains read lists most: their items are taken here as
  // the list iterator's own step takes them.
  Heap& heap = vm_.heap();
  if (ListIterator* it = heap.get(iterator_.as_ref()).get<ListIterator>()) {
    const List* l = heap.get(it->list).get<List>();
    if (l != nullptr && it->position < l->items.size()) return std::optional<Value>(vm_.copy(l->items[it->position++]));
  }
  return iter_advance(vm_, iterator_.as_ref());
}

uint64_t IterReader::length_hint() const {
  return iterator_.is(ValueKind::Ref) ? iterator_length_hint(vm_, iterator_.as_ref()) : 0;
}

Result<std::optional<Value>, RunError> IterWalk::next() {
  auto next = reader_.next();
  if (!next.ok() || !*next) return next;
  if (++taken_ >= kDrainCheckFrom) {
    if (auto m = vm_.heap().tracker().check_memory(taken_ * kItemCopyBytes); !m.ok()) {
      vm_.heap().release(**next);
      return err(m.error().into_run_error());
    }
  }
  return next;
}

namespace {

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
Result<void, RunError> drain_ascii(Vm& vm, StrIterator& it, ValueVec& items) {
  Heap& heap = vm.heap();
  const std::string_view text = *str_text(it.str, heap, vm.interns());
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

Result<ValueVec, RunError> iterator_collect(Vm& vm, Value iterator) {
  Heap& heap = vm.heap();
  OwnedValue owned(heap, iterator);
  IterWalk walk(vm, iterator);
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
      if (auto r = drain_ascii(vm, *s, items); !r.ok()) {
        release_all(heap, items);
        return err(r.take_error());
      }
      return items;
    }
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

Result<ValueVec, RunError> collect_iterable(Vm& vm, Value iterable) {
  OwnedValue owned(vm.heap(), iterable);
  auto it = get_iter(vm, iterable);
  JEQ_TRY(it);
  owned.reset();
  return iterator_collect(vm, *it);
}

Result<ValueVec, RunError> collect_at_most(Vm& vm, const Value& iterable, size_t limit) {
  Heap& heap = vm.heap();
  auto it = get_iter(vm, iterable);
  JEQ_TRY(it);
  OwnedValue iterator(heap, *it);
  IterReader reader(vm, iterator.get());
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

RunError not_iterable_error(std::string_view type_name) {
  return exc_error(ExcType::TypeError, "'" + std::string(type_name) + "' object is not iterable");
}

RunError dict_merge_not_mapping_error(std::string_view function, std::string_view type_name) {
  return exc_error(ExcType::TypeError,
                   std::string(function) + "() argument after ** must be a mapping, not " + std::string(type_name));
}

bool Vm::has_iter_protocol(const Value& v) { return interp::has_iter_protocol(*this, v); }

Result<Value, RunError> Vm::get_iter(const Value& iterable) { return interp::get_iter(*this, iterable); }

Result<std::optional<Value>, RunError> Vm::iterator_next(const Value& iterator) {
  IterReader reader(*this, iterator);
  return reader.next();
}

uint64_t Vm::iterator_length_hint(const Value& iterator) {
  return iterator.is(ValueKind::Ref) ? interp::iterator_length_hint(*this, iterator.as_ref()) : 0;
}

}  // namespace jeq::interp
