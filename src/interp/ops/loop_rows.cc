#include "interp/ops/loop_rows.h"

#include <algorithm>
#include <cstdint>

#include "base/fatal.h"
#include "interp/heap/names.h"
#include "interp/ops/seq.h"

namespace jeq::interp {
namespace {

// The most sequences zip's rows take: a row is then one tuple's pooled block.
constexpr size_t kMaxRowWidth = small_blocks::kMaxCapacity;

// The rows of the `width` sequences at `seqs` (their first `rows` items),
// each led by its count from `first` when `counted`. The items are taken
// in the list's order, the clock read after every 64 rows as the list's
// making reads it; taking an item runs no code, so the sequences stay as
// they are meanwhile.
Result<Value, RunError> take_rows(Heap& heap, const std::span<const Value>* seqs, size_t width, size_t rows,
                                  bool counted, int64_t first) {
  ItertoolsIterator it;
  it.kind = ItertoolsKind::Rows;
  it.step = width;
  it.counted = counted;
  it.count = first;
  size_t total = 0;
  if (__builtin_mul_overflow(rows, width, &total)) {
    return err(MemoryExceeded{UINT64_MAX, heap.account().bound()}.into_run_error());
  }
  if (auto room = it.values.reserve(heap.account(), total); !room.ok()) return err(room.error().into_run_error());
  const Value* from[kMaxRowWidth];
  for (size_t i = 0; i < width; ++i) from[i] = seqs[i].data();
  for (size_t k = 0; k < rows;) {
    const size_t end = std::min(rows, k + 64);
    Value* to = it.values.extend_reserved((end - k) * width);
    for (; k < end; ++k) {
      for (size_t i = 0; i < width; ++i) *to++ = clone_ref(from[i][k], heap);
    }
    if (k == rows) break;
    if (auto t = heap.tracker().check_time(); !t.ok()) [[unlikely]] {
      release_all(heap, it.values);
      return err(t.error().into_run_error());
    }
  }
  return heap.new_object(std::move(it));
}

}  // namespace

std::optional<std::span<const Value>> listed_items(Heap& heap, const Value& v) {
  if (!v.is(ValueKind::Ref)) return std::nullopt;
  const HeapObject& o = heap.get(v.as_ref());
  if (const List* l = o.get<List>()) return std::span<const Value>(l->items.data(), l->items.size());
  if (const Tuple* t = o.get<Tuple>()) return t->items.view();
  return std::nullopt;
}

std::optional<Result<Value, RunError>> zip_rows(Heap& heap, const Value* args, size_t n) {
  if (n == 0 || n > kMaxRowWidth) return std::nullopt;
  std::span<const Value> seqs[kMaxRowWidth];
  size_t rows = SIZE_MAX;
  for (size_t i = 0; i < n; ++i) {
    const auto items = listed_items(heap, args[i]);
    if (!items) return std::nullopt;
    seqs[i] = *items;
    rows = std::min(rows, items->size());
  }
  return take_rows(heap, seqs, n, rows, false, 0);
}

std::optional<Result<Value, RunError>> enumerate_rows(Heap& heap, const Value& iterable, const Value* start) {
  int64_t first = 0;
  if (start != nullptr) {
    if (start->is(ValueKind::Bool)) {
      first = start->as_bool() ? 1 : 0;
    } else if (start->is(ValueKind::Int)) {
      first = start->as_int();
    } else {
      return std::nullopt;
    }
  }
  const auto items = listed_items(heap, iterable);
  if (!items || (first > 0 && items->size() > static_cast<uint64_t>(INT64_MAX - first))) return std::nullopt;
  return take_rows(heap, &*items, 1, items->size(), true, first);
}

Result<Value, RunError> take_row(Heap& heap, ItertoolsIterator& it) {
  const size_t n = row_values(it);
  if (n > kMaxRowWidth + 1 || it.next + it.step > it.values.size()) [[unlikely]]
    fatal("a loop's rows are whole and no wider than a row is made");
  union Row {
    Row() {}
    Value values[kMaxRowWidth + 1];
  } row;
  Value* to = row.values;
  if (it.counted) *to++ = Value::integer(it.count++);
  Value* from = it.values.data() + it.next;
  for (size_t i = 0; i < it.step; ++i) {
    to[i] = from[i];
    from[i] = Value::undefined();
  }
  it.next += it.step;
  return new_tuple_of(heap, row.values, n);
}

}  // namespace jeq::interp
