// The methods of lists. While list.sort runs the list is empty to Python
// code: its items are detached, sorted, and put back, and items a key
// function added meanwhile are refused afterwards.
#include <algorithm>
#include <span>

#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/ops/index.h"
#include "interp/ops/instance_eq.h"
#include "interp/ops/seq.h"
#include "interp/types/container_methods.h"
#include "interp/types/kind_rows.h"
#include "interp/types/method_args.h"
#include "interp/types/sort.h"
#include "interp/vm/iter.h"

namespace jeq::interp::types {
namespace {

List& list_of(Heap& heap, HeapId id) { return *heap.get(id).get<List>(); }

// Any position at or past the length appends and a smaller one inserts, so append_direct can pass
// SIZE_MAX without reading the length. The list takes over the reference in x only when `grown` is
// ok; on failure x still belongs to the caller, who has to release it.
void store_at(Heap& heap, HeapId id, size_t pos, Value x, Result<void, MemoryExceeded>& grown) {
  List& l = list_of(heap, id);
  grown = pos >= l.items.size() ? l.items.push_back(heap.account(), x) : l.items.insert(heap.account(), pos, x);
  // The flag is raised after the store has succeeded, and nothing in these methods lowers it
  // again: a list whose last reference was popped or cleared keeps it set. Read it as "may hold
  // references", not as "holds one now".
  if (grown.ok() && x.is(ValueKind::Ref)) l.has_refs = true;
}

// The direct entries (see list_method_rows) hold the bodies the packed
// calls run too.
DirectAnswer append_direct(Vm& vm, const Value& list, Value x, Value) {
  // x is owned here: the list keeps it on success, and the failure path releases it. The error is
  // parked because a direct answer has no room for it; returned_answer picks it up again for
  // packed calls.
  Result<void, MemoryExceeded> grown;
  store_at(vm.heap(), list.as_ref(), SIZE_MAX, x, grown);
  if (!grown.ok()) {
    vm.heap().release(x);
    return park_error(grown.error().into_run_error());
  }
  return Value::none();
}

Result<CallResult, RunError> append(Vm& vm, HeapId id, ArgValues args) {
  return call_with_one_arg(vm, id, std::move(args), "list.append", append_direct);
}

Result<CallResult, RunError> insert(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  const size_t given = args.positional_count();
  if (given != 2 || args.has_keywords()) {
    release_args(heap, args);
    return err(exact_arg_count_error("insert", 2, given));
  }
  // Both arguments are owned from here on, so a failing index conversion releases the two of them
  // on the way out.
  OwnedValue index(heap, args.first);
  OwnedValue x(heap, args.second);
  auto i = value_to_index(vm, index.get());
  JEQ_TRY(i);
  // The conversion may have run __index__: the length is read now.
  const uint64_t n = list_of(heap, id).items.size();
  // Only negatives need clamping, since store_at turns a position past the end into an append.
  // With 3 items, -1 gives 2, -10 gives 0, and 7 stays 7 and appends.
  const size_t pos = *i >= 0 ? static_cast<size_t>(*i) : static_cast<size_t>(clamp_bound(*i, n));
  Result<void, MemoryExceeded> grown;
  store_at(heap, id, pos, x.get(), grown);
  if (!grown.ok()) return err(grown.error().into_run_error());
  // The list now holds this reference. Without the take, the holder would release it at the end of
  // the scope and leave the list with a dead item.
  x.take();
  return returned_none();
}

Result<CallResult, RunError> extend(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  auto iterable = exactly_one_arg(std::move(args), "list.extend", heap);
  JEQ_TRY(iterable);
  // Collected first: x.extend(x) doubles x and ends.
  auto items = collect_iterable(vm, *iterable);
  JEQ_TRY(items);
  // The list is looked up after the collection, so the items go behind whatever it holds by then.
  List& l = list_of(heap, id);
  // The collected references move into the list as they are, with no new ones taken, so they are
  // released here only when the append fails.
  if (auto grown = l.items.append(heap.account(), items->data(), items->size()); !grown.ok()) {
    release_all(heap, *items);
    return err(grown.error().into_run_error());
  }
  for (const Value& v : *items) l.has_refs = l.has_refs || v.is(ValueKind::Ref);
  return returned_none();
}

// The item at position i (negative from the end) taken out.
DirectAnswer pop_at(Vm& vm, HeapId id, int64_t i) {
  List& l = list_of(vm.heap(), id);
  const uint64_t n = l.items.size();
  // Emptiness is tested before the position, so pop(5) on an empty list reports the empty list and
  // not an index out of range.
  if (n == 0) return park_error(exc_error(ExcType::IndexError, "pop from empty list"));
  // With 3 items, -1 becomes 2 and is taken, while -4 becomes -1 and is refused by the test below.
  const int64_t p = i < 0 ? i + static_cast<int64_t>(n) : i;
  if (p < 0 || static_cast<uint64_t>(p) >= n) {
    return park_error(exc_error(ExcType::IndexError, "pop index out of range"));
  }
  // The list's own reference passes to the caller: the item is read, then erased without a
  // release, so no count changes.
  const Value item = l.items[static_cast<size_t>(p)];
  l.items.erase(static_cast<size_t>(p), static_cast<size_t>(p) + 1);
  return item;
}

DirectAnswer pop_last_direct(Vm& vm, const Value& list, Value, Value) { return pop_at(vm, list.as_ref(), -1); }

DirectAnswer pop_index_direct(Vm& vm, const Value& list, Value index, Value) {
  // The index may be a heap value, and holding it releases it on both paths. The conversion is
  // finished before pop_at reads the length, so a list changed by __index__ is measured as it is
  // afterwards.
  OwnedValue held(vm.heap(), index);
  auto converted = value_to_index(vm, held.get());
  if (!converted.ok()) return park_error(converted.take_error());
  return pop_at(vm, list.as_ref(), *converted);
}

Result<CallResult, RunError> pop(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  const size_t given = args.positional_count();
  if (given > 1 || args.has_keywords()) {
    release_args(heap, args);
    return err(check_at_most_args("list.pop", 1, given));
  }
  // The packed call runs the same bodies as the direct entries; the empty values fill parameters
  // that the chosen entry ignores. In the one-argument case the index is handed over, and
  // pop_index_direct releases it.
  return returned_answer(given == 1 ? pop_index_direct(vm, Value::ref(id), args.first, Value())
                                    : pop_last_direct(vm, Value::ref(id), Value(), Value()));
}

Result<CallResult, RunError> reverse(Vm& vm, HeapId id, ArgValues args) {
  JEQ_TRY(check_no_args(std::move(args), "list.reverse", vm.heap()));
  List& l = list_of(vm.heap(), id);
  // Items only change places, so no reference is taken or dropped.
  std::reverse(l.items.begin(), l.items.end());
  return returned_none();
}

Result<CallResult, RunError> clear(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  JEQ_TRY(check_no_args(std::move(args), "list.clear", heap));
  // Detached first: releasing an item may run no code, but it may free
  // objects that see this list.
  ValueVec old = std::move(list_of(heap, id).items);
  list_of(heap, id).items = ValueVec();
  release_all(heap, old);
  return returned_none();
}

Result<CallResult, RunError> copy(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  JEQ_TRY(check_no_args(std::move(args), "list.copy", heap));
  const List& l = list_of(heap, id);
  // The size is tested before any item is cloned, so a copy that can't fit costs nothing. At 16
  // bytes a value, 1000 items count as 16000 bytes and are refused under a limit of 10000. Without
  // a limit the test is skipped.
  if (heap.tracker().memory_limit && value_bytes(l.items.size()) > *heap.tracker().memory_limit) {
    return err(ResourceError::memory(*heap.tracker().memory_limit, value_bytes(l.items.size())).into_run_error());
  }
  auto items = clone_values_checked(heap, std::span<const Value>(l.items.data(), l.items.size()));
  JEQ_TRY(items);
  auto made = new_list_value(heap, std::move(*items));
  JEQ_TRY(made);
  return returned(*made);
}

// Walks the list from 0 comparing the items in [start, stop) with x, the
// item on the left: calls `on_match(position)`, which answers whether the
// search goes on. The list is read again at every step (code run by == may
// change it) and the time limit checked every 64 items; a pair that runs no
// code (two ints, identity, instances compared by identity) is decided in
// place with no reference taken.
template <class OnMatch>
Result<void, RunError> search(Vm& vm, HeapId id, const Value& x, uint64_t start, uint64_t stop, OnMatch&& on_match) {
  // An item's == can lead into another search, so each search takes up a level of depth for as
  // long as it runs and fails if the guard refuses it.
  DepthGuard depth(vm);
  JEQ_TRY(depth);
  Heap& heap = vm.heap();
  const List& l = list_of(heap, id);
  IdentitySearch quick(heap, vm.interns(), x);
  for (uint64_t at = 0;; ++at) {
    if (auto t = heap.tracker().check_time_every_64(at); !t.ok()) return err(t.error().into_run_error());
    // Both ends are tested before the item is read, so a list shortened by the previous comparison
    // ends the walk instead of being read past its end.
    if (at >= l.items.size() || at >= stop) return {};
    // Positions before the start are stepped over one at a time, which keeps them under the time
    // check as well.
    if (at < start) continue;
    const Value item = l.items[at];
    bool matched = false;
    if (item.is(ValueKind::Int) && x.is(ValueKind::Int)) {
      matched = item.as_int() == x.as_int();
    } else if (!quick.decided(item, matched)) {
      // The comparison may run code that removes this item from the list; the extra reference
      // keeps it alive until the answer is in.
      OwnedValue held(heap, clone_ref(item, heap));
      auto m = search_match(vm, held.get(), x);
      JEQ_TRY(m);
      matched = *m;
    }
    if (matched && !on_match(at)) return {};
  }
}

Result<CallResult, RunError> remove(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  auto arg = exactly_one_arg(std::move(args), "list.remove", heap);
  JEQ_TRY(arg);
  OwnedValue x(heap, *arg);
  std::optional<uint64_t> found;
  // The stop of UINT64_MAX leaves the current length as the only bound, and answering false ends
  // the walk at the first match.
  auto r = search(vm, id, x.get(), 0, UINT64_MAX, [&](uint64_t at) {
    found = at;
    return false;
  });
  JEQ_TRY(r);
  if (!found) return err(exc_error(ExcType::ValueError, "list.remove(x): x not in list"));
  // __eq__ may have shortened the list: what sits there now goes, if any.
  List& l = list_of(heap, id);
  if (*found < l.items.size()) {
    const Value removed = l.items[*found];
    l.items.erase(*found, *found + 1);
    // The release comes after the erase, so the list no longer shows the item by the time it may
    // be freed.
    heap.release(removed);
  }
  return returned_none();
}

Result<CallResult, RunError> index(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  auto a = index_args(std::move(args), "list.index", heap);
  JEQ_TRY(a);
  OwnedValue x(heap, a->x);
  const std::optional<Value> start = a->start;
  const std::optional<Value> stop = a->stop;
  // These holders only see to the release. The optionals beside them still tell an absent bound
  // from a None that was passed, which the holders can't do.
  OwnedValue start_held(heap, start.value_or(Value::none()));
  OwnedValue stop_held(heap, stop.value_or(Value::none()));
  auto range = search_range(vm, start, stop, [&] { return list_of(heap, id).items.size(); });
  JEQ_TRY(range);
  std::optional<uint64_t> found;
  // Items an __eq__ adds during the search are compared too.
  auto r = search(vm, id, x.get(), range->start, range->live_stop, [&](uint64_t at) {
    found = at;
    return false;
  });
  JEQ_TRY(r);
  if (!found) return err(exc_error(ExcType::ValueError, "list.index(x): x not in list"));
  return returned(Value::integer(static_cast<int64_t>(*found)));
}

Result<CallResult, RunError> count(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  auto arg = exactly_one_arg(std::move(args), "list.count", heap);
  JEQ_TRY(arg);
  OwnedValue x(heap, *arg);
  int64_t matches = 0;
  // Answering true at each match keeps the walk going to the end, including items that a
  // comparison appends on the way.
  auto r = search(vm, id, x.get(), 0, UINT64_MAX, [&](uint64_t) {
    ++matches;
    return true;
  });
  JEQ_TRY(r);
  return returned(Value::integer(matches));
}

Result<CallResult, RunError> sort(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  // The items live in this local vector during the sort, so a key function that changes the list
  // can't move or free the buffer being sorted.
  ValueVec items = std::move(list_of(heap, id).items);
  list_of(heap, id).items = ValueVec();
  auto sorted = sort_values(vm, "sort() key argument", items.data(), items.size(), std::move(args));
  List& l = list_of(heap, id);
  ValueVec added = std::move(l.items);
  // The items go back before the outcome is looked at, so a failing key function or a refused
  // argument doesn't cost the list its contents.
  l.items = std::move(items);
  const bool modified = !added.empty();
  release_all(heap, added);
  // An error from the sort itself comes before the complaint about a modified list.
  JEQ_TRY(sorted);
  if (modified) return err(exc_error(ExcType::ValueError, "list modified during sort"));
  return returned_none();
}

// An entry is given only for an argument count it can take as it is: append with 1, pop with 0 or
// 1. For append with 2 the answer is null, and the refusal with its message lives in the packed
// append.
DirectMethod list_direct_method(StringId name, size_t argc) {
  if (!is_static_string_id(name)) return nullptr;
  switch (static_cast<StaticString>(name)) {
    case StaticString::Append: return argc == 1 ? append_direct : nullptr;
    case StaticString::Pop: return argc == 0 ? pop_last_direct : argc == 1 ? pop_index_direct : nullptr;
    default: return nullptr;
  }
}

}  // namespace

void list_method_rows(KindRows& rows) { rows.machine_of(HeapKind::List).direct_method = list_direct_method; }

Result<CallResult, RunError> list_call_attr(Vm& vm, HeapId list, const AttrName& name, ArgValues args) {
  if (const std::optional<StaticString> id = method_id(name)) {
    switch (*id) {
      case StaticString::Append: return append(vm, list, std::move(args));
      case StaticString::Insert: return insert(vm, list, std::move(args));
      case StaticString::Extend: return extend(vm, list, std::move(args));
      case StaticString::Reverse: return reverse(vm, list, std::move(args));
      case StaticString::Sort: return sort(vm, list, std::move(args));
      case StaticString::Pop: return pop(vm, list, std::move(args));
      case StaticString::Clear: return clear(vm, list, std::move(args));
      case StaticString::Copy: return copy(vm, list, std::move(args));
      case StaticString::Remove: return remove(vm, list, std::move(args));
      case StaticString::Index: return index(vm, list, std::move(args));
      case StaticString::Count: return count(vm, list, std::move(args));
      default: break;
    }
  }
  // The pack is still whole here, because the cases that move it also return. Names without a
  // static id end up here too.
  return no_such_method(vm, "list", name, args);
}

}  // namespace jeq::interp::types
