// functools.reduce: folds an iterable by calling the function on the running
// value and each item. A Python function runs to completion in a nested
// dispatch loop, so it cannot pause for the host.
#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/modules/bind_required.h"
#include "interp/modules/modules.h"
#include "interp/vm/iter.h"

namespace jeq::interp::modules {

Result<CallResult, RunError> functools_reduce(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<3> bound(kReduceSignature, heap);
  JEQ_TRY(bind_required(vm, bound, std::move(args), 2));
  OwnedValue function(heap, *bound.take(0));
  OwnedValue iterable(heap, *bound.take(1));
  std::optional<Value> initial = bound.take(2);
  OwnedValue running(heap, initial.value_or(Value::undefined()));
  auto opened = get_iter(vm, iterable.get());
  if (!opened.ok()) return err(reduce_not_iterable_error(opened.take_error()));
  iterable.reset();
  OwnedValue iterator(heap, *opened);
  // One reader for the whole fold: it holds the iterator's slot open while
  // nested calls run.
  IterReader reader(vm, iterator.get());
  if (!initial) {
    auto first = reader.next();
    JEQ_TRY(first);
    if (!*first) return err(exc_error(ExcType::TypeError, "reduce() of empty iterable with no initial value"));
    running.replace(**first);
  }
  while (true) {
    auto next = reader.next();
    JEQ_TRY(next);
    if (!*next) return CallResult(call::Value{running.take()});
    auto r = call_value_to_completion(vm, "reduce()", vm.copy(function.get()), ArgValues::two(running.take(), **next));
    JEQ_TRY(r);
    running.replace(*r);
  }
}

}  // namespace jeq::interp::modules
