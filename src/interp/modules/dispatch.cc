// The one entry of every module-function call (each module's entry owns the
// pack), and the direct entries of the modules that have them.
#include "base/fatal.h"
#include "interp/modules/modules.h"

namespace jeq::interp::modules {

// Sends a module-function call to the module that implements it. The module field selects the
// entry, and the function number is cast to that module's own enum, so a number has meaning only
// together with its module. Functools and Collections go straight to one function and ignore the
// number, while Dataclasses gets the whole value because it also carries decorator options.
Result<CallResult, RunError> call_module_function(Vm& vm, const ModuleFunctionKind& function, ArgValues args) {
  if (static_cast<size_t>(function.module) >= kModuleCount) fatal("invalid ModuleFunctionKind module");
  switch (function.module) {
    case ModuleKind::Asyncio: return call_asyncio(vm, static_cast<AsyncioFn>(function.function), std::move(args));
    case ModuleKind::Os: return call_os(vm, static_cast<OsFn>(function.function), std::move(args));
    case ModuleKind::Re: return call_re(vm, static_cast<ReFn>(function.function), std::move(args));
    case ModuleKind::Json: return call_json(vm, static_cast<JsonFn>(function.function), std::move(args));
    case ModuleKind::Math: return call_math(vm, static_cast<MathFn>(function.function), std::move(args));
    case ModuleKind::Itertools: return call_itertools(vm, static_cast<ItertoolsFn>(function.function), std::move(args));
    case ModuleKind::Functools: return functools_reduce(vm, std::move(args));
    case ModuleKind::Collections: return collections_namedtuple(vm, std::move(args));
    case ModuleKind::Dataclasses: return call_dataclasses(vm, function, std::move(args));
    case ModuleKind::Unicodedata:
      return call_unicodedata(vm, static_cast<UnicodedataFn>(function.function), std::move(args));
    case ModuleKind::Base64: return call_base64(vm, static_cast<Base64Fn>(function.function), std::move(args));
    case ModuleKind::Binascii: return call_binascii(vm, static_cast<BinasciiFn>(function.function), std::move(args));
  }
  // Every case returns, so this is reached only by a module value that passed the range check but
  // has no case.
  fatal("invalid ModuleFunctionKind module");
}

// Gives null for every module but math, which also decides by the argument count.
DirectModuleFunction direct_module_function(const ModuleFunctionKind& function, size_t argc) {
  if (function.module == ModuleKind::Math) return math_direct(static_cast<MathFn>(function.function), argc);
  return nullptr;
}

}  // namespace jeq::interp::modules
