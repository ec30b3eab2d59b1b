// seq[key] for the sequences: a character, byte or element at a position
// (the key through __index__, the length read after it ran), or a slice.
#include <string>

#include "base/result.h"
#include "interp/ops/char_index.h"
#include "interp/ops/index.h"
#include "interp/ops/seq.h"
#include "interp/types/sequences/sequences.h"
#include "interp/types/sequences/slice.h"
#include "interp/value/str_value.h"

namespace jeq::interp::types {
namespace {

using Item = Result<Value, RunError>;

RunError seq_index_error(std::string text) { return exc_error(ExcType::IndexError, std::move(text)); }

// Borrows the Slice from the heap object behind the key and takes no reference. It is null for an
// immediate value or a reference to any other kind, so the readers below test for a slice first
// and treat the rest as an index.
const Slice* slice_of_key(Vm& vm, const Value& key) {
  return key.is(ValueKind::Ref) ? vm.heap().get(key.as_ref()).get<Slice>() : nullptr;
}

Item str_item(Vm& vm, std::string_view text, bool ascii, const Value& key) {
  if (const Slice* s = slice_of_key(vm, key)) return slice_str(vm, text, ascii, *s);
  auto index = subscript_to_index(vm, key, "str");
  JEQ_TRY(index);
  const std::optional<std::string_view> ch = str_char_at(text, *index, ascii);
  if (!ch) return err(seq_index_error("string index out of range"));
  // In UTF-8 a character of one byte is ASCII and needs no HeapStr here. A longer one, such as the
  // two bytes of "é", is copied into a new heap str.
  if (ch->size() == 1) return *str_value_from_ascii(static_cast<uint8_t>((*ch)[0]));
  return vm.heap().new_object(HeapStr{std::string(*ch), 0});
}

Item bytes_item(Vm& vm, std::string_view bytes, const Value& key) {
  if (const Slice* s = slice_of_key(vm, key)) return slice_bytes(vm, bytes, *s);
  auto index = subscript_to_index(vm, key, "bytes");
  JEQ_TRY(index);
  const std::optional<uint64_t> at = normalize_index(*index, bytes.size());
  if (!at) return err(seq_index_error("index out of range"));
  // The cast through uint8_t keeps the result in 0 to 255: where char is signed, the byte 0xFF
  // would otherwise give -1 instead of 255.
  return Value::integer(static_cast<uint8_t>(bytes[*at]));
}

Item heap_str_item(Vm& vm, HeapId id, const Value& key) {
  HeapStr& s = *vm.heap().get(id).get<HeapStr>();
  return str_item(vm, s.text, heap_str_is_ascii(s), key);
}

Item heap_bytes_item(Vm& vm, HeapId id, const Value& key) {
  return bytes_item(vm, vm.heap().get(id).get<HeapBytes>()->bytes, key);
}

// Serves both the Str and the Bytes row, so it tells the two apart by the value's kind. Interned
// text has no HeapId to pass on, and whether it is ASCII is worked out from the text on each call.
Item interned_item(Vm& vm, const Value& v, const Value& key) {
  if (v.is(ValueKind::InternBytes)) return bytes_item(vm, vm.interns().bytes(v.as_bytes_id()).bytes, key);
  const std::string_view text = vm.name_text(v.as_string_id());
  return str_item(vm, text, text_is_ascii(text), key);
}

// Elements of a list or tuple at an index; the length is read after the
// key's __index__ ran, since that may have changed it.
Item element_at(Vm& vm, HeapId container, const Value& key, std::string_view type, const char* out_of_range) {
  auto index = subscript_to_index(vm, key, type);
  JEQ_TRY(index);
  // Looked up only after the key is converted: a reference into the items taken earlier could
  // dangle once __index__ had changed the list.
  const HeapObject& o = vm.heap().get(container);
  // The callers are list_item and tuple_item, so whatever is not a List here must be a Tuple;
  // another kind would make get<Tuple>() null.
  const ItemsPtr items =
      o.kind() == HeapKind::List ? ItemsPtr(&o.get<List>()->items) : ItemsPtr(&o.get<Tuple>()->items);
  const std::optional<uint64_t> at = normalize_index(*index, items.size());
  if (!at) return err(seq_index_error(out_of_range));
  // The container keeps its own reference, and the caller gets a new one to release.
  return clone_ref(items[*at], vm.heap());
}

Item list_item(Vm& vm, HeapId id, const Value& key) {
  if (const Slice* s = slice_of_key(vm, key)) return slice_list(vm, *vm.heap().get(id).get<List>(), *s);
  return element_at(vm, id, key, "list", "list index out of range");
}

Item tuple_item(Vm& vm, HeapId id, const Value& key) {
  if (const Slice* s = slice_of_key(vm, key)) {
    const Tuple& t = *vm.heap().get(id).get<Tuple>();
    // The has_refs flag lets the copy skip its reference counting pass when the tuple holds no
    // references.
    return slice_tuple(vm, t.items, t.has_refs, *s);
  }
  return element_at(vm, id, key, "tuple", "tuple index out of range");
}

Item named_tuple_item(Vm& vm, HeapId id, const Value& key) {
  const NamedTuple& t = *vm.heap().get(id).get<NamedTuple>();
  if (const Slice* s = slice_of_key(vm, key)) return slice_tuple(vm, t.items, t.has_refs, *s);
  // Unlike the other sequences, a named tuple does not go through subscript_to_index: a key that
  // is neither an Int nor a big integer is refused here, with a message of its own.
  if (!key.is(ValueKind::Int) && !is_big_int(vm, key)) {
    return err(exc_error(ExcType::TypeError, "tuple indices must be integers, not '" + vm.type_name_of(key) + "'"));
  }
  // A big integer passes the test above but may not fit 64 bits, which gives the cannot-fit error
  // and not an IndexError.
  const std::optional<int64_t> index = int_like_i64(vm, key);
  if (!index) return err(cannot_fit_error("int"));
  const std::optional<uint64_t> at = normalize_index(*index, t.items.size());
  if (!at) return err(seq_index_error("tuple index out of range"));
  return clone_ref(t.items[*at], vm.heap());
}

Item range_item(Vm& vm, HeapId id, const Value& key) {
  if (const Slice* s = slice_of_key(vm, key)) return slice_range(vm, *vm.heap().get(id).get<Range>(), *s);
  auto index = subscript_to_index(vm, key, "range");
  JEQ_TRY(index);
  const Range& r = *vm.heap().get(id).get<Range>();
  // The length can exceed INT64_MAX: from INT64_MIN to INT64_MAX by 1 there are 2^64 - 1 items.
  // Hence the 128-bit arithmetic from here on.
  const __int128 len = range_length(r);
  __int128 i = *index;
  if (i < 0) i += len;
  if (i < 0 || i >= len) return err(seq_index_error("range object index out of range"));
  // The element is computed, since a range stores none. For start 10, stop 0, step -3 the length
  // is 4; index -1 becomes 3, and 10 + 3 * -3 gives 1.
  const __int128 v = static_cast<__int128>(r.start) + i * r.step;
  if (v < INT64_MIN || v > INT64_MAX) {
    return err(exc_error(ExcType::OverflowError, "Python int too large to convert to C ssize_t"));
  }
  return Value::integer(static_cast<int64_t>(v));
}

// Does what the slice branch of tuple_item does, for a caller that already has the Slice in hand.
Item tuple_slice(Vm& vm, HeapId id, const Slice& s) {
  const Tuple& t = *vm.heap().get(id).get<Tuple>();
  return slice_tuple(vm, t.items, t.has_refs, s);
}

Item heap_str_slice(Vm& vm, HeapId id, const Slice& s) {
  HeapStr& str = *vm.heap().get(id).get<HeapStr>();
  return slice_str(vm, str.text, heap_str_is_ascii(str), s);
}

}  // namespace

// Bytes, NamedTuple and Range get no get_slice row here; their get_item readers handle a slice key
// themselves, as the other readers also do.
void sequence_rows(KindRows& rows) {
  const std::pair<HeapKind, Item (*)(Vm&, HeapId, const Value&)> reads[] = {
      {HeapKind::Str, heap_str_item}, {HeapKind::Bytes, heap_bytes_item},       {HeapKind::List, list_item},
      {HeapKind::Tuple, tuple_item},  {HeapKind::NamedTuple, named_tuple_item}, {HeapKind::Range, range_item},
  };
  for (const auto& [kind, read] : reads) rows.machine_of(kind).get_item = read;
  rows.machine_of(HeapKind::List).get_slice = slice_list_at;
  // An id of 0 from this row means the quick path did not apply and nothing was charged, so
  // get_slice can still do the whole work.
  rows.machine_of(HeapKind::List).quick_slice = quick_list_slice;
  rows.machine_of(HeapKind::Tuple).get_slice = tuple_slice;
  rows.machine_of(HeapKind::Str).get_slice = heap_str_slice;
  rows.machine_of(HeapKind::Str).get_item_interned = interned_item;
  rows.machine_of(HeapKind::Bytes).get_item_interned = interned_item;
}

}  // namespace jeq::interp::types
