// Concatenation of str, bytes, list and tuple, the in-place extension of a
// list, and the checked copies of items they share with repetition.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "interp/heap/heap.h"
#include "interp/heap/names.h"
#include "interp/ops/step.h"
#include "interp/value/interns.h"

namespace jeq::interp {

// Bytes counted per copied item and per item of an in-place list extension.
inline constexpr uint64_t kItemCopyBytes = 16;
inline constexpr uint64_t kListExtendBytes = 32;
// Concatenations below this many bytes are never checked.
inline constexpr uint64_t kConcatCheckFrom = 100001;

// Releases every item and empties the vector (its block stays).
void release_all(Heap& heap, ValueVec& items);

// New references to every item, after checking 16 bytes per item against the
// run's memory maximum; the copy is charged to the run.
Result<ValueVec, RunError> clone_values_checked(Heap& heap, std::span<const Value> items);

// A tuple of the items (taken over): the shared empty tuple when there are
// none, else a new heap tuple. When the memory limit refuses the tuple, the
// items are released.
Result<Value, RunError> new_tuple_value(Heap& heap, ValueVec items);
Result<Value, RunError> new_list_value(Heap& heap, ValueVec items);
// The tuple (a, b) of two values (consumed); both are released when refused.
Result<Value, RunError> new_pair_value(Heap& heap, Value a, Value b);
// A tuple of the `n` values at `first` (at least one, taken over), placed at
// once where it fits (Heap::quick_tuple), else by the tuple's own charges;
// the values are released when refused.
Result<Value, RunError> new_tuple_of(Heap& heap, const Value* first, size_t n);
// A str of a text (taken over, never copied): interned when it has 0 or 1
// byte, else a new heap str.
Result<Value, RunError> str_value_from_text(Heap& heap, std::string&& text);
// The same for a copy of `text`: the str comes out as from
// str_value_from_text(std::string(text)), its text copied once, straight
// into its slot.
Result<Value, RunError> str_value_from_view(Heap& heap, std::string_view text);

// Joins two texts; totals from 100001 bytes are checked first.
StepResult str_concat(Heap& heap, std::string_view left, std::string_view right);
// The same as a value, for callers that have seen two strs.
Result<Value, RunError> joined_str_value(Heap& heap, std::string_view left, std::string_view right);
// The same for bytes; the result is always a new heap bytes object.
StepResult bytes_concat(Heap& heap, std::string_view left, std::string_view right);

// Binary + with a heap str, bytes, list or tuple on the left (borrowed);
// NotHandled when the right operand is not of the accepted kind.
StepResult str_add(Heap& heap, const Interns& interns, HeapId left, const Value& right);
StepResult bytes_add(Heap& heap, const Interns& interns, HeapId left, const Value& right);
StepResult list_add(Heap& heap, HeapId left, const Value& right);
StepResult tuple_add(Heap& heap, HeapId left, const Value& right);
// The joining of two lists, or of two tuples, whose kinds the caller has seen.
Result<Value, RunError> list_concat(Heap& heap, HeapId left, HeapId right);
Result<Value, RunError> list_concat(Heap& heap, const List& left, const List& right);

// A new list of `n` items (1 to small_blocks::kMaxCapacity) is certain to
// be had where its pooled block and its slot record fit under the bound
// together: the block's charge and then the slot's, which the general
// steps make in turn, both succeed with no collection. The quick list
// makers below decline every other count (0: no list's id), nothing taken
// or charged, for their general steps to decide with their collection or
// refusal.
[[gnu::always_inline]] inline bool short_list_fits(const Heap& heap, size_t n) {
  if (n == 0 || n > small_blocks::kMaxCapacity) return false;
  const MemoryAccount& account = heap.account();
  const uint64_t bytes = block_charge(n, sizeof(Value)) + Heap::kSlotUnits * Heap::kChargeUnit;
  uint64_t total = 0;
  return !__builtin_add_overflow(account.live(), bytes, &total) && total <= account.bound();
}
// The list of `items` (its block reserved by reserve_first under
// short_list_fits), placed as allocate_list places it.
HeapId place_short_list(Heap& heap, ValueVec&& items, bool has_refs);
// list_concat where the sum is a short list that fits; else 0.
HeapId quick_list_concat(Heap& heap, const List& left, const List& right);
Result<Value, RunError> tuple_concat(Heap& heap, HeapId left, HeapId right);

// In-place += of a list: true when applied (the right operand is a list,
// possibly the same one), false to fall back to binary +.
Result<bool, RunError> list_iadd(Heap& heap, HeapId list, const Value& right);

// The text of a heap str or the bytes of a bytes value (interned or heap);
// none for every other value.
const std::string* heap_str_text(Heap& heap, const Value& v);
std::optional<std::string_view> bytes_data(Heap& heap, const Interns& interns, const Value& v);

}  // namespace jeq::interp
