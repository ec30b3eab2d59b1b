// The one entry of every module-function call. Each module's entry owns the
// pack; the modules later work builds answer that they are not built yet.
#include <array>
#include <string>

#include "base/fatal.h"
#include "interp/modules/modules.h"

namespace jeq::interp::modules {
namespace {

constexpr std::array<std::string_view, kModuleCount> kModuleNames = {
    "asyncio", "collections", "json", "math", "os", "re", "unicodedata", "itertools", "dataclasses", "functools",
    "base64", "binascii"};

Result<CallResult, RunError> not_built(Vm& vm, const ModuleFunctionKind& function, ArgValues& args) {
  release_args(vm.heap(), args);
  const std::string module(kModuleNames[static_cast<size_t>(function.module)]);
  return err(RunError::internal("not built yet: " + module + "." + std::string(module_function_name(function))));
}

}  // namespace

Result<CallResult, RunError> call_module_function(Vm& vm, const ModuleFunctionKind& function, ArgValues args) {
  if (static_cast<size_t>(function.module) >= kModuleCount) fatal("invalid ModuleFunctionKind module");
  switch (function.module) {
    case ModuleKind::Asyncio: return call_asyncio(vm, static_cast<AsyncioFn>(function.function), std::move(args));
    case ModuleKind::Os: return call_os(vm, static_cast<OsFn>(function.function), std::move(args));
    case ModuleKind::Re: return call_re(vm, static_cast<ReFn>(function.function), std::move(args));
    case ModuleKind::Unicodedata: return call_unicodedata(vm, static_cast<UnicodedataFn>(function.function), std::move(args));
    case ModuleKind::Base64: return call_base64(vm, static_cast<Base64Fn>(function.function), std::move(args));
    case ModuleKind::Binascii: return call_binascii(vm, static_cast<BinasciiFn>(function.function), std::move(args));
    default: return not_built(vm, function, args);
  }
}

}  // namespace jeq::interp::modules
