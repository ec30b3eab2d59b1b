/*
 * Connects the VM to the module functions through ModuleNatives. The one implementation has no
 * state: its overrides forward to functions in the modules namespace and pass the argument pack on
 * by move, so the callee becomes its owner.
 */
#include "interp/modules/modules.h"
#include "interp/vm/module_natives.h"

namespace jeq::interp {
namespace {

class StandardModules final : public ModuleNatives {
 public:
  Result<Value, RunError> load_module(Vm& vm, uint8_t id) const override { return modules::load_module(vm, id); }
  Result<CallResult, RunError> call_module_function(Vm& vm, const ModuleFunctionKind& function,
                                                    ArgValues args) const override {
    return modules::call_module_function(vm, function, std::move(args));
  }
  DirectModuleFunction direct_function(const ModuleFunctionKind& function, size_t argc) const override {
    return modules::direct_module_function(function, argc);
  }
  Result<CallResult, RunError> dataclass_init(Vm& vm, HeapId cls, HeapId instance, ArgValues args) const override {
    return modules::dataclass_init(vm, cls, instance, std::move(args));
  }
  Result<CallResult, RunError> construct_namedtuple(Vm& vm, HeapId cls, ArgValues args) const override {
    return modules::construct_namedtuple(vm, cls, std::move(args));
  }
};

}  // namespace

// The object has static storage, so the reference handed over outlives this call, and a repeated
// call installs the same object again.
void install_modules() {
  static const StandardModules modules;
  install_module_natives(modules);
}

}  // namespace jeq::interp
