// Calling an exception class: ValueError() or ValueError("text").
#include <optional>
#include <string>
#include <utility>

#include "interp/builtins/construct.h"
#include "interp/heap/names.h"

namespace jeq::interp {

// Builds an exception object whose message is absent for an empty pack or the text of a single
// str; every other pack ends in an internal error.
Result<Value, RunError> construct_exception(Vm& vm, ExcType type, ArgValues args) {
  std::optional<std::string> message;
  bool accepted = args.form == ArgValues::Form::Empty;
  if (args.form == ArgValues::Form::One) {
    if (auto text = str_text(args.first, vm.heap(), vm.interns())) {
      message = std::string(*text);
      accepted = true;
    }
  }
  // Released only after the message was copied into its own string, and before the shape is
  // judged, so both outcomes share it.
  release_args(vm.heap(), args);
  if (!accepted) return err(RunError::internal("exceptions can only be called with zero or one string argument"));
  return vm.heap().new_object(ExceptionObject{SimpleException{type, std::move(message), {}}});
}

}  // namespace jeq::interp
