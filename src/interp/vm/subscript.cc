// The read side of subscripts, by the container's variant and heap kind.
#include "interp/vm/subscript.h"

#include <string>

#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/ops/char_index.h"
#include "interp/ops/seq.h"
#include "interp/vm/call_result.h"
#include "interp/vm/handlers.h"
#include "interp/vm/index.h"
#include "interp/vm/kind_table.h"
#include "interp/vm/slice.h"
#include "interp/vm/text.h"
#include "interp/value/str_value.h"

namespace jeq::interp {
namespace {

RunError index_error(std::string text) { return exc_error(ExcType::IndexError, std::move(text)); }

RunError not_subscriptable(std::string_view type_name) {
  return exc_error(ExcType::TypeError, "'" + std::string(type_name) + "' object is not subscriptable");
}

const Slice* slice_key(Vm& vm, const Value& key) {
  return key.is(ValueKind::Ref) ? vm.heap().get(key.as_ref()).get<Slice>() : nullptr;
}

Result<Value, RunError> str_item(Vm& vm, std::string_view text, bool ascii, const Value& key) {
  if (const Slice* s = slice_key(vm, key)) return slice_str(vm, text, ascii, *s);
  auto index = subscript_to_index(vm, key, "str");
  JEQ_TRY(index);
  const std::optional<std::string_view> ch = str_char_at(text, *index, ascii);
  if (!ch) return err(index_error("string index out of range"));
  if (ch->size() == 1) return *str_value_from_ascii(static_cast<uint8_t>((*ch)[0]));
  return vm.heap().new_object(HeapStr{std::string(*ch), 0});
}

Result<Value, RunError> bytes_item(Vm& vm, std::string_view bytes, const Value& key) {
  if (const Slice* s = slice_key(vm, key)) return slice_bytes(vm, bytes, *s);
  auto index = subscript_to_index(vm, key, "bytes");
  JEQ_TRY(index);
  const std::optional<uint64_t> at = normalize_index(*index, bytes.size());
  if (!at) return err(index_error("index out of range"));
  return Value::integer(static_cast<uint8_t>(bytes[*at]));
}

// Elements of a list or tuple at an index; the length is read after the
// key's __index__ ran, since that may have changed it.
Result<Value, RunError> element_at(Vm& vm, HeapId container, const Value& key, std::string_view type,
                                   const char* out_of_range) {
  auto index = subscript_to_index(vm, key, type);
  JEQ_TRY(index);
  const HeapObject& o = vm.heap().get(container);
  const RunVec<Value>& items = o.kind() == HeapKind::List ? o.get<List>()->items : o.get<Tuple>()->items;
  const std::optional<uint64_t> at = normalize_index(*index, items.size());
  if (!at) return err(index_error(out_of_range));
  return clone_ref(items[*at], vm.heap());
}

Result<Value, RunError> named_tuple_item(Vm& vm, const NamedTuple& t, const Value& key) {
  if (const Slice* s = slice_key(vm, key)) return slice_tuple(vm, t.items, *s);
  if (!key.is(ValueKind::Int) && !is_big_int(vm, key)) {
    return err(exc_error(ExcType::TypeError, "tuple indices must be integers, not '" + vm.type_name_of(key) + "'"));
  }
  const std::optional<int64_t> index = int_like_i64(vm, key);
  if (!index) return err(cannot_fit_error("int"));
  const std::optional<uint64_t> at = normalize_index(*index, t.items.size());
  if (!at) return err(index_error("tuple index out of range"));
  return clone_ref(t.items[*at], vm.heap());
}

Result<Value, RunError> range_item(Vm& vm, HeapId id, const Value& key) {
  if (const Slice* s = slice_key(vm, key)) return slice_range(vm, *vm.heap().get(id).get<Range>(), *s);
  auto index = subscript_to_index(vm, key, "range");
  JEQ_TRY(index);
  const Range& r = *vm.heap().get(id).get<Range>();
  const __int128 len = range_length(r);
  __int128 i = *index;
  if (i < 0) i += len;
  if (i < 0 || i >= len) return err(index_error("range object index out of range"));
  const __int128 v = static_cast<__int128>(r.start) + i * r.step;
  if (v < INT64_MIN || v > INT64_MAX) {
    return err(exc_error(ExcType::OverflowError, "Python int too large to convert to C ssize_t"));
  }
  return Value::integer(static_cast<int64_t>(v));
}

Result<Value, RunError> match_item(Vm& vm, const ReMatch& m, const Value& key) {
  if (key.is(ValueKind::Int) || key.is(ValueKind::Bool)) return match_group_value(vm, m, *int_like_i64(vm, key));
  if (const std::optional<std::string_view> name = str_text(key, vm.heap(), vm.interns())) {
    for (const auto& [group_name, number] : m.group_names) {
      if (group_name == *name) return match_group_value(vm, m, number);
    }
  }
  return err(index_error("no such group"));
}

Result<Value, RunError> dict_item(Vm& vm, HeapId id, const Value& key) {
  Dict& d = *vm.heap().get(id).get<Dict>();
  auto found = dict_get(d, key, vm);
  JEQ_TRY(found);
  if (*found) return **found;
  // The lookup may have run __eq__ and __hash__: read the dict again.
  const Dict& after = *vm.heap().get(id).get<Dict>();
  if (after.kind == nullptr) return err(key_error_new(vm, key));
  if (after.kind->tag == DictKind::Tag::Counter) return Value::integer(0);
  return defaultdict_missing(vm, id, key);
}

Result<Value, RunError> heap_item(Vm& vm, const Value& container, const Value& key) {
  Heap& heap = vm.heap();
  const HeapId id = container.as_ref();
  HeapObject& o = heap.get(id);
  switch (o.kind()) {
    case HeapKind::Str: {
      HeapStr& s = *o.get<HeapStr>();
      return str_item(vm, s.text, heap_str_is_ascii(s), key);
    }
    case HeapKind::Bytes: return bytes_item(vm, o.get<HeapBytes>()->bytes, key);
    case HeapKind::List:
      if (const Slice* s = slice_key(vm, key)) return slice_list(vm, o.get<List>()->items, *s);
      return element_at(vm, id, key, "list", "list index out of range");
    case HeapKind::Tuple:
      if (const Slice* s = slice_key(vm, key)) return slice_tuple(vm, o.get<Tuple>()->items, *s);
      return element_at(vm, id, key, "tuple", "tuple index out of range");
    case HeapKind::NamedTuple: return named_tuple_item(vm, *o.get<NamedTuple>(), key);
    case HeapKind::Dict: return dict_item(vm, id, key);
    case HeapKind::Range: return range_item(vm, id, key);
    case HeapKind::ReMatch: return match_item(vm, *o.get<ReMatch>(), key);
    case HeapKind::NamedTupleClass: case HeapKind::HostClassType: case HeapKind::ClassObject:
      return err(not_subscriptable("type"));
    default:
      if (const auto item = kind_table(o.kind()).get_item) return item(vm, id, key);
      return err(not_subscriptable(heap_type_name(o, heap, vm.interns())));
  }
}

}  // namespace

Result<Value, RunError> get_item(Vm& vm, const Value& container, const Value& key) {
  switch (container.kind()) {
    case ValueKind::InternString: {
      const std::string_view text = vm.name_text(container.as_string_id());
      return str_item(vm, text, text_is_ascii(text), key);
    }
    case ValueKind::InternBytes: return bytes_item(vm, vm.interns().bytes(container.as_bytes_id()).bytes, key);
    case ValueKind::Ref: {
      HeapPtr guard = vm.heap().read_ptr(container.as_ref());
      return heap_item(vm, container, key);
    }
    default: return err(not_subscriptable(vm.type_name_of(container)));
  }
}

RunError key_error_new(Vm& vm, const Value& key) {
  auto text = value_str(vm, key);
  std::string message = text.ok() ? std::move(*text) : "<" + vm.type_name_of(key) + ">";
  return exc_error(ExcType::KeyError, std::move(message));
}

Result<Value, RunError> defaultdict_missing(Vm& vm, HeapId dict, const Value& key) {
  Heap& heap = vm.heap();
  const Dict* d = heap.get(dict).get<Dict>();
  if (d == nullptr || d->kind == nullptr || d->kind->tag != DictKind::Tag::DefaultDict || !d->kind->default_factory) {
    return err(key_error_new(vm, key));
  }
  auto made = call_value_to_completion(vm, "default_factory", vm.copy(*d->kind->default_factory), ArgValues());
  JEQ_TRY(made);
  const Value result = *made;
  // The factory ran user code: the dict is read again (it stays alive
  // under the caller's read guard).
  auto replaced = dict_set_item(*heap.get(dict).get<Dict>(), vm.copy(key), vm.copy(result), vm);
  if (!replaced.ok()) {
    heap.release(result);
    return err(replaced.take_error());
  }
  if (*replaced) heap.release(**replaced);
  return result;
}

Result<Value, RunError> match_group_value(Vm& vm, const ReMatch& m, int64_t group) {
  if (group < 0 || static_cast<uint64_t>(group) > m.groups.size()) return err(index_error("no such group"));
  std::pair<uint64_t, uint64_t> span{m.start_byte, m.end_byte};
  if (group > 0) {
    const auto& g = m.groups[static_cast<size_t>(group - 1)];
    if (!g) return Value::none();
    span = *g;
  }
  const std::string_view text = *str_text(m.subject, vm.heap(), vm.interns());
  return str_value_from_text(vm.heap(), std::string(text.substr(span.first, span.second - span.first)));
}

Result<Value, RunError> Vm::get_item(const Value& container, const Value& key) {
  return interp::get_item(*this, container, key);
}

}  // namespace jeq::interp
