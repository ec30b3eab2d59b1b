// What the machine asks of the standard-library layer (src/interp/modules):
// the module object an import builds and the call of a module function.
// Declared here and reached through the table that layer installs, so the
// machine's dependencies keep pointing downward.
//
// The table is installed once per process, before the first run, and only
// read afterwards; runs on any thread share it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "interp/vm/call_result.h"

namespace jeq::interp {

// The direct entry of a module function for one count of positional values
// (see ModuleNatives::direct_function), shaped as a builtin method's so a
// call site's cache entry holds either: `function` is the module function
// value called (borrowed); the values it was found for (the second undefined
// for one) are consumed, also on failure; the answer is a new reference.
using DirectModuleFunction = DirectAnswer (*)(Vm& vm, const Value& function, Value a, Value b);

class ModuleNatives {
 public:
  virtual ~ModuleNatives() = default;

  // A new module object for a module id below 16 (a new reference).
  virtual Result<Value, RunError> load_module(Vm& vm, uint8_t id) const = 0;
  // Calls a module function; the pack is consumed on every path.
  virtual Result<CallResult, RunError> call_module_function(Vm& vm, const ModuleFunctionKind& function,
                                                            ArgValues args) const = 0;
  // The entry that answers exactly what call_module_function answers for a
  // call of `function` with `argc` positional values (one or two) and no
  // keywords, taking them without a pack; none when the call needs the pack.
  virtual DirectModuleFunction direct_function(const ModuleFunctionKind& /*function*/, size_t /*argc*/) const {
    return nullptr;
  }
  // The generated __init__ of a dataclass without its own: fills the new
  // instance's attributes from the pack (consumed) and answers the instance.
  virtual Result<CallResult, RunError> dataclass_init(Vm& vm, HeapId cls, HeapId instance, ArgValues args) const = 0;
  // A call of a named-tuple class: the new named tuple (pack consumed).
  virtual Result<CallResult, RunError> construct_namedtuple(Vm& vm, HeapId cls, ArgValues args) const = 0;
};

// Installs the table (kept for the life of the process).
void install_module_natives(const ModuleNatives& modules);
// The installed table; none installed is fatal.
const ModuleNatives& module_natives();

}  // namespace jeq::interp
