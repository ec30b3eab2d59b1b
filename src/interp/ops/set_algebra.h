// The set algebra over storages and the conversions that feed it: any
// iterable, a set operand, a dict's keys or items. Results are private
// storages that no interpreted code reaches until they are wrapped, so
// elements go in through set_insert; lookups into operands that may be
// live go through the guarded lookup.
//
// A walk over an operand visits positions from 0 up to its length at the
// start, reading each element when it is reached and ending early when the
// operand has become shorter (interpreted __eq__ code may change a live
// set); elements appended meanwhile are not visited.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/storage.h"
#include "interp/ops/numeric.h"
#include "interp/ops/step.h"

namespace jeq::interp {

// The memory counted per entry of a set built from an iterable: 24 for
// set(), frozenset() and method operands, 32 for the operands of the set
// operators and views.
inline constexpr uint64_t kSetEntryBytes = 24;
inline constexpr uint64_t kOperandEntryBytes = 32;

// Every element of an iterable (borrowed), duplicates dropped in first-seen
// order. The length hint (at most 65536 counted) sizes the storage, and an
// estimate above 100000 bytes is first compared with the memory limit.
Result<SetStorage, RunError> set_from_iterable(InterpContext& ctx, const Value& iterable, uint64_t entry_bytes);
// A private copy of a set or frozenset (not rehashed), else the storage of
// any iterable (borrowed) at 24 bytes per entry.
Result<SetStorage, RunError> set_from_operand(InterpContext& ctx, const Value& v);
// The keys, or the (key, value) tuples, of a dict as a new storage.
Result<SetStorage, RunError> dict_keys_to_set(InterpContext& ctx, HeapId dict);
Result<SetStorage, RunError> dict_items_to_set(InterpContext& ctx, HeapId dict);

// The four operations. With `presize` the result is sized up front for
// |a| + |b| (|a| for the difference) entries, an estimate checked against
// the memory limit first, as the view operators do.
Result<SetStorage, RunError> set_union(InterpContext& ctx, const SetStorage& a, const SetStorage& b,
                                       bool presize = false);
// Walks the smaller operand (b on a tie) and keeps its element objects.
Result<SetStorage, RunError> set_intersection(InterpContext& ctx, const SetStorage& a, const SetStorage& b);
Result<SetStorage, RunError> set_difference(InterpContext& ctx, const SetStorage& a, const SetStorage& b,
                                            bool presize = false);
Result<SetStorage, RunError> set_symmetric_difference(InterpContext& ctx, const SetStorage& a, const SetStorage& b,
                                                      bool presize = false);
// The result of | (Or), & (And) or ^ (Xor) of a set with itself, whose
// elements are known distinct, with nothing compared: a copy, or an empty
// storage; none for any other operator (a difference compares).
std::optional<Result<SetStorage, RunError>> set_with_itself(Heap& heap, BinaryOp op, const SetStorage& s);
// The storage of a set or frozenset on the heap.
const SetStorage& storage_of_set(Heap& heap, HeapId id);

// Whether no element of one is in the other; walks the smaller (`b` only
// when strictly smaller).
Result<bool, RunError> set_is_disjoint(InterpContext& ctx, const SetStorage& a, const SetStorage& b);
// Whether every element of `a` is in `b`.
Result<bool, RunError> set_is_subset(InterpContext& ctx, const SetStorage& a, const SetStorage& b);

// The set operators - & | ^ by the heap kind of `self`: a set or frozenset
// on the left (the right operand a set, frozenset or view, else
// NotHandled), a dict_keys or dict_items view on the left, or a view on the
// right (`reflected`, `other` being the left operand). Results are new
// sets, or frozensets for a frozenset on the left.
StepResult set_binary_step(InterpContext& ctx, BinaryOp op, HeapId self, const Value& other, bool reflected);

// A storage owned by native code: its elements are released on scope exit
// unless it is taken.
class OwnedSet {
 public:
  OwnedSet(Heap& heap, SetStorage s) : heap_(heap), s_(std::move(s)) {}
  ~OwnedSet();
  OwnedSet(const OwnedSet&) = delete;
  OwnedSet& operator=(const OwnedSet&) = delete;
  SetStorage& get() { return s_; }
  SetStorage take() { return std::move(s_); }

 private:
  Heap& heap_;
  SetStorage s_;
};

}  // namespace jeq::interp
