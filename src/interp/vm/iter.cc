// Iteration over the built-in containers, truth of values, and the small
// constructors of new heap values.
#include <string>

#include "base/fatal.h"
#include "interp/ops/seq.h"
#include "interp/vm/handlers.h"

namespace jeq::interp {

Result<Value, RunError> new_list(Vm& vm, ValueVec items) { return new_list_value(vm.heap(), std::move(items)); }

Result<Value, RunError> new_tuple(Vm& vm, ValueVec items) { return new_tuple_value(vm.heap(), std::move(items)); }

Result<Value, RunError> new_str(Vm& vm, std::string text) { return str_value_from_text(vm.heap(), std::move(text)); }

Step push_new_str(Vm& vm, std::string text) {
  auto v = new_str(vm, std::move(text));
  if (!v.ok()) return vm.raise(v.take_error());
  vm.push(*v);
  return Step::Continue;
}

void release_all(Vm& vm, const ValueVec& values) {
  for (const Value& v : values) vm.heap().release(v);
}

namespace {

bool is_iterator_kind(HeapKind k) {
  switch (k) {
    case HeapKind::ListIterator: case HeapKind::TupleIterator: case HeapKind::StrIterator:
    case HeapKind::BytesIterator: case HeapKind::DictKeyIterator: case HeapKind::SetIterator:
      return true;
    default:
      return false;
  }
}

size_t utf8_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xe) return 3;
  return 4;
}

}  // namespace

bool has_iter_protocol(Vm& vm, const Value& v) {
  if (v.is(ValueKind::InternString) || v.is(ValueKind::InternBytes)) return true;
  if (!v.is(ValueKind::Ref)) return false;
  const HeapKind k = vm.heap().get(v.as_ref()).kind();
  switch (k) {
    case HeapKind::List: case HeapKind::Tuple: case HeapKind::Str: case HeapKind::Bytes: case HeapKind::Dict:
    case HeapKind::Set: case HeapKind::FrozenSet:
      return true;
    default:
      return is_iterator_kind(k);
  }
}

Result<Value, RunError> get_iter(Vm& vm, const Value& iterable) {
  Heap& heap = vm.heap();
  if (iterable.is(ValueKind::InternString)) {
    const std::string_view text = vm.name_text(iterable.as_string_id());
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<uint8_t>(c) < 128;
    return heap.new_object(StrIterator{iterable, 0, ascii});
  }
  if (iterable.is(ValueKind::InternBytes)) return heap.new_object(BytesIterator{iterable, 0});
  if (iterable.is(ValueKind::Ref)) {
    const HeapId id = iterable.as_ref();
    HeapObject& o = heap.get(id);
    switch (o.kind()) {
      case HeapKind::List:
        heap.inc_ref(id);
        return heap.new_object(ListIterator{id, 0});
      case HeapKind::Tuple:
        heap.inc_ref(id);
        return heap.new_object(TupleIterator{id, 0});
      case HeapKind::Str: {
        bool ascii = true;
        for (char c : o.get<HeapStr>()->text) ascii = ascii && static_cast<uint8_t>(c) < 128;
        heap.inc_ref(id);
        return heap.new_object(StrIterator{iterable, 0, ascii});
      }
      case HeapKind::Bytes:
        heap.inc_ref(id);
        return heap.new_object(BytesIterator{iterable, 0});
      case HeapKind::Dict: {
        const uint64_t len = o.get<Dict>()->len();
        heap.inc_ref(id);
        return heap.new_object(DictKeyIterator{id, len, 0});
      }
      case HeapKind::Set: case HeapKind::FrozenSet: {
        const uint64_t len =
            o.kind() == HeapKind::Set ? o.get<Set>()->storage.len() : o.get<FrozenSet>()->storage.len();
        heap.inc_ref(id);
        return heap.new_object(SetIterator{id, len, 0});
      }
      default:
        if (is_iterator_kind(o.kind())) {
          heap.inc_ref(id);
          return iterable;
        }
        if (o.kind() == HeapKind::Instance) return err(RunError::internal("not built yet: iteration of instances"));
        break;
    }
  }
  return err(exc_error(ExcType::TypeError, "'" + vm.type_name_of(iterable) + "' object is not iterable"));
}

