#include "interp/ops/seq.h"

#include <utility>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/ops/big.h"

namespace jeq::interp {
namespace {

Result<void, RunError> check_memory(const Heap& heap, uint64_t bytes) {
  // Nearly every request is far below the bound: the tracker's own check,
  // which builds its error, runs only for those that may not be.
  const ResourceTracker& t = heap.tracker();
  if (bytes <= (t.memory_limit ? *t.memory_limit : kBuiltinMemoryCeiling)) [[likely]]
    return {};
  auto r = t.check_memory(bytes);
  if (!r.ok()) return err(r.error().into_run_error());
  return {};
}

bool any_ref(const ValueVec& items) {
  for (const Value& v : items) {
    if (v.is(ValueKind::Ref)) return true;
  }
  return false;
}

// Both item copies in one vector; each operand's copy is checked, the left
// one first, before anything is taken. The items are copied as plain records
// and their references counted in one pass afterwards.
struct Joined {
  ValueVec items;
  bool has_refs = false;
};
template <class T>
Result<Joined, RunError> joined_copies(Heap& heap, HeapId left, HeapId right) {
  const T& lo = *heap.get(left).get<T>();
  const T& ro = *heap.get(right).get<T>();
  const auto& l = lo.items;
  const auto& r = ro.items;
  JEQ_TRY(check_memory(heap, sat_mul(l.size(), kItemCopyBytes)));
  JEQ_TRY(check_memory(heap, sat_mul(r.size(), kItemCopyBytes)));
  Joined out;
  MemoryAccount& account = heap.account();
  auto room = out.items.reserve(account, sat_add(l.size(), r.size()));
  if (!room.ok()) return err(room.error().into_run_error());
  append_reserved(out.items, l.data(), l.size());
  append_reserved(out.items, r.data(), r.size());
  // A container without the flag holds no reference (its release relies on
  // the same flag), so most copies need no counting pass.
  if (!lo.has_refs && !ro.has_refs) return out;
  for (const Value& v : out.items) {
    if (v.is(ValueKind::Ref)) {
      heap.inc_ref(v.as_ref());
      out.has_refs = true;
    }
  }
  return out;
}

Result<Value, RunError> list_value(Heap& heap, ValueVec items, bool has_refs) {
  auto id = heap.allocate_list(std::move(items), has_refs);
  if (!id.ok()) return err(id.error().into_run_error());
  return Value::ref(*id);
}

const ValueVec& list_items(Heap& heap, HeapId id) { return heap.get(id).get<List>()->items; }

bool is_kind(Heap& heap, const Value& v, HeapKind k) {
  return v.is(ValueKind::Ref) && heap.get(v.as_ref()).kind() == k;
}

}  // namespace

void release_all(Heap& heap, ValueVec& items) {
  for (const Value& v : items) heap.release(v);
  items.clear();
}

Result<ValueVec, RunError> clone_values_checked(Heap& heap, std::span<const Value> items) {
  JEQ_TRY(check_memory(heap, sat_mul(items.size(), kItemCopyBytes)));
  auto out = ValueVec::copy_of(heap.account(), items.data(), items.size());
  if (!out.ok()) return err(out.error().into_run_error());
  for (const Value& v : *out) {
    if (v.is(ValueKind::Ref)) heap.inc_ref(v.as_ref());
  }
  return std::move(*out);
}

Result<Value, RunError> new_tuple_value(Heap& heap, ValueVec items) {
  if (items.empty()) {
    heap.inc_ref(Heap::kEmptyTuple);
    return Value::ref(Heap::kEmptyTuple);
  }
  const bool refs = any_ref(items);
  auto id = heap.allocate_tuple(std::move(items), refs);
  if (!id.ok()) return err(id.error().into_run_error());
  return Value::ref(*id);
}

Result<Value, RunError> new_list_value(Heap& heap, ValueVec items) {
  const bool refs = any_ref(items);
  return list_value(heap, std::move(items), refs);
}

Result<Value, RunError> new_pair_value(Heap& heap, Value a, Value b) {
  // Placed with no call where the slot fits: a dict's items and enumerate
  // make pairs by the thousand.
  const Value pair[2] = {a, b};
  if (const HeapId id = heap.quick_tuple(pair, 2)) return Value::ref(id);
  auto id = heap.allocate_inline_tuple(pair, 2);
  if (!id.ok()) return err(id.error().into_run_error());
  return Value::ref(*id);
}

Result<Value, RunError> new_tuple_of(Heap& heap, const Value* first, size_t n) {
  if (const HeapId id = heap.quick_tuple(first, n)) return Value::ref(id);
  if (n <= TupleItems::kInline) {
    auto id = heap.allocate_inline_tuple(first, n);
    if (!id.ok()) return err(id.error().into_run_error());
    return Value::ref(*id);
  }
  ValueVec items;
  if (auto room = items.reserve(heap.account(), n); !room.ok()) {
    for (size_t i = 0; i < n; ++i) heap.release(first[i]);
    return err(room.error().into_run_error());
  }
  for (size_t i = 0; i < n; ++i) push_reserved(items, first[i]);
  return new_tuple_value(heap, std::move(items));
}

namespace {

// Apart, so that the making of every str does not reserve the frame and
// the registers the error's construction needs.
[[gnu::noinline, gnu::cold]] Result<Value, RunError> refused_str(const MemoryExceeded& e) {
  return err(e.into_run_error());
}

}  // namespace

Result<Value, RunError> str_value_from_text(Heap& heap, std::string&& text) {
  if (text.empty()) return Value::intern_string(StaticString::EmptyString);
  if (text.size() == 1) return Value::intern_string(static_cast<StringId>(static_cast<uint8_t>(text[0])));
  auto id = heap.allocate_str(std::move(text));
  if (!id.ok()) [[unlikely]]
    return refused_str(id.error());
  return Value::ref(*id);
}

Result<Value, RunError> str_value_from_view(Heap& heap, std::string_view text) {
  if (text.empty()) return Value::intern_string(StaticString::EmptyString);
  if (text.size() == 1) return Value::intern_string(static_cast<StringId>(static_cast<uint8_t>(text[0])));
  auto id = heap.allocate_str_copy(text);
  if (!id.ok()) [[unlikely]]
    return refused_str(id.error());
  return Value::ref(*id);
}

namespace {

Result<std::string, RunError> joined_text(Heap& heap, std::string_view left, std::string_view right) {
  const uint64_t total = sat_add(left.size(), right.size());
  if (total >= kConcatCheckFrom) {
    JEQ_TRY(check_memory(heap, total));
  }
  std::string out;
  out.reserve(total);
  out.append(left);
  out.append(right);
  return out;
}

}  // namespace

Result<Value, RunError> joined_str_value(Heap& heap, std::string_view left, std::string_view right) {
  const uint64_t total = sat_add(left.size(), right.size());
  if (total >= kConcatCheckFrom) [[unlikely]] {
    JEQ_TRY(check_memory(heap, total));
  }
  if (total <= 1) {
    if (total == 0) return Value::intern_string(StaticString::EmptyString);
    const char c = left.empty() ? right[0] : left[0];
    return Value::intern_string(static_cast<StringId>(static_cast<uint8_t>(c)));
  }
  auto id = heap.allocate_joined_str(left, right);
  if (!id.ok()) [[unlikely]]
    return refused_str(id.error());
  return Value::ref(*id);
}

StepResult str_concat(Heap& heap, std::string_view left, std::string_view right) {
  return joined_str_value(heap, left, right);
}

StepResult bytes_concat(Heap& heap, std::string_view left, std::string_view right) {
  auto t = joined_text(heap, left, right);
  if (!t.ok()) return t.take_error();
  return heap.new_object(HeapBytes{std::move(t).value(), 0});
}

const std::string* heap_str_text(Heap& heap, const Value& v) {
  if (!v.is(ValueKind::Ref)) return nullptr;
  const HeapStr* s = heap.get(v.as_ref()).get<HeapStr>();
  return s != nullptr ? &s->text : nullptr;
}

std::optional<std::string_view> bytes_data(Heap& heap, const Interns& interns, const Value& v) {
  if (v.is(ValueKind::InternBytes)) return std::string_view(interns.bytes(v.as_bytes_id()).bytes);
  if (!v.is(ValueKind::Ref)) return std::nullopt;
  const HeapBytes* b = heap.get(v.as_ref()).get<HeapBytes>();
  if (b == nullptr) return std::nullopt;
  return std::string_view(b->bytes);
}

StepResult str_add(Heap& heap, const Interns& interns, HeapId left, const Value& right) {
  const auto r = str_text(right, heap, interns);
  if (!r) return StepResult::not_handled();
  HeapPtr l = heap.read_ptr(left);
  return str_concat(heap, l.get<HeapStr>()->text, *r);
}

StepResult bytes_add(Heap& heap, const Interns& interns, HeapId left, const Value& right) {
  const auto r = bytes_data(heap, interns, right);
  if (!r) return StepResult::not_handled();
  HeapPtr l = heap.read_ptr(left);
  return bytes_concat(heap, l.get<HeapBytes>()->bytes, *r);
}

// joined_copies for lists, placed straight into the new list: the block of
// exactly both lengths is charged once (a short one is a pooled block, taken
// without a call) and moves into the list with no result in between.
Result<Value, RunError> list_concat(Heap& heap, HeapId left, HeapId right) {
  return list_concat(heap, *heap.get(left).get<List>(), *heap.get(right).get<List>());
}

namespace {

// Takes a reference for every heap value among the joined items; whether
// there was one.
[[gnu::always_inline]] inline bool take_item_refs(Heap& heap, const ValueVec& items) {
  bool refs = false;
  for (const Value& v : items) {
    if (v.is(ValueKind::Ref)) {
      heap.inc_ref(v.as_ref());
      refs = true;
    }
  }
  return refs;
}

}  // namespace

Result<Value, RunError> list_concat(Heap& heap, const List& lo, const List& ro) {
  const size_t ln = lo.items.size();
  const size_t rn = ro.items.size();
  JEQ_TRY(check_memory(heap, sat_mul(ln, kItemCopyBytes)));
  JEQ_TRY(check_memory(heap, sat_mul(rn, kItemCopyBytes)));
  ValueVec items;
  if (auto room = items.reserve_first(heap.account(), sat_add(ln, rn)); !room.ok()) [[unlikely]]
    return err(room.error().into_run_error());
  items.append_unchecked(lo.items.data(), ln);
  items.append_unchecked(ro.items.data(), rn);
  const bool refs = (lo.has_refs || ro.has_refs) && take_item_refs(heap, items);
  auto id = heap.allocate_list(std::move(items), refs);
  if (!id.ok()) [[unlikely]]
    return err(id.error().into_run_error());
  return Value::ref(*id);
}

HeapId place_short_list(Heap& heap, ValueVec&& items, bool has_refs) {
  auto id = heap.allocate_list(std::move(items), has_refs);
  if (!id.ok()) [[unlikely]]
    fatal("a short list's slot was refused after its room was found");
  return *id;
}

HeapId quick_list_concat(Heap& heap, const List& lo, const List& ro) {
  const size_t ln = lo.items.size();
  const size_t rn = ro.items.size();
  // list_concat's own checks of each copy pass for any short list: a
  // limit is never below a short list's few hundred bytes.
  const ResourceTracker& t = heap.tracker();
  const uint64_t limit = t.memory_limit ? *t.memory_limit : kBuiltinMemoryCeiling;
  if (ln > small_blocks::kMaxCapacity || rn > small_blocks::kMaxCapacity ||
      limit < small_blocks::kMaxCapacity * kItemCopyBytes || !short_list_fits(heap, ln + rn)) {
    return 0;
  }
  ValueVec items;
  if (!items.reserve_first(heap.account(), ln + rn).ok()) [[unlikely]]
    return 0;
  // A few records each, copied in place: no call.
  Value* to = items.extend_reserved(ln + rn);
  copy_records(to, lo.items.data(), ln);
  copy_records(to + ln, ro.items.data(), rn);
  const bool refs = (lo.has_refs || ro.has_refs) && take_item_refs(heap, items);
  return place_short_list(heap, std::move(items), refs);
}

Result<Value, RunError> tuple_concat(Heap& heap, HeapId left, HeapId right) {
  auto joined = joined_copies<Tuple>(heap, left, right);
  JEQ_TRY(joined);
  return new_tuple_value(heap, std::move(joined->items));
}

StepResult list_add(Heap& heap, HeapId left, const Value& right) {
  if (!is_kind(heap, right, HeapKind::List)) return StepResult::not_handled();
  return list_concat(heap, left, right.as_ref());
}

StepResult tuple_add(Heap& heap, HeapId left, const Value& right) {
  if (!is_kind(heap, right, HeapKind::Tuple)) return StepResult::not_handled();
  return tuple_concat(heap, left, right.as_ref());
}

Result<bool, RunError> list_iadd(Heap& heap, HeapId list, const Value& right) {
  if (!is_kind(heap, right, HeapKind::List)) return false;
  const size_t n = list_items(heap, right.as_ref()).size();
  JEQ_TRY(check_memory(heap, sat_mul(n, kListExtendBytes)));
  // The copy comes first so that a list added to itself doubles once.
  auto copy = clone_values_checked(heap, list_items(heap, right.as_ref()));
  JEQ_TRY(copy);
  List* l = heap.get(list).get<List>();
  auto grown = l->items.append(heap.account(), copy->data(), copy->size());
  if (!grown.ok()) {
    release_all(heap, *copy);
    return err(grown.error().into_run_error());
  }
  l->has_refs = l->has_refs || any_ref(*copy);
  return true;
}

}  // namespace jeq::interp
