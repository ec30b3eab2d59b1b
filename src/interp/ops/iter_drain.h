// Reading an iterator step by step and draining it into a vector, under
// the run's memory and time limits. The steps themselves are the
// context's (the machine's iteration protocol); the list iterator's step,
// which the folds and drains meet most, and the drain of an ASCII str
// iterator are taken here in place.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/heap.h"

namespace jeq::interp {

// An iterator read through one guard on its slot, with a step counter that
// checks the time limit before the 64th, 128th, ... step. The iterator is
// borrowed and must outlive the reader.
class IterReader {
 public:
  IterReader(InterpContext& ctx, const Value& iterator);
  IterReader(const IterReader&) = delete;
  IterReader& operator=(const IterReader&) = delete;

  // The next item (owned), none when exhausted.
  Result<std::optional<Value>, RunError> next();
  // The next item of a list iterator with items left whose next step is
  // one take_listed takes, not yet taken (`it` the iterator, for
  // take_from); else none.
  const Value* listed(ListIterator*& it) {
    if ((steps_ & 63) == 63 || !iterator_.is(ValueKind::Ref)) return nullptr;
    Heap& heap = ctx_.heap();
    it = heap.get(iterator_.as_ref()).get<ListIterator>();
    if (it == nullptr) return nullptr;
    const List* l = heap.get(it->list).get<List>();
    if (l == nullptr || it->position >= l->items.size()) return nullptr;
    prefetch_ahead(heap, l->items, it->position);
    return &l->items[it->position];
  }
  // The step of the item listed() answered, taken as next() takes it: the
  // caller takes its reference.
  void take_from(ListIterator& it) {
    ++steps_;
    ++it.position;
  }
  // The next item of a list iterator with items left, taken as next()
  // takes it, in place; false leaves every other step, and each step the
  // clock is read at, to next().
  bool take_listed(Value& out) {
    if ((steps_ & 63) == 63 || !iterator_.is(ValueKind::Ref)) return false;
    Heap& heap = ctx_.heap();
    ListIterator* it = heap.get(iterator_.as_ref()).get<ListIterator>();
    if (it == nullptr) return false;
    const List* l = heap.get(it->list).get<List>();
    if (l == nullptr || it->position >= l->items.size()) return false;
    ++steps_;
    prefetch_ahead(heap, l->items, it->position);
    out = l->items[it->position++];
    if (out.is(ValueKind::Ref)) heap.inc_ref(out.as_ref());
    return true;
  }
  uint64_t length_hint() const;

 private:
  // A long list's items are read far apart in memory: the slot of the one
  // some steps ahead is asked for at each step, so that the misses overlap.
  static void prefetch_ahead(const Heap& heap, const ValueVec& items, size_t position) {
    constexpr size_t kFar = 4096;
    constexpr size_t kAhead = 8;
    if (items.size() >= kFar && position + kAhead < items.size()) heap.prefetch_slot(items[position + kAhead]);
  }
  friend class IterWalk;
  InterpContext& ctx_;
  Value iterator_;
  HeapPtr guard_;
  uint64_t steps_ = 0;
};

// The checked walk over any iterator that drains take: each step is one
// step of a reader kept for the whole walk, and from the 6,251st item on,
// 16 bytes per item taken are checked against the memory limit.
class IterWalk {
 public:
  IterWalk(InterpContext& ctx, const Value& iterator) : ctx_(ctx), reader_(ctx, iterator) {}
  // The next item (owned), none at the end.
  Result<std::optional<Value>, RunError> next();
  uint64_t length_hint() const { return reader_.length_hint(); }
  // Takes the items a list, tuple or range iterator has left into `items`,
  // as drains store them (see iterator_collect; `hint` is the drain's),
  // each step with the checks next() makes. Its end is left to next().
  Result<void, RunError> take_sequence(ValueVec& items, uint64_t hint);

 private:
  Result<void, RunError> take_check_time();
  Result<void, RunError> take_check_memory(const Value& v);
  InterpContext& ctx_;
  IterReader reader_;
  uint64_t taken_ = 0;
};

// Drains an iterator (consumed) into its items; on error every item taken
// is released. Memory checks count 16 bytes per item: the length hint
// first, then the items taken from the 6,251st on.
Result<ValueVec, RunError> iterator_collect(InterpContext& ctx, Value iterator);
// An iterator over an iterable (consumed), then iterator_collect.
Result<ValueVec, RunError> collect_iterable(InterpContext& ctx, Value iterable);
// At most `limit` items of an iterable (borrowed), for unpacking into a
// fixed number of targets.
Result<ValueVec, RunError> collect_at_most(InterpContext& ctx, const Value& iterable, size_t limit);

}  // namespace jeq::interp
