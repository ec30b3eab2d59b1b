// Method calls, receiver.name(...): heap objects through their kind's
// method table (an explicit __enter__ or __exit__ of a kind other than an
// instance through its context-manager routine), interned strs and bytes
// through theirs and builtin types through their class-level table (all
// reached through the natives); every other value has no methods.
#include <string>

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/vm/calls.h"
#include "interp/vm/natives.h"

namespace jeq::interp {
namespace {

// x.__exit__(t, v, tb): exactly three positional values; an exception is
// being handled when the second is a heap object.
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
  auto r = natives().py_exit(vm, object, handled);
  heap.release(type);
  heap.release(exception);
  heap.release(traceback);
  return r;
}

Result<CallResult, RunError> refuse(Vm& vm, ArgValues& args, RunError e) {
  release_args(vm.heap(), args);
  return err(std::move(e));
}

}  // namespace

Result<CallResult, RunError> call_attr(Vm& vm, Value receiver, const AttrName& name, ArgValues args) {
  Heap& heap = vm.heap();
  OwnedValue owned(heap, receiver);
  const std::string_view text = attr_text(name, vm.interns());
  switch (receiver.kind()) {
    case ValueKind::Ref: {
      const HeapId id = receiver.as_ref();
      if (heap.get(id).kind() != HeapKind::Instance) {
        if (attr_is(name, StaticString::Enter)) {
          JEQ_TRY(check_no_args(std::move(args), "__enter__", heap));
          return natives().py_enter(vm, id);
        }
        if (attr_is(name, StaticString::Exit)) return explicit_exit(vm, id, std::move(args));
      }
      HeapPtr guard = heap.read_ptr(id);
      return natives().call_attr(vm, id, name, std::move(args));
    }
    case ValueKind::InternString:
    case ValueKind::InternBytes: return natives().call_interned_attr(vm, receiver, name, std::move(args));
    case ValueKind::Builtin: {
      const BuiltinKind k = receiver.as_builtin();
      if (k.variant != BuiltinVariant::Type) break;
      return natives().call_type_attr(vm, k.type, name, std::move(args));
    }
    default: break;
  }
  return refuse(vm, args, no_attribute_error_for_type_name(vm.type_name_of(receiver), text));
}

}  // namespace jeq::interp
