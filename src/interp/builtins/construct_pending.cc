// PENDING: the constructors that wait for the binder and the date payloads.
#include "interp/builtins/construct.h"

namespace jeq::interp {
namespace {
// Answers five date and time constructors with an internal error that carries the constructor's
// name. Each forwards its pack to this one helper, which releases it first, so the rule that a
// constructor consumes its arguments holds here as well.
Result<Value, RunError> pending(Vm& vm, ArgValues& args, const char* name) {
  release_args(vm.heap(), args);
  return err(RunError::internal(std::string("not built yet: ") + name + "()"));
}
}  // namespace
Result<Value, RunError> construct_date(Vm& vm, ArgValues args) { return pending(vm, args, "date"); }
Result<Value, RunError> construct_datetime(Vm& vm, ArgValues args) { return pending(vm, args, "datetime"); }
Result<Value, RunError> construct_time(Vm& vm, ArgValues args) { return pending(vm, args, "time"); }
Result<Value, RunError> construct_timedelta(Vm& vm, ArgValues args) { return pending(vm, args, "timedelta"); }
Result<Value, RunError> construct_timezone(Vm& vm, ArgValues args) { return pending(vm, args, "timezone"); }
}  // namespace jeq::interp
