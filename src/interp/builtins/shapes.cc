// The argument shapes that builtin functions share.
#include "interp/builtins/shapes.h"

#include "interp/args/native_packs.h"

namespace jeq::interp {

Result<Value, RunError> one_positional(Vm& vm, ArgValues args, std::string_view name) {
  // The reference moves to the caller without a new count. One positional value plus a keyword is
  // another form, and is refused with "(1 given)".
  if (args.form == ArgValues::Form::One) return args.first;
  const size_t given = args.positional_count();
  release_args(vm.heap(), args);
  return err(exact_arg_count_error(name, 1, given));
}

Result<std::pair<Value, Value>, RunError> two_positional(Vm& vm, ArgValues args, std::string_view name) {
  if (args.form == ArgValues::Form::Two) return std::pair<Value, Value>(args.first, args.second);
  const size_t given = args.positional_count();
  // The count is taken before this line, while the pack still holds its values.
  release_args(vm.heap(), args);
  return err(exact_arg_count_error(name, 2, given));
}

}  // namespace jeq::interp
