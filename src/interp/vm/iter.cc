// The iteration protocol: iterator objects made from iterables, the reader
// that steps them, and the drains into vectors.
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
#include "interp/vm/slice.h"

namespace jeq::interp {
namespace {

// Drains count 16 bytes per item against the memory limit from this item on
// (16 x 6,250 = 100,000 bytes, the size below which no request is checked).
constexpr uint64_t kDrainCheckFrom = 6251;
// The most items a drain reserves from a hint alone.
constexpr uint64_t kDrainHintCap = 65536;

bool is_iterator_kind(HeapKind k) {
  switch (k) {
    case HeapKind::ListIterator: case HeapKind::TupleIterator:
    case HeapKind::StrIterator: case HeapKind::BytesIterator: case HeapKind::RangeIterator:
    case HeapKind::DictKeyIterator: case HeapKind::DictItemIterator: case HeapKind::DictValueIterator:
    case HeapKind::SetIterator: case HeapKind::CallableIterator:
      return true;
    default:
      return kind_ops(k).iterator;
  }
}

Result<Value, RunError> iter_over(Heap& heap, HeapId id, auto payload) {
  heap.inc_ref(id);
  return heap.new_object(std::move(payload));
}

template <class DictIter>
Result<Value, RunError> dict_iter(Heap& heap, HeapId dict) {
  const HeapObject& o = heap.get(dict);
  if (o.kind() != HeapKind::Dict) fatal("dict view must always reference a dict");
  return iter_over(heap, dict, DictIter{dict, o.get<Dict>()->len(), 0, false});
}

Result<Value, RunError> str_iter(Heap& heap, const Value& source, bool ascii) {
  if (source.is(ValueKind::Ref)) heap.inc_ref(source.as_ref());
  return heap.new_object(StrIterator{source, 0, ascii});
}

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
  switch (k) {
    case HeapKind::Str: case HeapKind::Bytes: case HeapKind::List: case HeapKind::Tuple:
    case HeapKind::NamedTuple: case HeapKind::Dict: case HeapKind::DictKeys: case HeapKind::DictItems:
    case HeapKind::DictValues: case HeapKind::Set: case HeapKind::FrozenSet: case HeapKind::Range:
      return true;
    case HeapKind::Instance: {
      const Value* found = class_method_lookup(heap, vm.interns(), heap.instance_class(v.as_ref()), "__iter__");
      return found != nullptr && !found->is(ValueKind::None);
    }
    default:
      return kind_table(k).iter != nullptr || is_iterator_kind(k);
  }
}

Result<Value, RunError> get_iter(Vm& vm, const Value& iterable) {
  Heap& heap = vm.heap();
  if (iterable.is(ValueKind::InternString)) {
    const std::string_view text = vm.name_text(iterable.as_string_id());
    return str_iter(heap, iterable, text_is_ascii(text));
  }
  if (iterable.is(ValueKind::InternBytes)) return heap.new_object(BytesIterator{iterable, 0});
  if (!iterable.is(ValueKind::Ref)) return err(not_iterable_error(vm.type_name_of(iterable)));
  const HeapId id = iterable.as_ref();
  HeapPtr guard = heap.read_ptr(id);
  HeapObject& o = guard.object();
  switch (o.kind()) {
    case HeapKind::Str: {
      HeapStr& s = *o.get<HeapStr>();
      return str_iter(heap, iterable, heap_str_is_ascii(s));
    }
    case HeapKind::Bytes:
      heap.inc_ref(id);
      return heap.new_object(BytesIterator{iterable, 0});
    case HeapKind::List: return iter_over(heap, id, ListIterator{id, 0});
    case HeapKind::Tuple: return iter_over(heap, id, TupleIterator{id, 0, false});
    case HeapKind::NamedTuple: return iter_over(heap, id, TupleIterator{id, 0, true});
    case HeapKind::Dict: return dict_iter<DictKeyIterator>(heap, id);
    case HeapKind::DictKeys: return dict_iter<DictKeyIterator>(heap, o.get<DictKeys>()->dict);
    case HeapKind::DictItems: return dict_iter<DictItemIterator>(heap, o.get<DictItems>()->dict);
    case HeapKind::DictValues: return dict_iter<DictValueIterator>(heap, o.get<DictValues>()->dict);
    case HeapKind::Set:
      return iter_over(heap, id, SetIterator{id, o.get<Set>()->storage.len(), 0, false});
    case HeapKind::FrozenSet:
      return iter_over(heap, id, SetIterator{id, o.get<FrozenSet>()->storage.len(), 0, true});
    case HeapKind::Range: {
      const Range& r = *o.get<Range>();
      const __int128 n = range_length(r);
      return heap.new_object(RangeIterator{r.start, r.step, n > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(n)});
    }
    case HeapKind::Instance:
      guard.close();
      return instance_iter(vm, id);
    default:
      if (const auto make = kind_table(o.kind()).iter) return make(heap, id);
      if (is_iterator_kind(o.kind())) {
        heap.inc_ref(id);
        return iterable;
      }
      return err(not_iterable_error(heap_type_name(o, heap, vm.interns())));
  }
}

namespace {

uint64_t left(uint64_t len, uint64_t position) { return position < len ? len - position : 0; }

template <class DictIter>
uint64_t dict_iter_left(Heap& heap, const DictIter& it) {
  return it.exhausted ? 0 : left(heap.get(it.dict).template get<Dict>()->len(), it.position);
}

}  // namespace

uint64_t iterator_length_hint(Vm& vm, HeapId iterator) {
  Heap& heap = vm.heap();
  const HeapObject& o = heap.get(iterator);
  switch (o.kind()) {
    case HeapKind::ListIterator: {
      const auto* it = o.get<ListIterator>();
      return left(heap.get(it->list).get<List>()->items.size(), it->position);
    }
    case HeapKind::TupleIterator: {
      const auto* it = o.get<TupleIterator>();
      const HeapObject& t = heap.get(it->tuple);
      const size_t n = it->named ? t.get<NamedTuple>()->items.size() : t.get<Tuple>()->items.size();
      return left(n, it->position);
    }
    case HeapKind::StrIterator: {
      const auto* it = o.get<StrIterator>();
      const std::string_view text = *str_text(it->str, heap, vm.interns());
      const std::string_view rest = text.substr(std::min<size_t>(it->position, text.size()));
      return it->ascii ? rest.size() : text_char_count(rest);
    }
    case HeapKind::BytesIterator: {
      const auto* it = o.get<BytesIterator>();
      return left(bytes_data(heap, vm.interns(), it->bytes)->size(), it->position);
    }
    case HeapKind::RangeIterator: return o.get<RangeIterator>()->remaining;
    case HeapKind::DictKeyIterator: return dict_iter_left(heap, *o.get<DictKeyIterator>());
    case HeapKind::DictItemIterator: return dict_iter_left(heap, *o.get<DictItemIterator>());
    case HeapKind::DictValueIterator: return dict_iter_left(heap, *o.get<DictValueIterator>());
    case HeapKind::SetIterator: {
      const auto* it = o.get<SetIterator>();
      const HeapObject& s = heap.get(it->set);
      return left(it->frozen ? s.get<FrozenSet>()->storage.len() : s.get<Set>()->storage.len(), it->position);
    }
    default: {
      const auto hint = kind_table(o.kind()).length_hint;
      return hint != nullptr ? hint(vm, iterator) : 0;
    }
  }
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