Result<std::optional<Value>, RunError> iter_advance(Vm& vm, HeapId iterator) {
  Heap& heap = vm.heap();
  HeapObject& o = heap.get(iterator);
  switch (o.kind()) {
    case HeapKind::ListIterator: {
      auto* it = o.get<ListIterator>();
      const auto& items = heap.get(it->list).get<List>()->items;
      if (it->position >= items.size()) return std::optional<Value>();
      return std::optional<Value>(clone_ref(items[it->position++], heap));
    }
    case HeapKind::TupleIterator: {
      auto* it = o.get<TupleIterator>();
      const auto& items = heap.get(it->tuple).get<Tuple>()->items;
      if (it->position >= items.size()) return std::optional<Value>();
      return std::optional<Value>(clone_ref(items[it->position++], heap));
    }
    case HeapKind::StrIterator: {
      auto* it = o.get<StrIterator>();
      const std::string_view text = *str_text(it->str, heap, vm.interns());
      if (it->position >= text.size()) return std::optional<Value>();
      const size_t n = it->ascii ? 1 : std::min(utf8_length(static_cast<uint8_t>(text[it->position])),
                                                text.size() - it->position);
      std::string piece(text.substr(it->position, n));
      it->position += n;
      auto made = new_str(vm, std::move(piece));
      if (!made.ok()) return err(made.take_error());
      return std::optional<Value>(*made);
    }
    case HeapKind::BytesIterator: {
      auto* it = o.get<BytesIterator>();
      std::string_view bytes;
      if (it->bytes.is(ValueKind::InternBytes)) {
        bytes = vm.interns().bytes(it->bytes.as_bytes_id()).bytes;
      } else {
        bytes = heap.get(it->bytes.as_ref()).get<HeapBytes>()->bytes;
      }
      if (it->position >= bytes.size()) return std::optional<Value>();
      return std::optional<Value>(Value::integer(static_cast<uint8_t>(bytes[it->position++])));
    }
    case HeapKind::DictKeyIterator: {
      auto* it = o.get<DictKeyIterator>();
      const Dict& d = *heap.get(it->dict).get<Dict>();
      if (d.len() != it->len) {
        return err(exc_error(ExcType::RuntimeError, "dictionary changed size during iteration"));
      }
      if (it->position >= d.entries.size()) return std::optional<Value>();
      return std::optional<Value>(clone_ref(d.entries[it->position++].key, heap));
    }
    case HeapKind::SetIterator: {
      auto* it = o.get<SetIterator>();
      HeapObject& so = heap.get(it->set);
      const SetStorage& s = so.kind() == HeapKind::Set ? so.get<Set>()->storage : so.get<FrozenSet>()->storage;
      if (s.len() != it->len) return err(exc_error(ExcType::RuntimeError, "Set changed size during iteration"));
      if (it->position >= s.entries.size()) return std::optional<Value>();
      return std::optional<Value>(clone_ref(s.entries[it->position++].value, heap));
    }
    default:
      break;
  }
  return err(exc_error(ExcType::TypeError, "'" + heap_type_name(o, heap, vm.interns()) + "' object is not an iterator"));
}

Result<ValueVec, RunError> collect_items(Vm& vm, const Value& iterable, size_t limit) {
  auto it = get_iter(vm, iterable);
  if (!it.ok()) return err(it.take_error());
  OwnedValue iter(vm.heap(), *it);
  ValueVec items;
  uint64_t count = 0;
  while (items.size() < limit) {
    auto check = vm.heap().tracker().check_time_every_64(count++);
    if (!check.ok()) {
      release_all(vm, items);
      return err(check.error().into_run_error());
    }
    auto mem = vm.heap().tracker().check_memory((items.size() + 1) * sizeof(Value));
    if (!mem.ok()) {
      release_all(vm, items);
      return err(mem.error().into_run_error());
    }
    auto next = iter_advance(vm, iter.get().as_ref());
    if (!next.ok()) {
      release_all(vm, items);
      return err(next.take_error());
    }
    if (!*next) break;
    auto grown = items.push_back(vm.heap().account(), **next);
    if (!grown.ok()) {
      vm.heap().release(**next);
      release_all(vm, items);
      return err(grown.error().into_run_error());
    }
  }
  return items;
}

bool Vm::has_iter_protocol(const Value& v) { return interp::has_iter_protocol(*this, v); }

Result<Value, RunError> Vm::get_iter(const Value& iterable) { return interp::get_iter(*this, iterable); }

Result<std::optional<Value>, RunError> Vm::iterator_next(const Value& iterator) {
  if (!iterator.is(ValueKind::Ref)) fatal("iterator_next: not an iterator object");
  return iter_advance(*this, iterator.as_ref());
}

Result<bool, RunError> Vm::truth(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Undefined: fatal("truth of an undefined value");
    case ValueKind::None: return false;
    case ValueKind::Bool: return v.as_bool();
    case ValueKind::Int: return v.as_int() != 0;
    case ValueKind::Float: return v.as_float() != 0.0;
    case ValueKind::InternString: return !name_text(v.as_string_id()).empty();
    case ValueKind::InternBytes: return !interns().bytes(v.as_bytes_id()).bytes.empty();
    case ValueKind::InternLongInt: return interns().long_int(v.as_long_int_id()).value.sign() != BigIntSign::Zero;
    case ValueKind::NotImplemented:
      return err(exc_error(ExcType::TypeError, "NotImplemented should not be used in a boolean context"));
    case ValueKind::Ref: break;
    default: return true;
  }
  const HeapObject& o = heap().get(v.as_ref());
  switch (o.kind()) {
    case HeapKind::Str: return !o.get<HeapStr>()->text.empty();
    case HeapKind::Bytes: return !o.get<HeapBytes>()->bytes.empty();
    case HeapKind::List: return !o.get<List>()->items.empty();
    case HeapKind::Tuple: return !o.get<Tuple>()->items.empty();
    case HeapKind::NamedTuple: return !o.get<NamedTuple>()->items.empty();
    case HeapKind::Deque: return o.get<Deque>()->len != 0;
    case HeapKind::Dict: return o.get<Dict>()->len() != 0;
    case HeapKind::Set: return o.get<Set>()->storage.len() != 0;
    case HeapKind::FrozenSet: return o.get<FrozenSet>()->storage.len() != 0;
    case HeapKind::DictKeys: return heap().dict_view_len(o.get<DictKeys>()->dict) != 0;
    case HeapKind::DictItems: return heap().dict_view_len(o.get<DictItems>()->dict) != 0;
    case HeapKind::DictValues: return heap().dict_view_len(o.get<DictValues>()->dict) != 0;
    case HeapKind::LongInt: return o.get<LongInt>()->value.sign() != BigIntSign::Zero;
    case HeapKind::Range: {
      const Range& r = *o.get<Range>();
      return r.step > 0 ? r.start < r.stop : r.start > r.stop;
    }
    case HeapKind::TimeDelta: {
      const TimeDelta& t = *o.get<TimeDelta>();
      return t.days != 0 || t.seconds != 0 || t.microseconds != 0;
    }
    default:
      return true;
  }
}

}  // namespace jeq::interp
