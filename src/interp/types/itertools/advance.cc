// One step of an itertools iterator. Kinds that wrap iterators or call user
// functions may run user code that reaches this same object again (a
// predicate advancing its own takewhile), so a step works on references of
// its own to what it uses and looks the object up anew after every call
// out; it never keeps a pointer into the payload across one. Each step of a
// wrapping kind is one level of the run's call depth, so iterators nested in
// iterators are bounded like recursion; the kinds that may pass over many
// items in one step check the time limit every 64 passes.
#include <utility>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/dispatch.h"
#include "interp/ops/iterator_walk.h"
#include "interp/ops/loop_rows.h"
#include "interp/ops/seq.h"
#include "interp/types/itertools/itertools.h"
#include "interp/vm/call_result.h"
#include "interp/vm/iter.h"

namespace jeq::interp::types {
namespace {

using Next = Result<std::optional<Value>, RunError>;

Next item(Value v) { return std::optional<Value>(v); }
Next done() { return std::optional<Value>(); }

// The places of the values in the payload (see ItertoolsIterator).
constexpr size_t kIterator = 0;        // pairwise, islice, cycle; chain's current iterator
constexpr size_t kPrevious = 1;        // pairwise
constexpr size_t kData = 0;            // compress
constexpr size_t kSelectors = 1;       // compress
constexpr size_t kCallable = 0;        // takewhile, dropwhile, filterfalse, starmap
constexpr size_t kCalledIterator = 1;  // the same four
constexpr size_t kFirstIterable = 1;   // chain
constexpr size_t kFirstSaved = 1;      // cycle

ItertoolsIterator& state(Heap& heap, HeapId id) {
  ItertoolsIterator* it = heap.get(id).get<ItertoolsIterator>();
  if (it == nullptr) fatal("an itertools step must reach an itertools iterator");
  return *it;
}

// The value at a place, borrowed; none when the place is empty.
const Value* at_place(const ItertoolsIterator& it, size_t place) {
  if (place >= it.values.size() || it.values[place].is(ValueKind::Undefined)) return nullptr;
  return &it.values[place];
}

bool is_empty(Heap& heap, HeapId id, size_t place) { return at_place(state(heap, id), place) == nullptr; }

// A new reference to the value at a place; none when the place is empty.
std::optional<Value> held(Heap& heap, HeapId id, size_t place) {
  const Value* v = at_place(state(heap, id), place);
  if (v == nullptr) return std::nullopt;
  return clone_ref(*v, heap);
}

// Empties a place, releasing what it held.
void clear(Heap& heap, HeapId id, size_t place) {
  if (is_empty(heap, id, place)) return;
  const Value old = std::exchange(state(heap, id).values[place], Value::undefined());
  heap.release(old);
}

// Stores a value (consumed) at a place, releasing what it held; a place the
// object no longer has (a chain finished meanwhile) drops the value.
void put(Heap& heap, HeapId id, size_t place, Value v) {
  ItertoolsIterator& it = state(heap, id);
  if (place >= it.values.size()) {
    heap.release(v);
    return;
  }
  const Value old = std::exchange(it.values[place], v);
  heap.release(old);
}

// What a step of an inner iterator taken in place found.
enum class Plain : uint8_t { Item, End, Other };

// The next item (owned, into `out`) of a range, list or plain tuple
// iterator, taken as the kind's own step takes it. Such a step runs no code
// and allocates nothing, so the inner iterator needs neither a reference of
// the step's own nor a reader around it, as the machine's loop takes it.
// Every other kind is Other, left to the iteration protocol.
Plain plain_next(Heap& heap, const Value& inner, Value& out) {
  if (!inner.is(ValueKind::Ref)) return Plain::Other;
  HeapObject& o = heap.get(inner.as_ref());
  if (RangeIterator* r = o.get<RangeIterator>()) {
    int64_t v = 0;
    if (!range_walk(*r, v)) return Plain::End;
    out = Value::integer(v);
    return Plain::Item;
  }
  ItemsPtr items = nullptr;
  uint64_t* position = nullptr;
  if (ListIterator* it = o.get<ListIterator>()) {
    const List* l = heap.get(it->list).get<List>();
    if (l == nullptr) return Plain::Other;
    items = &l->items;
    position = &it->position;
  } else if (TupleIterator* it = o.get<TupleIterator>(); it != nullptr && !it->named) {
    const Tuple* t = heap.get(it->tuple).get<Tuple>();
    if (t == nullptr) return Plain::Other;
    items = &t->items;
    position = &it->position;
  } else {
    return Plain::Other;
  }
  if (*position >= items->size()) return Plain::End;
  out = clone_ref((*items)[(*position)++], heap);
  return Plain::Item;
}

// The next item of an iterator plain_next does not step, through the
// iteration protocol: into `out` (owned), false at its end.
[[gnu::noinline]] Result<bool, RunError> next_by_protocol(Vm& vm, const Value& inner, Value& out) {
  Heap& heap = vm.heap();
  OwnedValue hold(heap, clone_ref(inner, heap));
  auto got = vm.iterator_next(hold.get());
  JEQ_TRY(got);
  if (!*got) return false;
  out = **got;
  return true;
}

// The next item of the iterator at a place into `out` (owned): false at
// its end, and for an empty place.
[[gnu::always_inline]] inline Result<bool, RunError> next_at(Vm& vm, HeapId id, size_t place, Value& out) {
  Heap& heap = vm.heap();
  const Value* at = at_place(state(heap, id), place);
  if (at == nullptr) return false;
  switch (plain_next(heap, *at, out)) {
    case Plain::Item: return true;
    case Plain::End: return false;
    case Plain::Other: break;
  }
  return next_by_protocol(vm, *at, out);
}

// next_at's item as a step's answer.
Next take(Vm& vm, HeapId id, size_t place) {
  Value v;
  auto got = next_at(vm, id, place, v);
  JEQ_TRY(got);
  return *got ? item(v) : done();
}

// The check made every 64 passes of one step; the passes between cost a
// test of the count alone.
[[gnu::noinline]] Result<void, RunError> deadline_now(Vm& vm, uint64_t pass) {
  if (auto t = vm.heap().tracker().check_time_every_64(pass); !t.ok()) return err(t.error().into_run_error());
  return {};
}
[[gnu::always_inline]] inline Result<void, RunError> pass_deadline(Vm& vm, uint64_t pass) {
  if ((pass & 63) != 63) [[likely]]
    return {};
  return deadline_now(vm, pass);
}

// The truth of the callable's result for an item (borrowed).
Result<bool, RunError> verdict(Vm& vm, std::string_view context, const Value& callable, const Value& v) {
  auto r = call_value_to_completion(vm, context, vm.copy(callable), ArgValues::one(vm.copy(v)));
  JEQ_TRY(r);
  OwnedValue result(vm.heap(), *r);
  return vm.truth(result.get());
}

Next count_step(Vm& vm, HeapId id) {
  const ItertoolsIterator& it = state(vm.heap(), id);
  auto sum = binary_value(vm, BinaryOp::Add, it.values[0], it.values[1]);
  JEQ_TRY(sum);
  // The caller takes over the reference to the value it is given.
  return item(std::exchange(state(vm.heap(), id).values[0], *sum));
}

Next repeat_step(Vm& vm, HeapId id) {
  ItertoolsIterator& it = state(vm.heap(), id);
  if (it.remaining) {
    if (*it.remaining == 0) return done();
    --*it.remaining;
  }
  return item(vm.copy(it.values[0]));
}

Next pairwise_step(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  auto finish = [&] {
    clear(heap, id, kIterator);
    clear(heap, id, kPrevious);
    return done();
  };
  if (is_empty(heap, id, kIterator)) return done();
  if (is_empty(heap, id, kPrevious)) {
    auto first = take(vm, id, kIterator);
    JEQ_TRY(first);
    if (!*first) return finish();
    put(heap, id, kPrevious, **first);
  }
  auto next = take(vm, id, kIterator);
  JEQ_TRY(next);
  if (!*next) return finish();
  OwnedValue got(heap, **next);
  std::optional<Value> previous = held(heap, id, kPrevious);
  if (!previous) return done();  // the object was drained meanwhile
  put(heap, id, kPrevious, clone_ref(got.get(), heap));
  auto pair = new_pair_value(heap, *previous, got.take());
  JEQ_TRY(pair);
  return item(*pair);
}

Next compress_step(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  for (uint64_t pass = 0;; ++pass) {
    JEQ_TRY(pass_deadline(vm, pass));
    if (state(heap, id).exhausted) return done();
    auto data = take(vm, id, kData);
    JEQ_TRY(data);
    if (!*data) {
      state(heap, id).exhausted = true;
      return done();
    }
    OwnedValue d(heap, **data);
    auto selector = take(vm, id, kSelectors);
    JEQ_TRY(selector);
    if (!*selector) {
      state(heap, id).exhausted = true;
      return done();
    }
    OwnedValue s(heap, **selector);
    auto keep = vm.truth(s.get());
    JEQ_TRY(keep);
    if (*keep) return item(d.take());
  }
}

Next islice_step(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  for (uint64_t pass = 0;; ++pass) {
    JEQ_TRY(pass_deadline(vm, pass));
    const ItertoolsIterator& it = state(heap, id);
    if (it.stop && it.consumed >= *it.stop) {
      clear(heap, id, kIterator);
      return done();
    }
    if (at_place(it, kIterator) == nullptr) return done();
    const bool skip = it.consumed < it.next;
    Value v;
    auto got = next_at(vm, id, kIterator, v);
    JEQ_TRY(got);
    if (!*got) {
      clear(heap, id, kIterator);
      return done();
    }
    ItertoolsIterator& after = state(heap, id);
    ++after.consumed;
    if (skip) {
      heap.release(v);
      continue;
    }
    after.next = after.next > UINT64_MAX - after.step ? UINT64_MAX : after.next + after.step;
    return item(v);
  }
}

// Exhausted for good: every value goes, the iterables with the current
// iterator.
void finish_chain(Heap& heap, HeapId id) {
  ItertoolsIterator& it = state(heap, id);
  it.exhausted = true;
  ValueVec values = std::move(it.values);
  release_all(heap, values);
}

Next chain_step(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  for (uint64_t pass = 0;; ++pass) {
    JEQ_TRY(pass_deadline(vm, pass));
    ItertoolsIterator& it = state(heap, id);
    if (it.exhausted) return done();
    if (is_empty(heap, id, kIterator)) {
      if (it.next >= it.values.size() - kFirstIterable) {
        finish_chain(heap, id);
        return done();
      }
      // An iterable that cannot be opened is passed over by later steps.
      OwnedValue iterable(heap, clone_ref(it.values[kFirstIterable + it.next++], heap));
      auto opened = get_iter(vm, iterable.get());
      JEQ_TRY(opened);
      put(heap, id, kIterator, *opened);
    }
    Value v;
    auto got = next_at(vm, id, kIterator, v);
    JEQ_TRY(got);
    if (*got) return item(v);
    clear(heap, id, kIterator);
  }
}

Next cycle_step(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  if (!is_empty(heap, id, kIterator)) {
    auto got = take(vm, id, kIterator);
    JEQ_TRY(got);
    if (*got) {
      OwnedValue v(heap, **got);
      if (auto saved = state(heap, id).values.push_back(heap.account(), clone_ref(v.get(), heap)); !saved.ok()) {
        heap.release(v.get());
        return err(saved.error().into_run_error());
      }
      return item(v.take());
    }
    clear(heap, id, kIterator);
  }
  ItertoolsIterator& it = state(heap, id);
  const uint64_t saved = it.values.size() - kFirstSaved;
  if (saved == 0) return done();
  const Value v = vm.copy(it.values[kFirstSaved + it.next]);
  it.next = (it.next + 1) % saved;
  return item(v);
}

Next takewhile_step(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  if (is_empty(heap, id, kCallable) || is_empty(heap, id, kCalledIterator)) return done();
  OwnedValue callable(heap, *held(heap, id, kCallable));
  auto got = take(vm, id, kCalledIterator);
  if (!got.ok() || !*got) return got;
  OwnedValue v(heap, **got);
  auto keep = verdict(vm, "takewhile()", callable.get(), v.get());
  JEQ_TRY(keep);
  if (*keep) return item(v.take());
  clear(heap, id, kCallable);
  clear(heap, id, kCalledIterator);
  return done();
}

Next dropwhile_step(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  for (uint64_t pass = 0;; ++pass) {
    JEQ_TRY(pass_deadline(vm, pass));
    if (!state(heap, id).dropping) return take(vm, id, kCalledIterator);
    OwnedValue callable(heap, *held(heap, id, kCallable));
    auto got = take(vm, id, kCalledIterator);
    if (!got.ok() || !*got) return got;
    OwnedValue v(heap, **got);
    auto drop = verdict(vm, "dropwhile()", callable.get(), v.get());
    JEQ_TRY(drop);
    if (!*drop) {
      state(heap, id).dropping = false;
      return item(v.take());
    }
  }
}

Next filterfalse_step(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  for (uint64_t pass = 0;; ++pass) {
    JEQ_TRY(pass_deadline(vm, pass));
    OwnedValue callable(heap, *held(heap, id, kCallable));
    Value got;
    auto more = next_at(vm, id, kCalledIterator, got);
    JEQ_TRY(more);
    if (!*more) return done();
    OwnedValue v(heap, got);
    // None as the callable tests the item itself; an int or a bool, the
    // commonest items, without a call.
    Result<bool, RunError> drop = false;
    if (got.is(ValueKind::Int) && callable.get().is(ValueKind::None)) {
      drop = got.as_int() != 0;
    } else {
      drop = callable.get().is(ValueKind::None) ? vm.truth(got) : verdict(vm, "filterfalse()", callable.get(), got);
    }
    JEQ_TRY(drop);
    if (!*drop) return item(v.take());
  }
}

Next starmap_step(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  auto got = take(vm, id, kCalledIterator);
  if (!got.ok() || !*got) return got;
  auto args = collect_iterable(vm, **got);
  JEQ_TRY(args);
  ArgValues pack = ArgValues::from_vec(std::move(*args));
  auto r = call_value_to_completion(vm, "starmap()", *held(heap, id, kCallable), std::move(pack));
  JEQ_TRY(r);
  return item(*r);
}

// A loop's rows (see loop_rows.h), which run no code: the next row as a
// new tuple.
Next rows_step(Vm& vm, HeapId id) {
  ItertoolsIterator& it = state(vm.heap(), id);
  if (!rows_left(it)) return done();
  auto row = take_row(vm.heap(), it);
  JEQ_TRY(row);
  return item(*row);
}

}  // namespace

Result<std::optional<Value>, RunError> itertools_advance(Vm& vm, HeapId iterator) {
  const ItertoolsKind kind = state(vm.heap(), iterator).kind;
  if (kind == ItertoolsKind::Count) return count_step(vm, iterator);
  if (kind == ItertoolsKind::Repeat) return repeat_step(vm, iterator);
  if (kind == ItertoolsKind::Rows) return rows_step(vm, iterator);
  const DepthGuard level(vm);
  JEQ_TRY(level);
  switch (kind) {
    case ItertoolsKind::Pairwise: return pairwise_step(vm, iterator);
    case ItertoolsKind::Compress: return compress_step(vm, iterator);
    case ItertoolsKind::Islice: return islice_step(vm, iterator);
    case ItertoolsKind::Chain: return chain_step(vm, iterator);
    case ItertoolsKind::Cycle: return cycle_step(vm, iterator);
    case ItertoolsKind::TakeWhile: return takewhile_step(vm, iterator);
    case ItertoolsKind::DropWhile: return dropwhile_step(vm, iterator);
    case ItertoolsKind::FilterFalse: return filterfalse_step(vm, iterator);
    case ItertoolsKind::StarMap: return starmap_step(vm, iterator);
    case ItertoolsKind::Count:
    case ItertoolsKind::Repeat:
    case ItertoolsKind::Rows: break;
  }
  fatal("an itertools iterator of an unknown kind");
}

}  // namespace jeq::interp::types
