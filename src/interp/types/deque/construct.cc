// deque(iterable=(), maxlen=None): the items of the iterable, the oldest
// dropped past maxlen.
#include <optional>
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/ops/index.h"
#include "interp/types/collection_build.h"
#include "interp/types/deque/deque.h"
#include "interp/types/deque/ring.h"
#include "interp/vm/iter.h"

namespace jeq::interp::types {

Result<Value, RunError> construct_deque(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  // Caught before the binder so that this message, with the count given, is the one raised. The
  // binder never sees the pack on this path, so it is released here, after its size has been read.
  if (args.form == ArgValues::Form::ArgsKwargs && args.positional.size() >= 3) {
    const size_t given = args.positional.size();
    release_args(heap, args);
    return err(
        exc_error(ExcType::TypeError, "deque() takes at most 2 arguments (" + std::to_string(given) + " given)"));
  }
  BoundArgs<2> bound(kDequeSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  std::optional<Value> iterable = bound.take(0);
  // Holds the reference during the maxlen checks below, whose early returns would otherwise leak
  // it. The optional itself still tells whether an iterable was given.
  OwnedValue owned_iterable(heap, iterable.value_or(Value::undefined()));
  std::optional<size_t> maxlen;
  if (std::optional<Value> given = bound.take(1)) {
    OwnedValue owned(heap, *given);
    if (!given->is(ValueKind::None)) {
      auto index = deque_index_from_value(heap, vm.interns(), *given, int_too_large_ssize_error);
      JEQ_TRY(index);
      if (!*index) return err(exc_error(ExcType::TypeError, "an integer is required"));
      if (**index < 0) return err(exc_error(ExcType::ValueError, "maxlen must be non-negative"));
      maxlen = static_cast<size_t>(**index);
    }
  }
  // The iterable is walked only after maxlen has been accepted, so a bad maxlen fails before any
  // item is produced.
  ValueVec items;
  if (iterable) {
    auto collected = collect_iterable(vm, owned_iterable.take());
    JEQ_TRY(collected);
    items = std::move(*collected);
  }
  // With maxlen 2, the items 1, 2, 3 become 2, 3.
  if (maxlen) deque_trim_to_maxlen(heap, items, *maxlen);
  return new_deque_value(heap, std::move(items), maxlen);
}

}  // namespace jeq::interp::types
