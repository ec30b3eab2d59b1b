// object.__setattr__, the one way a program stores into a frozen
// dataclass's instance.
#include <string>

#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/heap/dict.h"
#include "interp/heap/instance_attrs.h"
#include "interp/heap/names.h"
#include "interp/types/kinds.h"

namespace jeq::interp::types {

// Takes the receiver, the name and the value as three positional arguments and owns each through a
// guard, so an early return releases whatever was not handed on.
Result<Value, RunError> object_setattr_wrapper(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  auto positional = without_keywords(std::move(args), "wrapper __setattr__", heap);
  JEQ_TRY(positional);
  const size_t given = positional->size();
  // Answered on its own because given - 1 below would wrap around at zero.
  if (given == 0) {
    return err(exc_error(ExcType::TypeError, "descriptor '__setattr__' of 'object' object needs an argument"));
  }
  if (given != 3) {
    positional->release(heap);
    // The receiver is not counted: a call with a receiver and a name has given 2 and reports 1
    // against the 2 expected.
    return err(exact_arg_count_error("__setattr__", 2, given - 1));
  }
  OwnedValue self(heap, *positional->next());
  OwnedValue name(heap, *positional->next());
  OwnedValue value(heap, *positional->next());
  const std::optional<std::string_view> text = str_text(name.get(), heap, vm.interns());
  if (!text) {
    return err(
        exc_error(ExcType::TypeError, "attribute name must be string, not '" + vm.type_name_of(name.get()) + "'"));
  }
  if (!self.get().is(ValueKind::Ref) || heap.get(self.get().as_ref()).kind() != HeapKind::Instance) {
    return err(attribute_error_no_dict(vm.type_name_of(self.get()), *text));
  }
  // Name and value pass to the store, while self stays owned here until the return.
  auto replaced = instance_store(vm, self.get().as_ref(), name.take(), value.take());
  JEQ_TRY(replaced);
  if (*replaced) heap.release(**replaced);
  return Value::none();
}

}  // namespace jeq::interp::types
