/*
 * Connects the VM to the builtins through one table of virtual calls. Function and type calls go
 * to the dispatchers of this directory, while attribute access, attribute calls and the enter and
 * exit steps go to the per-kind functions in types. The table holds no data, so one constant
 * object serves every caller. install_builtins registers it and then installs the kinds.
 */
#include "interp/builtins/builtins.h"
#include "interp/builtins/construct.h"
#include "interp/types/kind_rows.h"
#include "interp/types/kinds.h"
#include "interp/vm/natives.h"

namespace jeq::interp {
namespace {

class BuiltinNatives final : public Natives {
 public:
  // The interp:: prefix is needed: inside the class the bare name finds this member first, and the
  // call would recurse without end.
  Result<CallResult, RunError> call_builtin_function(Vm& vm, BuiltinFunctionKind kind, ArgValues args) const override {
    return interp::call_builtin_function(vm, kind, std::move(args));
  }
  // Null means there is no entry that takes its values without a pack, so the result must be
  // tested before use. Len with argc 1 gives len_direct, but with argc 2 gives null.
  DirectBuiltin direct_builtin(BuiltinFunctionKind kind, size_t argc) const override {
    return direct_builtin_function(kind, argc);
  }
  Result<Value, RunError> call_builtin_type(Vm& vm, Type type, ArgValues args) const override {
    return interp::call_builtin_type(vm, type, std::move(args));
  }
  Result<Value, RunError> call_exception_class(Vm& vm, ExcType type, ArgValues args) const override {
    return construct_exception(vm, type, std::move(args));
  }
  Result<std::optional<CallResult>, RunError> getattr(Vm& vm, HeapId object, const AttrName& name) const override {
    return types::kind_getattr(vm, object, name);
  }
  Result<void, RunError> setattr(Vm& vm, HeapId object, const AttrName& name, Value value) const override {
    return types::kind_setattr(vm, object, name, value);
  }
  Result<CallResult, RunError> call_attr(Vm& vm, HeapId object, const AttrName& name, ArgValues args) const override {
    return types::kind_call_attr(vm, object, name, std::move(args));
  }
  Result<CallResult, RunError> call_interned_attr(Vm& vm, const Value& receiver, const AttrName& name,
                                                  ArgValues args) const override {
    return types::interned_call_attr(vm, receiver, name, std::move(args));
  }
  Result<CallResult, RunError> call_type_attr(Vm& vm, Type type, const AttrName& name, ArgValues args) const override {
    return types::type_call_attr(vm, type, name, std::move(args));
  }
  Result<CallResult, RunError> py_enter(Vm& vm, HeapId object) const override {
    return types::kind_py_enter(vm, object);
  }
  Result<CallResult, RunError> py_exit(Vm& vm, HeapId object, std::optional<HeapId> exception) const override {
    return types::kind_py_exit(vm, object, exception);
  }
  Result<std::optional<CallResult>, RunError> type_getattr(Vm& vm, Type type, const AttrName& name) const override {
    return types::type_getattr(vm, type, name);
  }
};

}  // namespace

void install_builtins() {
  // Static storage keeps the object alive after this function returns, so a reference held by the
  // receiver stays valid; a repeated call passes the same object.
  static const BuiltinNatives natives;
  install_natives(natives);
  types::install_kinds();
}

}  // namespace jeq::interp
