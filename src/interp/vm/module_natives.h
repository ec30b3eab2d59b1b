// What the machine asks of the standard-library layer (src/interp/modules):
// the module object an import builds and the call of a module function.
// Declared here and reached through the table that layer installs, so the
// machine's dependencies keep pointing downward.
//
// The table is installed once per process, before the first run, and only
// read afterwards; runs on any thread share it.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "interp/vm/call_result.h"

namespace jeq::interp {

class ModuleNatives {
 public:
  virtual ~ModuleNatives() = default;

  // A new module object for a module id below 16 (a new reference).
  virtual Result<Value, RunError> load_module(Vm& vm, uint8_t id) const = 0;
  // Calls a module function; the pack is consumed on every path.
  virtual Result<CallResult, RunError> call_module_function(Vm& vm, const ModuleFunctionKind& function,
                                                            ArgValues args) const = 0;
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
