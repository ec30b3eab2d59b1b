#include "interp/ops/seq.h"

#include <utility>

#include "interp/ops/big.h"

namespace jeq::interp {
namespace {

Result<void, RunError> check_memory(const Heap& heap, uint64_t bytes) {
  auto r = heap.tracker().check_memory(bytes);
  if (!r.ok()) return err(r.error().into_run_error());
  return {};
}

bool any_ref(const std::vector<Value>& items) {
  for (const Value& v : items) {
    if (v.is(ValueKind::Ref)) return true;
  }
  return false;
}

// Both item copies in one vector; each operand's copy is checked, the left
// one first, before anything is taken. The items are copied as plain records
// and their references counted in one pass afterwards.
struct Joined {
  std::vector<Value> items;
  bool has_refs = false;
};
template <class T>
Result<Joined, RunError> joined_copies(Heap& heap, HeapId left, HeapId right) {
  const T& lo = *heap.get(left).get<T>();
  const T& ro = *heap.get(right).get<T>();
  const std::vector<Value>& l = lo.items;
  const std::vector<Value>& r = ro.items;
  auto a = check_memory(heap, sat_mul(l.size(), kItemCopyBytes));
  if (!a.ok()) return err(a.take_error());
  auto b = check_memory(heap, sat_mul(r.size(), kItemCopyBytes));
  if (!b.ok()) return err(b.take_error());
  Joined out;
  out.items.reserve(l.size() + r.size());
  out.items.insert(out.items.end(), l.begin(), l.end());
  out.items.insert(out.items.end(), r.begin(), r.end());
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

const std::vector<Value>& list_items(Heap& heap, HeapId id) { return heap.get(id).get<List>()->items; }

bool is_kind(Heap& heap, const Value& v, HeapKind k) {
  return v.is(ValueKind::Ref) && heap.get(v.as_ref()).kind() == k;
}

}  // namespace

void release_all(Heap& heap, std::vector<Value>& items) {
  for (const Value& v : items) heap.release(v);
  items.clear();
}

Result<std::vector<Value>, RunError> clone_values_checked(Heap& heap, std::span<const Value> items) {
  auto ok = check_memory(heap, sat_mul(items.size(), kItemCopyBytes));
  if (!ok.ok()) return err(ok.take_error());
  std::vector<Value> out;
  out.reserve(items.size());
  for (const Value& v : items) out.push_back(clone_ref(v, heap));
  return out;
}

Value new_tuple_value(Heap& heap, std::vector<Value> items) {
  if (items.empty()) {
    heap.inc_ref(Heap::kEmptyTuple);
    return Value::ref(Heap::kEmptyTuple);
  }
  const bool refs = any_ref(items);
  return Value::ref(heap.allocate_object(Tuple{std::move(items), refs, 0}));
}

Value new_list_value(Heap& heap, std::vector<Value> items) {
  const bool refs = any_ref(items);
  return Value::ref(heap.allocate_object(List{std::move(items), refs}));
}

Value str_value_from_text(Heap& heap, std::string text) {
  if (text.empty()) return Value::intern_string(StaticString::EmptyString);
  if (text.size() == 1) return Value::intern_string(static_cast<StringId>(static_cast<uint8_t>(text[0])));
  return Value::ref(heap.allocate_object(HeapStr{std::move(text), 0}));
}

namespace {

Result<std::string, RunError> joined_text(Heap& heap, std::string_view left, std::string_view right) {
  const uint64_t total = sat_add(left.size(), right.size());
  if (total >= kConcatCheckFrom) {
    auto ok = check_memory(heap, total);
    if (!ok.ok()) return err(ok.take_error());
  }
  std::string out;
  out.reserve(total);
  out.append(left);
  out.append(right);
  return out;
}

}  // namespace

StepResult str_concat(Heap& heap, std::string_view left, std::string_view right) {
  auto t = joined_text(heap, left, right);
  if (!t.ok()) return t.take_error();
  return str_value_from_text(heap, std::move(t).value());
}

StepResult bytes_concat(Heap& heap, std::string_view left, std::string_view right) {
  auto t = joined_text(heap, left, right);
  if (!t.ok()) return t.take_error();
  return Value::ref(heap.allocate_object(HeapBytes{std::move(t).value(), 0}));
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

StepResult list_add(Heap& heap, HeapId left, const Value& right) {
  if (!is_kind(heap, right, HeapKind::List)) return StepResult::not_handled();
  auto joined = joined_copies<List>(heap, left, right.as_ref());
  if (!joined.ok()) return joined.take_error();
  const bool refs = joined->has_refs;
  return Value::ref(heap.allocate_object(List{std::move(joined->items), refs}));
}

StepResult tuple_add(Heap& heap, HeapId left, const Value& right) {
  if (!is_kind(heap, right, HeapKind::Tuple)) return StepResult::not_handled();
  auto joined = joined_copies<Tuple>(heap, left, right.as_ref());
  if (!joined.ok()) return joined.take_error();
  return new_tuple_value(heap, std::move(joined->items));
}

Result<bool, RunError> list_iadd(Heap& heap, HeapId list, const Value& right) {
  if (!is_kind(heap, right, HeapKind::List)) return false;
  const size_t n = list_items(heap, right.as_ref()).size();
  auto ok = check_memory(heap, sat_mul(n, kListExtendBytes));
  if (!ok.ok()) return err(ok.take_error());
  // The copy comes first so that a list added to itself doubles once.
  auto copy = clone_values_checked(heap, list_items(heap, right.as_ref()));
  if (!copy.ok()) return err(copy.take_error());
  List* l = heap.get(list).get<List>();
  l->has_refs = l->has_refs || any_ref(*copy);
  l->items.insert(l->items.end(), copy->begin(), copy->end());
  return true;
}

}  // namespace jeq::interp
