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

bool is_empty(Heap& heap, HeapId id, size_t place) {
  const ItertoolsIterator& it = state(heap, id);
  return place >= it.values.size() || it.values[place].is(ValueKind::Undefined);
}

// A new reference to the value at a place; none when the place is empty.
std::optional<Value> held(Heap& heap, HeapId id, size_t place) {
  if (is_empty(heap, id, place)) return std::nullopt;
  return clone_ref(state(heap, id).values[place], heap);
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

// The next item of the iterator at a place; an empty place is exhausted.
Next take(Vm& vm, HeapId id, size_t place) {
  std::optional<Value> inner = held(vm.heap(), id, place);
  if (!inner) return done();
  OwnedValue hold(vm.heap(), *inner);
  return vm.iterator_next(hold.get());
}

Result<void, RunError> pass_deadline(Vm& vm, uint64_t pass) {
  if (auto t = vm.heap().tracker().check_time_every_64(pass); !t.ok()) return err(t.error().into_run_error());
  return {};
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
    if (is_empty(heap, id, kIterator)) return done();
    const bool skip = it.consumed < it.next;
    auto got = take(vm, id, kIterator);
    JEQ_TRY(got);
    if (!*got) {
      clear(heap, id, kIterator);
      return done();
    }
    ItertoolsIterator& after = state(heap, id);
    ++after.consumed;
    if (skip) {
      heap.release(**got);
      continue;
    }
    after.next = after.next > UINT64_MAX - after.step ? UINT64_MAX : after.next + after.step;
    return got;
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
    auto got = take(vm, id, kIterator);
    if (!got.ok() || *got) return got;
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
    auto got = take(vm, id, kCalledIterator);
    if (!got.ok() || !*got) return got;
    OwnedValue v(heap, **got);
    // None as the callable tests the item itself.
    auto drop =
        callable.get().is(ValueKind::None) ? vm.truth(v.get()) : verdict(vm, "filterfalse()", callable.get(), v.get());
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

}  // namespace

Result<std::optional<Value>, RunError> itertools_advance(Vm& vm, HeapId iterator) {
  const ItertoolsKind kind = state(vm.heap(), iterator).kind;
  if (kind == ItertoolsKind::Count) return count_step(vm, iterator);
  if (kind == ItertoolsKind::Repeat) return repeat_step(vm, iterator);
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
    case ItertoolsKind::Repeat: break;
  }
  fatal("an itertools iterator of an unknown kind");
}

}  // namespace jeq::interp::types
