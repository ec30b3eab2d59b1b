// list(), tuple(), set(), frozenset(), range(), slice() and iter().
#include <optional>
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/native_packs.h"
#include "interp/args/records.h"
#include "interp/builtins/construct.h"
#include "interp/builtins/number_text.h"
#include "interp/heap/names.h"
#include "interp/ops/index.h"
#include "interp/ops/seq.h"
#include "interp/ops/set_algebra.h"
#include "interp/types/collection_build.h"
#include "interp/vm/iter.h"

namespace jeq::interp {
namespace {

// The positional values of range() and slice(), 1 to 3 of them; any other
// count releases them and is refused with the name.
Result<PositionalArgs, RunError> one_to_three(Vm& vm, ArgValues args, std::string_view name) {
  // A keyword in the pack is refused under the caller's name, so range() and slice() share this
  // code yet report their own.
  auto positional = without_keywords(std::move(args), name, vm.heap());
  JEQ_TRY(positional);
  const size_t n = positional->size();
  if (n >= 1 && n <= 3) return positional;
  // The values still belong to this call when the count is wrong, so they are released before the
  // error is made: no values breaks the minimum of 1, four or more the maximum of 3.
  positional->release(vm.heap());
  return err(n == 0 ? check_at_least_args(name, 1, 0) : check_at_most_args(name, 3, n));
}

}  // namespace

Result<Value, RunError> construct_list(Vm& vm, ArgValues args) {
  auto got = get_zero_or_one(std::move(args), "list", vm.heap());
  JEQ_TRY(got);
  if (!*got) return new_list_value(vm.heap(), ValueVec());
  // Nothing releases the argument here on either outcome, so collect_iterable is what has to take
  // over its reference.
  auto items = collect_iterable(vm, **got);
  JEQ_TRY(items);
  return new_list_value(vm.heap(), std::move(*items));
}

Result<Value, RunError> construct_tuple(Vm& vm, ArgValues args) {
  auto got = get_zero_or_one(std::move(args), "tuple", vm.heap());
  JEQ_TRY(got);
  if (!*got) return new_tuple_value(vm.heap(), ValueVec());
  auto iterator = get_iter(vm, **got);
  // The argument is released before the iterator is checked, so success and failure both give it
  // up exactly once; below the check, a failed get_iter would leak it.
  vm.heap().release(**got);
  JEQ_TRY(iterator);
  auto items = iterator_collect(vm, *iterator);
  JEQ_TRY(items);
  return new_tuple_value(vm.heap(), std::move(*items));
}

Result<Value, RunError> construct_set(Vm& vm, ArgValues args, bool frozen) {
  auto got = get_zero_or_one(std::move(args), frozen ? "frozenset" : "set", vm.heap());
  JEQ_TRY(got);
  SetStorage storage;
  if (*got) {
    // The guard releases the iterable on the early return as well; set_from_operand only borrows
    // it.
    OwnedValue iterable(vm.heap(), **got);
    // A set or frozenset is copied: its elements are known distinct and
    // nothing is compared.
    auto filled = set_from_operand(vm, iterable.get());
    JEQ_TRY(filled);
    storage = std::move(*filled);
  }
  // Both kinds are filled the same way and differ only in the object that receives the storage;
  // without an argument the storage is still empty here.
  if (frozen) return vm.heap().new_object(FrozenSet{std::move(storage), 0});
  return vm.heap().new_object(Set{std::move(storage)});
}

Result<Value, RunError> construct_range(Vm& vm, ArgValues args) {
  // range(n) and range(a, b) of ints, the loops' own shapes, own nothing to
  // release and cannot fail but for the room: the pack needs no walk.
  if (args.form == ArgValues::Form::One && args.first.is(ValueKind::Int)) {
    // range(5) becomes start 0, stop 5, step 1.
    return vm.heap().new_object(Range{0, args.first.as_int(), 1});
  }
  if (args.form == ArgValues::Form::Two && args.first.is(ValueKind::Int) && args.second.is(ValueKind::Int)) {
    return vm.heap().new_object(Range{args.first.as_int(), args.second.as_int(), 1});
  }
  auto positional = one_to_three(vm, std::move(args), "range");
  JEQ_TRY(positional);
  const size_t n = positional->size();
  // Start and step have defaults; the stop needs none, since one to three values always include
  // it.
  int64_t bounds[3] = {0, 0, 1};
  int64_t* targets[3] = {&bounds[0], &bounds[1], &bounds[2]};
  // A single value is the stop, so writing begins one slot later: range(5) fills bounds[1] only,
  // while range(2, 9, 3) fills all three in order.
  int64_t** target = n == 1 ? targets + 1 : targets;
  std::optional<RunError> failure;
  while (auto v = positional->next()) {
    OwnedValue owned(vm.heap(), *v);
    // After a failure the loop keeps running so that each remaining value is still taken out and
    // released by its guard; the first error is the one reported.
    if (failure) continue;
    auto index = value_to_index(vm, *v);
    if (!index.ok()) {
      failure = index.take_error();
      continue;
    }
    **target++ = *index;
  }
  if (failure) return err(std::move(*failure));
  // Only a third argument can change the step from 1, so this refuses an explicit zero such as
  // range(0, 5, 0), and only after every bound has converted.
  if (bounds[2] == 0) return err(range_zero_step_error());
  return vm.heap().new_object(Range{bounds[0], bounds[1], bounds[2]});
}

Result<Value, RunError> construct_slice(Vm& vm, ArgValues args) {
  auto positional = one_to_three(vm, std::move(args), "slice");
  JEQ_TRY(positional);
  const size_t n = positional->size();
  std::optional<int64_t> parts[3];
  // slice(5) starts at slot 1, the stop, and leaves start and step empty; with two or three values
  // filling starts at slot 0.
  size_t at = n == 1 ? 1 : 0;
  std::optional<RunError> failure;
  while (auto v = positional->next()) {
    OwnedValue owned(vm.heap(), *v);
    // The slot advances before a None is skipped, so None keeps its place: slice(None, 3) leaves
    // parts[0] empty and puts 3 in parts[1].
    const size_t slot = at++;
    if (failure || v->is(ValueKind::None)) continue;
    auto index = value_to_slice_index(vm, *v);
    if (!index.ok()) {
      failure = index.take_error();
    } else if (!*index) {
      // The conversion can succeed and still hold no index; that case becomes a type error here.
      failure = slice_index_type_error();
    } else {
      parts[slot] = **index;
    }
  }
  if (failure) return err(std::move(*failure));
  return vm.heap().new_object(Slice{parts[0], parts[1], parts[2]});
}

Result<Value, RunError> construct_iter(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<2> bound(kIterSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  auto object = bound.take_required(0);
  JEQ_TRY(object);
  OwnedValue owned(heap, *object);
  std::optional<Value> sentinel = bound.take(1);
  // With one argument the object is only borrowed by get_iter, and the guard releases it after the
  // iterator is made.
  if (!sentinel) return get_iter(vm, *object);
  if (!value_is_callable(*object, heap)) {
    // The sentinel has no guard, unlike the object, so this return must release it by hand.
    heap.release(*sentinel);
    return err(exc_error(ExcType::TypeError, "iter(v, w): v must be callable"));
  }
  // take() disarms the guard, so the references of both the callable and the sentinel pass to the
  // new iterator.
  return heap.new_object(CallableIterator{owned.take(), *sentinel, false});
}

}  // namespace jeq::interp
