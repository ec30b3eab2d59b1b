// What a call hands back to the machine: a value to push, a frame already
// pushed, or a request that only the host can answer. Call sites of the
// dispatch loop turn requests into run exits; native helpers that need an
// answer before they can go on (call_value_to_completion) cannot pause and
// refuse them with catchable errors.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "interp/vm/vm.h"

namespace jeq::interp {

namespace call {
struct Value {
  interp::Value value;
};
struct FramePushed {};
struct ExternalCall {
  std::string name;
  ArgValues args;
};
struct OsCall {
  OsFunctionCall request;
};
struct HostMethodCall {
  std::string name;
  ArgValues args;
  HostIdentity identity{};
};
struct AttributeLookup {
  std::string type_name;
  std::string name;
  FallbackSlot fallback;
  HostIdentity identity{};
  bool is_class = false;
};
struct AwaitValue {
  interp::Value value;
};
struct OsCallWithContinuation {
  OsCallContinuation continuation;
  OsFunctionCall request;
};
}  // namespace call

// A result owns its whole payload until its consumer moves it on or
// releases it.
using CallResult = std::variant<call::Value, call::FramePushed, call::ExternalCall, call::OsCall, call::HostMethodCall,
                                call::AttributeLookup, call::AwaitValue, call::OsCallWithContinuation>;

void release_call_result(Heap& heap, CallResult& r);

// Calls a value (consumed) with a pack (consumed).
Result<CallResult, RunError> call_value(Vm& vm, Value callee, ArgValues args);

// The dispatch loop's use of a call's outcome at the calling instruction:
// errors are raised there, values pushed, requests become run exits with
// the next call id.
Step handle_call_result(Vm& vm, Result<CallResult, RunError> r);

// Calls a value for native code that needs the answer now. `context` names
// the caller in the refusals ("iter(callable, sentinel)", "__eq__").
Result<Value, RunError> call_value_to_completion(Vm& vm, std::string_view context, Value callee, ArgValues args);

// call_value_to_completion of one callee (borrowed) with each item of a
// native loop alone (the keys of a sort, of max() and min()): a function
// of one parameter is looked up once, and each call pushes its frame
// without a pack, a closure's or a function with defaults' with its slots
// completed as the binder completes them. Any other callee goes the
// general way.
class ItemCaller {
 public:
  ItemCaller(Vm& vm, std::string_view context, const Value& callee);
  // The callee's answer for `item` (consumed).
  Result<Value, RunError> call(Value item);

 private:
  // The steps of call_user_function for one value bound to the one
  // parameter of a closure or a function with defaults.
  Result<Value, RunError> call_captured(Value item);

  Vm& vm_;
  std::string_view context_;
  Value callee_;
  const CompiledFunction* plain_ = nullptr;
  const CompiledFunction* captured_ = nullptr;
};

// The refusal of a request that a run to completion cannot pause for;
// releases the result's payload.
RunError unsupported_call_result_error(Vm& vm, std::string_view context, CallResult r);

// The AttributeError of a host attribute nobody answered.
RunError missing_host_attribute_error(bool is_type, std::string_view type_name, std::string_view name);

}  // namespace jeq::interp
