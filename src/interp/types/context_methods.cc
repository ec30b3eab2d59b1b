// x.__enter__() and x.__exit__(t, v, tb) called by name on a kind other
// than an instance: the kind's context-manager routines, as a with
// statement runs them.
#include <utility>

#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/types/kinds.h"

namespace jeq::interp::types {
namespace {

// Exactly three positional values; an exception is being handled when the
// second is a heap object.
Result<CallResult, RunError> explicit_exit(Vm& vm, HeapId object, ArgValues args) {
  Heap& heap = vm.heap();
  auto positional = without_keywords(std::move(args), "__exit__", heap);
  JEQ_TRY(positional);
  if (positional->size() != 3) {
    const size_t given = positional->size();
    positional->release(heap);
    return err(exact_arg_count_error("__exit__", 3, given));
  }
  const Value type = *positional->next();
  const Value exception = *positional->next();
  const Value traceback = *positional->next();
  std::optional<HeapId> handled;
  if (exception.is(ValueKind::Ref)) handled = exception.as_ref();
  auto r = kind_py_exit(vm, object, handled);
  heap.release(type);
  heap.release(exception);
  heap.release(traceback);
  return r;
}

}  // namespace

std::optional<Result<CallResult, RunError>> explicit_context_call(Vm& vm, HeapId object, const AttrName& name,
                                                                  ArgValues& args) {
  if (attr_is(name, StaticString::Enter)) {
    if (auto none = check_no_args(std::move(args), "__enter__", vm.heap()); !none.ok()) return err(none.take_error());
    return kind_py_enter(vm, object);
  }
  if (attr_is(name, StaticString::Exit)) return explicit_exit(vm, object, std::move(args));
  return std::nullopt;
}

}  // namespace jeq::interp::types
