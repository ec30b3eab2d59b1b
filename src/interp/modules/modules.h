// The sandboxed interpreter's standard library: the sixteen built-in module
// objects an import builds, and the one dispatcher of module-function calls.
#pragma once

#include <cstdint>
#include <vector>

#include "interp/vm/call_result.h"
#include "interp/vm/module_natives.h"

namespace jeq::interp {

// Installs the module services into the machine (once per process, before
// the first run; repeating it is harmless).
void install_modules();

namespace modules {

// A new module object of a module id (0-15, else fatal): its namespace
// filled in table order, with a new sys.version_info and a new
// unidata_version text. Only the memory limit fails it.
Result<Value, RunError> load_module(Vm& vm, uint8_t id);

// The named tuple of sys.version_info; field names and values must be
// equally many (fatal otherwise). The values are consumed.
Result<Value, RunError> make_version_info(Heap& heap, std::vector<StringId> field_names, ValueVec values);

// Calls a module function with a pack (consumed on every path).
Result<CallResult, RunError> call_module_function(Vm& vm, const ModuleFunctionKind& function, ArgValues args);

// The eleven os functions.
Result<CallResult, RunError> call_os(Vm& vm, OsFn function, ArgValues args);

// asyncio.gather and asyncio.run.
Result<CallResult, RunError> call_asyncio(Vm& vm, AsyncioFn function, ArgValues args);
// The re module's nine functions.
Result<CallResult, RunError> call_re(Vm& vm, ReFn function, ArgValues args);
// json.loads and json.dumps.
Result<CallResult, RunError> call_json(Vm& vm, JsonFn function, ArgValues args);
// The 51 math functions.
Result<CallResult, RunError> call_math(Vm& vm, MathFn function, ArgValues args);
// The direct entry of a math function called with `argc` positional values
// (see ModuleNatives::direct_function); none for a count it refuses.
DirectModuleFunction math_direct(MathFn function, size_t argc);
// The direct entry of any module function, none where its module has none.
DirectModuleFunction direct_module_function(const ModuleFunctionKind& function, size_t argc);

// The eleven itertools functions.
Result<CallResult, RunError> call_itertools(Vm& vm, ItertoolsFn function, ArgValues args);
// functools.reduce.
Result<CallResult, RunError> functools_reduce(Vm& vm, ArgValues args);
// collections.namedtuple: a new named-tuple class.
Result<CallResult, RunError> collections_namedtuple(Vm& vm, ArgValues args);
// dataclass, its configured decorator and is_dataclass.
Result<CallResult, RunError> call_dataclasses(Vm& vm, const ModuleFunctionKind& function, ArgValues args);
// Turns a class (consumed) into a dataclass with the given marks; the class
// itself, or the error of a check, made before the class changes.
Result<Value, RunError> dataclass_decorate(Vm& vm, Value cls, DataclassOptions options);

// The generated constructors (the module table of the machine reaches them).
Result<CallResult, RunError> dataclass_init(Vm& vm, HeapId cls, HeapId instance, ArgValues args);
Result<CallResult, RunError> construct_namedtuple(Vm& vm, HeapId cls, ArgValues args);
// unicodedata's six functions.
Result<CallResult, RunError> call_unicodedata(Vm& vm, UnicodedataFn function, ArgValues args);
// base64's twenty functions.
Result<CallResult, RunError> call_base64(Vm& vm, Base64Fn function, ArgValues args);
// binascii's seven functions.
Result<CallResult, RunError> call_binascii(Vm& vm, BinasciiFn function, ArgValues args);

}  // namespace modules
}  // namespace jeq::interp
