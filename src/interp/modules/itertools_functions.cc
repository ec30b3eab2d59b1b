// itertools: the eleven functions that make lazy iterators. A call checks
// its arguments, opens the iterables it wraps (chain opens none) and returns
// the new object; items are only taken when the object is advanced.
#include <initializer_list>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/conversions.h"
#include "interp/args/native_packs.h"
#include "interp/args/records.h"
#include "interp/modules/bind_required.h"
#include "interp/modules/modules.h"
#include "interp/ops/index.h"
#include "interp/ops/seq.h"
#include "interp/vm/iter.h"

namespace jeq::interp::modules {
namespace {

using Made = Result<CallResult, RunError>;

// The object holding `values` (consumed, released when refused).
Made place(Heap& heap, ItertoolsIterator it, std::initializer_list<Value> values) {
  // The braced list only holds copies of the handles, so until the vector exists nothing else owns
  // these references, and a refused allocation has to release them one by one.
  auto held = RunVec<Value>::of(heap.account(), values);
  if (!held.ok()) {
    for (const Value& v : values) heap.release(v);
    return err(held.error().into_run_error());
  }
  it.values = std::move(*held);
  auto made = heap.new_object(std::move(it));
  JEQ_TRY(made);
  return CallResult(call::Value{*made});
}

Made place(Heap& heap, ItertoolsKind kind, std::initializer_list<Value> values) {
  ItertoolsIterator it;
  it.kind = kind;
  return place(heap, std::move(it), values);
}

// The iterator of an argument (consumed).
Result<Value, RunError> iterator_of(Vm& vm, Value iterable) {
  // The guard gives up the iterable's reference on return, whether or not get_iter succeeded.
  OwnedValue owned(vm.heap(), iterable);
  return get_iter(vm, iterable);
}

// Consumes v. A bool turns into the matching int, so count(True) starts at 1. An int or float is
// handed back with its reference, and anything else is released before the TypeError.
Result<Value, RunError> count_number(Vm& vm, Value v) {
  const TypeCode t = value_type(v, vm.heap()).code;
  if (t == TypeCode::Bool) return Value::integer(v.as_bool() ? 1 : 0);
  if (t == TypeCode::Int || t == TypeCode::Float) return v;
  vm.heap().release(v);
  return err(exc_error(ExcType::TypeError, "a number is required"));
}

Made count(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<2> bound(kCountSignature, heap);
  JEQ_TRY(bind_required(vm, bound, std::move(args), 0));
  auto start = count_number(vm, bound.take(0).value_or(Value::integer(0)));
  JEQ_TRY(start);
  // Guards the start while the step is checked, so that a bad step releases it. take() then ends
  // the guard and gives the reference to place.
  OwnedValue first(heap, *start);
  auto step = count_number(vm, bound.take(1).value_or(Value::integer(1)));
  JEQ_TRY(step);
  return place(heap, ItertoolsKind::Count, {first.take(), *step});
}

Made repeat(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<2> bound(kRepeatSignature, heap);
  JEQ_TRY(bind_required(vm, bound, std::move(args), 1));
  // The dereference relies on bind_required having refused a call with fewer than the required
  // number of arguments, here 1. The other makers count on the same check.
  OwnedValue object(heap, *bound.take(0));
  ItertoolsIterator it;
  it.kind = ItertoolsKind::Repeat;
  // remaining is only written when times was passed. Without it the field keeps its default, which
  // is how a repeat without a count differs from one with a count of 0.
  if (std::optional<Value> times = bound.take(1)) {
    OwnedValue held(heap, *times);
    int64_t n = 0;
    if (times->is(ValueKind::Bool)) {
      n = times->as_bool() ? 1 : 0;
    } else {
      auto r = value_to_index(vm, *times);
      JEQ_TRY(r);
      n = *r;
    }
    // A negative count means no items: times of -3 stores 0, where a bare cast to unsigned would
    // give a huge count.
    it.remaining = n < 0 ? 0 : static_cast<uint64_t>(n);
  }
  return place(heap, std::move(it), {object.take()});
}

// Both take a single iterable and differ only in the values they start with. The position of each
// value in the list is its meaning for the code that advances the object, so the order must stay.
Made pairwise_or_cycle(Vm& vm, ArgValues args, const NativeSignature& signature, ItertoolsKind kind) {
  BoundArgs<1> bound(signature, vm.heap());
  JEQ_TRY(bind_required(vm, bound, std::move(args), 1));
  auto it = iterator_of(vm, *bound.take(0));
  JEQ_TRY(it);
  // pairwise: the iterator, nothing previous yet; cycle: the iterator,
  // nothing saved yet.
  if (kind == ItertoolsKind::Pairwise) return place(vm.heap(), kind, {*it, Value::undefined()});
  return place(vm.heap(), kind, {*it});
}

Made compress(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<2> bound(kCompressSignature, heap);
  JEQ_TRY(bind_required(vm, bound, std::move(args), 2));
  // The selectors are moved into a guard before data is opened, so they are released if that
  // fails. Data is opened first, so its error is the one reported when neither argument is
  // iterable.
  OwnedValue selectors_arg(heap, *bound.take(1));
  auto data = iterator_of(vm, *bound.take(0));
  JEQ_TRY(data);
  OwnedValue data_it(heap, *data);
  auto selectors = iterator_of(vm, selectors_arg.take());
  JEQ_TRY(selectors);
  return place(heap, ItertoolsKind::Compress, {data_it.take(), *selectors});
}

RunError islice_stop_error() {
  return exc_error(ExcType::ValueError,
                   "Stop argument for islice() must be None or an integer: 0 <= x <= sys.maxsize.");
}
RunError islice_indices_error() {
  return exc_error(ExcType::ValueError, "Indices for islice() must be None or an integer: 0 <= x <= sys.maxsize.");
}
RunError islice_step_error() {
  return exc_error(ExcType::ValueError, "Step for islice() must be a positive integer or None.");
}

// An islice index: none for None; a catchable conversion error or a
// negative value gives the index's own error, a limit error passes.
Result<std::optional<uint64_t>, RunError> islice_index(Vm& vm, const std::optional<Value>& v, RunError (*error)()) {
  // The value is only peeked at, so the caller's bound arguments keep the reference and release
  // it. An empty result stands for None or a missing argument, and the caller decides what that
  // means.
  if (!v || v->is(ValueKind::None)) return std::optional<uint64_t>();
  if (v->is(ValueKind::Bool)) return std::optional<uint64_t>(v->as_bool() ? 1 : 0);
  auto r = value_to_index(vm, *v);
  if (!r.ok()) {
    if (r.error().is_catchable()) return err(error());
    return err(r.take_error());
  }
  if (*r < 0) return err(error());
  return std::optional<uint64_t>(static_cast<uint64_t>(*r));
}

Made islice(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<4> bound(kIsliceSignature, heap);
  JEQ_TRY(bind_required(vm, bound, std::move(args), 2));
  ItertoolsIterator it;
  it.kind = ItertoolsKind::Islice;
  // With no third argument the second one is the stop: islice(it, 5) sets stop to 5 and leaves
  // next alone. Otherwise it is the start: islice(it, 2, 8, 3) gives next 2, stop 8, step 3. An
  // explicit None counts as passed, so islice(it, 2, None) starts at 2 with an empty stop.
  if (!bound.peek(2)) {
    auto stop = islice_index(vm, bound.peek(1), islice_stop_error);
    JEQ_TRY(stop);
    it.stop = *stop;
  } else {
    auto start = islice_index(vm, bound.peek(1), islice_indices_error);
    JEQ_TRY(start);
    auto stop = islice_index(vm, bound.peek(2), islice_indices_error);
    JEQ_TRY(stop);
    it.next = start->value_or(0);
    it.stop = *stop;
  }
  auto step = islice_index(vm, bound.peek(3), islice_step_error);
  JEQ_TRY(step);
  // islice_index lets 0 through because it is a valid start or stop, so a zero step has to be
  // refused here. None or no step becomes 1.
  if (*step && **step == 0) return err(islice_step_error());
  it.step = step->value_or(1);
  // The iterable is opened last, so a call with bad indices fails before get_iter has touched it.
  auto inner = iterator_of(vm, *bound.take(0));
  JEQ_TRY(inner);
  return place(heap, std::move(it), {*inner});
}

Made chain(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  auto positional = without_keywords(std::move(args), "chain", heap);
  JEQ_TRY(positional);
  auto iterables = positional->into_vec(heap);
  JEQ_TRY(iterables);
  // No current iterator yet, in front of the iterables.
  if (auto r = iterables->insert(heap.account(), 0, Value::undefined()); !r.ok()) {
    // The vector does not release its values by itself, so the iterables already in it are
    // released by hand.
    release_all(heap, *iterables);
    return err(r.error().into_run_error());
  }
  ItertoolsIterator it;
  it.kind = ItertoolsKind::Chain;
  it.values = std::move(*iterables);
  // The values are already in a run vector, so this builds the object directly instead of going
  // through place. chain() without arguments gives an object holding just the undefined marker.
  auto made = heap.new_object(std::move(it));
  JEQ_TRY(made);
  return CallResult(call::Value{*made});
}

// takewhile, dropwhile, filterfalse and starmap: the callable is kept
// unchecked, before the iterator.
Made with_callable(Vm& vm, ArgValues args, const NativeSignature& signature, ItertoolsKind kind) {
  Heap& heap = vm.heap();
  BoundArgs<2> bound(signature, heap);
  JEQ_TRY(bind_required(vm, bound, std::move(args), 2));
  // Held by a guard so that the callable is released when the second argument turns out not to be
  // iterable.
  OwnedValue callable(heap, *bound.take(0));
  auto inner = iterator_of(vm, *bound.take(1));
  JEQ_TRY(inner);
  ItertoolsIterator it;
  it.kind = kind;
  // Set for dropwhile alone, which begins in its dropping phase; the other three kinds start with
  // it false.
  it.dropping = kind == ItertoolsKind::DropWhile;
  return place(heap, std::move(it), {callable.take(), *inner});
}

}  // namespace

// Each maker consumes the pack it is given and reports its own argument errors. pairwise and cycle
// share one maker, as do the four functions with a callable, told apart by signature and kind.
Result<CallResult, RunError> call_itertools(Vm& vm, ItertoolsFn function, ArgValues args) {
  switch (function) {
    case ItertoolsFn::Count: return count(vm, std::move(args));
    case ItertoolsFn::Repeat: return repeat(vm, std::move(args));
    case ItertoolsFn::Pairwise:
      return pairwise_or_cycle(vm, std::move(args), kPairwiseSignature, ItertoolsKind::Pairwise);
    case ItertoolsFn::Compress: return compress(vm, std::move(args));
    case ItertoolsFn::Islice: return islice(vm, std::move(args));
    case ItertoolsFn::Chain: return chain(vm, std::move(args));
    case ItertoolsFn::Cycle: return pairwise_or_cycle(vm, std::move(args), kCycleSignature, ItertoolsKind::Cycle);
    case ItertoolsFn::Takewhile:
      return with_callable(vm, std::move(args), kTakewhileSignature, ItertoolsKind::TakeWhile);
    case ItertoolsFn::Dropwhile:
      return with_callable(vm, std::move(args), kDropwhileSignature, ItertoolsKind::DropWhile);
    case ItertoolsFn::Filterfalse:
      return with_callable(vm, std::move(args), kFilterfalseSignature, ItertoolsKind::FilterFalse);
    case ItertoolsFn::Starmap: return with_callable(vm, std::move(args), kStarmapSignature, ItertoolsKind::StarMap);
  }
  // Reached only with a value outside the cases above. No maker has taken the pack then, so it is
  // released here.
  release_args(vm.heap(), args);
  return err(RunError::internal("invalid itertools function"));
}

}  // namespace jeq::interp::modules
