// The methods of deques. The searches compare each item with the argument
// and then compare the deque's mutation count with its value at the start:
// an __eq__ that changes the deque ends remove with IndexError and count
// and index with RuntimeError (a matching comparison in index still
// answers). They make no deadline test of their own.
#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/native_packs.h"
#include "interp/args/records.h"
#include "interp/ops/index.h"
#include "interp/ops/instance_eq.h"
#include "interp/types/container_methods.h"
#include "interp/types/deque/deque.h"
#include "interp/types/deque/ring.h"
#include "interp/types/kind_rows.h"
#include "interp/types/method_args.h"

namespace jeq::interp::types {
namespace {

// Finds the payload by id. The search and its callbacks call this again at each position instead
// of keeping the reference, since a comparison may run an __eq__ that changes the deque.
Deque& deque_of(Heap& heap, HeapId id) { return *heap.get(id).get<Deque>(); }

RunError mutated_error(ExcType type) { return exc_error(type, "deque mutated during iteration"); }

RunError not_integer_error(Vm& vm, const Value& v) {
  return exc_error(ExcType::TypeError, "'" + vm.type_name_of(v) + "' object cannot be interpreted as an integer");
}

// An integer argument of insert and rotate, without __index__.
Result<int64_t, RunError> deque_int(Vm& vm, const Value& v) {
  // There are two kinds of failure: an integer out of range comes back as an error, while a value
  // that is no integer comes back empty and gets its TypeError below.
  auto n = deque_index_from_value(vm.heap(), vm.interns(), v, int_too_large_ssize_error);
  JEQ_TRY(n);
  if (!*n) return err(not_integer_error(vm, v));
  return **n;
}

// The direct entries (see deque_method_rows) hold the bodies the packed
// calls run too; the item is consumed.
DirectAnswer push_item(Vm& vm, const Value& deque, Value v, bool left) {
  // A successful push takes over the item's reference; after a failed one it still belongs here
  // and must be released before the error is parked.
  if (auto pushed = deque_push(vm.heap(), deque_of(vm.heap(), deque.as_ref()), v, left); !pushed.ok()) {
    vm.heap().release(v);
    return park_error(pushed.error().into_run_error());
  }
  return Value::none();
}
DirectAnswer append_direct(Vm& vm, const Value& deque, Value v, Value) { return push_item(vm, deque, v, false); }
DirectAnswer appendleft_direct(Vm& vm, const Value& deque, Value v, Value) { return push_item(vm, deque, v, true); }

Result<CallResult, RunError> push(Vm& vm, HeapId id, ArgValues args, std::string_view label, bool left) {
  // Checks the argument count and then runs the same function as the direct route, so both routes
  // push alike.
  return call_with_one_arg(vm, id, std::move(args), label, left ? appendleft_direct : append_direct);
}

Result<CallResult, RunError> extend(Vm& vm, HeapId id, ArgValues args, std::string_view label, bool left) {
  auto v = exactly_one_arg(std::move(args), label, vm.heap());
  JEQ_TRY(v);
  // The extension only borrows the iterable; this holder releases it whether the extension
  // succeeds or fails.
  OwnedValue iterable(vm.heap(), *v);
  JEQ_TRY(deque_extend_from_iter(vm, id, iterable.get(), left));
  return returned_none();
}

DirectAnswer pop_item(Vm& vm, const Value& deque, bool left) {
  // The popped value is passed on without a new reference: the one the deque held becomes the
  // caller's.
  std::optional<Value> v = deque_pop(deque_of(vm.heap(), deque.as_ref()), left);
  if (!v) return park_error(exc_error(ExcType::IndexError, "pop from an empty deque"));
  return *v;
}
DirectAnswer pop_direct(Vm& vm, const Value& deque, Value, Value) { return pop_item(vm, deque, false); }
DirectAnswer popleft_direct(Vm& vm, const Value& deque, Value, Value) { return pop_item(vm, deque, true); }

Result<CallResult, RunError> pop(Vm& vm, HeapId id, ArgValues args, std::string_view label, bool left) {
  JEQ_TRY(check_no_args(std::move(args), label, vm.heap()));
  return returned_answer(pop_item(vm, Value::ref(id), left));
}

Result<CallResult, RunError> clear(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  JEQ_TRY(check_no_args(std::move(args), "deque.clear", heap));
  Deque& d = deque_of(heap, id);
  // An empty deque returns before the mutation count moves, so iterators over it stay valid.
  if (d.len == 0) return returned_none();
  // The ring is moved out and the deque reset before anything is released, so the deque is already
  // a consistent empty one while its old items go away.
  ValueVec old = std::move(d.ring);
  const size_t head = d.head;
  const size_t len = d.len;
  d.ring = ValueVec();
  d.head = 0;
  d.len = 0;
  ++d.mutations;
  // Only the live slots are released, in logical order: with 4 slots, head 3 and length 2, these
  // are slots 3 and 0. The saved head and length are needed because the deque's own are now zero.
  for (size_t i = 0; i < len; ++i) heap.release(old[(head + i) % old.size()]);
  return returned_none();
}

Result<CallResult, RunError> copy(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  JEQ_TRY(check_no_args(std::move(args), "deque.copy", heap));
  auto items = deque_to_vec(heap, id);
  JEQ_TRY(items);
  // The copy gets the same maxlen as the original, so it goes on dropping items at the same
  // length.
  const std::optional<size_t> maxlen = deque_of(heap, id).maxlen;
  if (maxlen) deque_trim_to_maxlen(heap, *items, *maxlen);
  auto made = new_deque_value(heap, std::move(*items), maxlen);
  JEQ_TRY(made);
  return returned(*made);
}

Result<CallResult, RunError> reverse(Vm& vm, HeapId id, ArgValues args) {
  JEQ_TRY(check_no_args(std::move(args), "deque.reverse", vm.heap()));
  deque_reverse(deque_of(vm.heap(), id));
  return returned_none();
}

Result<CallResult, RunError> insert(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<2> bound(kDequeInsertSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  // The dereferences rely on the signature making both arguments required, so that a successful
  // bind leaves neither empty. Both holders release their values on the error returns below.
  OwnedValue index(heap, *bound.take(0));
  OwnedValue item(heap, *bound.take(1));
  const Deque& d = deque_of(heap, id);
  // Fullness is tested before the index is converted, so a full deque given a bad index reports
  // IndexError, not TypeError.
  if (d.maxlen && d.len >= *d.maxlen) return err(exc_error(ExcType::IndexError, "deque already at its maximum size"));
  auto i = deque_int(vm, index.get());
  JEQ_TRY(i);
  // The position is clamped to the length, so insert has no out-of-range error of its own.
  const size_t pos = static_cast<size_t>(clamp_bound(*i, d.len));
  if (auto added = deque_insert_at(heap, deque_of(heap, id), pos, item.get()); !added.ok()) {
    return err(added.error().into_run_error());
  }
  // The deque now owns the item, so the holder must let go of it; otherwise the reference would be
  // released twice.
  item.take();
  return returned_none();
}

Result<CallResult, RunError> rotate(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<1> bound(kDequeRotateSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  // Without an argument the deque turns one step to the right.
  int64_t n = 1;
  if (std::optional<Value> given = bound.take(0)) {
    OwnedValue held(heap, *given);
    auto converted = deque_int(vm, held.get());
    JEQ_TRY(converted);
    n = *converted;
  }
  Deque& d = deque_of(heap, id);
  // Comes after the argument has been converted, so a bad count fails even on an empty deque. It
  // also keeps a zero length out of the remainder below and leaves the mutation count unchanged
  // when nothing can move.
  if (d.len < 2) return returned_none();
  // Counted even if the rotation comes to zero steps, as with n = 5 on five items, so running
  // iterators are stopped then too.
  ++d.mutations;
  const int64_t len = static_cast<int64_t>(d.len);
  // A remainder keeps the sign of n, so the length is added and reduced again: for length 5, n =
  // -1 gives -1, then 4, and one step left becomes four steps right; n = 7 gives 2.
  const int64_t k = ((n % len) + len) % len;
  deque_rotate_right(d, static_cast<size_t>(k));
  return returned_none();
}

// Compares x with the items in [start, stop); `on_compared(position,
// matched)` answers whether the search goes on, or an error. A pair that
// runs no code (identity, instances compared by identity) is decided with
// no reference taken.
template <class OnCompared>
Result<void, RunError> search(Vm& vm, HeapId id, const Value& x, uint64_t start, uint64_t stop,
                              OnCompared&& on_compared) {
  Heap& heap = vm.heap();
  IdentitySearch quick(heap, vm.interns(), x);
  for (uint64_t at = start; at < stop; ++at) {
    const Deque& d = deque_of(heap, id);
    // The length is read anew for each position, because stop was fixed before the first
    // comparison and the deque may have become shorter. The search then ends without an error and
    // the caller sees no match.
    if (at >= d.len) return {};
    bool matched = false;
    if (!quick.decided(d.at(at), matched)) {
      // The extra reference keeps the item alive through its own comparison, which may remove it
      // from the deque.
      OwnedValue item(heap, clone_ref(d.at(at), heap));
      auto m = search_match(vm, item.get(), x);
      JEQ_TRY(m);
      matched = *m;
    }
    // The callback runs after the comparison, so this is where each method notices a change made
    // by it.
    auto go_on = on_compared(at, matched);
    JEQ_TRY(go_on);
    if (!*go_on) return {};
  }
  return {};
}

Result<CallResult, RunError> remove(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  auto arg = exactly_one_arg(std::move(args), "deque.remove", heap);
  JEQ_TRY(arg);
  OwnedValue x(heap, *arg);
  const uint64_t start_mutations = deque_of(heap, id).mutations;
  bool removed = false;
  auto r = search(vm, id, x.get(), 0, deque_of(heap, id).len, [&](uint64_t at, bool matched) -> Result<bool, RunError> {
    Deque& d = deque_of(heap, id);
    // Tested before the match is used: once the deque has changed, the position may name another
    // item, and removing it would take out the wrong one.
    if (d.mutations != start_mutations) return err(mutated_error(ExcType::IndexError));
    if (!matched) return true;
    // The removed item comes back with the deque's reference, which is released here. Returning
    // false then ends the search, so only the first match goes.
    heap.release(deque_remove_at(d, static_cast<size_t>(at)));
    removed = true;
    return false;
  });
  JEQ_TRY(r);
  if (!removed) return err(exc_error(ExcType::ValueError, "deque.remove(x): x not in deque"));
  return returned_none();
}

Result<CallResult, RunError> count(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  auto arg = exactly_one_arg(std::move(args), "deque.count", heap);
  JEQ_TRY(arg);
  OwnedValue x(heap, *arg);
  const uint64_t start_mutations = deque_of(heap, id).mutations;
  int64_t matches = 0;
  auto r = search(vm, id, x.get(), 0, deque_of(heap, id).len, [&](uint64_t, bool matched) -> Result<bool, RunError> {
    if (matched) ++matches;
    // A change found here discards the matches counted so far, even if the last comparison was one
    // of them.
    if (deque_of(heap, id).mutations != start_mutations) return err(mutated_error(ExcType::RuntimeError));
    return true;
  });
  JEQ_TRY(r);
  return returned(Value::integer(matches));
}

Result<CallResult, RunError> index(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<3> bound(kDequeIndexSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  OwnedValue x(heap, *bound.take(0));
  std::optional<Value> start = bound.take(1);
  std::optional<Value> stop = bound.take(2);
  // These holders release the bounds on every way out, with None in place of an omitted one. The
  // optionals stay as they are, so the range can still tell whether a bound was given.
  OwnedValue start_held(heap, start.value_or(Value::none()));
  OwnedValue stop_held(heap, stop.value_or(Value::none()));
  // The length is passed as a callable, so it is read when the range asks for it and not before
  // the call.
  auto range = search_range(vm, start, stop, [&] { return uint64_t{deque_of(heap, id).len}; });
  JEQ_TRY(range);
  // Taken after the bounds are worked out, so only changes made from here on count as mutations.
  const uint64_t start_mutations = deque_of(heap, id).mutations;
  std::optional<uint64_t> found;
  auto r = search(vm, id, x.get(), range->start, range->stop, [&](uint64_t at, bool matched) -> Result<bool, RunError> {
    if (matched) {
      found = at;
      return false;
    }
    if (deque_of(heap, id).mutations != start_mutations) {
      return err(mutated_error(ExcType::RuntimeError));
    }
    return true;
  });
  JEQ_TRY(r);
  if (!found) return err(exc_error(ExcType::ValueError, "deque.index(x): x not in deque"));
  // The position counts from the front of the deque, not from start: a match at 4 in a search from
  // 2 answers 4.
  return returned(Value::integer(static_cast<int64_t>(*found)));
}

DirectMethod deque_direct_method(StringId name, size_t argc) {
  // Must come first, since the cast below only makes sense for the id of a static string.
  if (!is_static_string_id(name)) return nullptr;
  switch (static_cast<StaticString>(name)) {
    // A wrong argument count gets no direct entry, because these functions do not check it; the
    // packed route does, and raises the error with the method's label.
    case StaticString::Append: return argc == 1 ? append_direct : nullptr;
    case StaticString::Appendleft: return argc == 1 ? appendleft_direct : nullptr;
    case StaticString::Pop: return argc == 0 ? pop_direct : nullptr;
    case StaticString::Popleft: return argc == 0 ? popleft_direct : nullptr;
    default: return nullptr;
  }
}

}  // namespace

// Sets the one field of the deque's row that deque_rows leaves alone, so the two functions can run
// in either order.
void deque_method_rows(KindRows& rows) { rows.machine_of(HeapKind::Deque).direct_method = deque_direct_method; }

Result<CallResult, RunError> deque_call_attr(Vm& vm, HeapId deque, const AttrName& name, ArgValues args) {
  // Names without a method id and ids with no case here both end in the missing-method answer at
  // the bottom. The labels passed along name the method in argument errors.
  if (const std::optional<StaticString> id = method_id(name)) {
    switch (*id) {
      case StaticString::Append: return push(vm, deque, std::move(args), "deque.append", false);
      case StaticString::Appendleft: return push(vm, deque, std::move(args), "deque.appendleft", true);
      case StaticString::Extend: return extend(vm, deque, std::move(args), "deque.extend", false);
      case StaticString::Extendleft: return extend(vm, deque, std::move(args), "deque.extendleft", true);
      case StaticString::Insert: return insert(vm, deque, std::move(args));
      case StaticString::Pop: return pop(vm, deque, std::move(args), "deque.pop", false);
      case StaticString::Popleft: return pop(vm, deque, std::move(args), "deque.popleft", true);
      case StaticString::Clear: return clear(vm, deque, std::move(args));
      case StaticString::Copy: return copy(vm, deque, std::move(args));
      case StaticString::Reverse: return reverse(vm, deque, std::move(args));
      case StaticString::Remove: return remove(vm, deque, std::move(args));
      case StaticString::Count: return count(vm, deque, std::move(args));
      case StaticString::Index: return index(vm, deque, std::move(args));
      case StaticString::Rotate: return rotate(vm, deque, std::move(args));
      default: break;
    }
  }
  return no_such_method(vm, "collections.deque", name, args);
}

}  // namespace jeq::interp::types
