// What the machine asks of the layers above it: the builtins
// (src/interp/builtins), and the attribute, method and context-manager code
// of each heap kind (src/interp/types). The machine declares the services
// here and reaches them only through the table its embedder installs, so no
// dependency of the machine points upward.
//
// The table is installed once per process, before the first run, and only
// read afterwards; runs on any thread share it.
#pragma once

#include <cstddef>
#include <optional>

#include "base/result.h"
#include "interp/compile/function.h"
#include "interp/vm/attrs.h"
#include "interp/vm/call_result.h"

namespace jeq::interp {

// The direct entry of a builtin function for one count of positional
// values (see Natives::direct_builtin): the values it was found for (the
// second undefined for one) are consumed, also on failure; the answer is a
// new reference.
using DirectBuiltin = Result<Value, RunError> (*)(Vm& vm, BuiltinFunctionKind kind, Value a, Value b);

class Natives {
 public:
  virtual ~Natives() = default;

  virtual Result<CallResult, RunError> call_builtin_function(Vm& vm, BuiltinFunctionKind kind,
                                                             ArgValues args) const = 0;
  // The entry that answers exactly what call_builtin_function answers for a
  // call of `kind` with `argc` positional values (one or two) and no
  // keywords, taking them without a pack; none when the call needs the pack.
  virtual DirectBuiltin direct_builtin(BuiltinFunctionKind /*kind*/, size_t /*argc*/) const { return nullptr; }
  virtual Result<Value, RunError> call_builtin_type(Vm& vm, Type type, ArgValues args) const = 0;
  // A call of an exception class: the new exception.
  virtual Result<Value, RunError> call_exception_class(Vm& vm, ExcType type, ArgValues args) const = 0;

  // The attribute reader of a heap kind (instances excepted, which the
  // machine reads itself): the attribute, none when the kind has no such
  // attribute, or an error. The object is borrowed.
  virtual Result<std::optional<CallResult>, RunError> getattr(Vm& vm, HeapId object, const AttrName& name) const = 0;
  // The attribute writer of a heap kind; the value is consumed.
  virtual Result<void, RunError> setattr(Vm& vm, HeapId object, const AttrName& name, Value value) const = 0;
  // The method table of a heap kind; the pack is consumed, the object borrowed.
  virtual Result<CallResult, RunError> call_attr(Vm& vm, HeapId object, const AttrName& name, ArgValues args) const = 0;
  // The method table of an interned str or bytes (borrowed); the pack is consumed.
  virtual Result<CallResult, RunError> call_interned_attr(Vm& vm, const Value& receiver, const AttrName& name,
                                                          ArgValues args) const = 0;
  // A class-level call on a builtin type object (date.today,
  // dict.fromkeys, ...), or the AttributeError of a type without that
  // method; the pack is consumed.
  virtual Result<CallResult, RunError> call_type_attr(Vm& vm, Type type, const AttrName& name,
                                                      ArgValues args) const = 0;
  // __enter__ and __exit__ of a heap kind; `exception` is the exception
  // object being handled, if any.
  virtual Result<CallResult, RunError> py_enter(Vm& vm, HeapId object) const = 0;
  virtual Result<CallResult, RunError> py_exit(Vm& vm, HeapId object, std::optional<HeapId> exception) const = 0;
  // A class-level attribute of a builtin type object other than __name__
  // (timezone.utc, object.__setattr__): none when the type has no such
  // attribute.
  virtual Result<std::optional<CallResult>, RunError> type_getattr(Vm& vm, Type type, const AttrName& name) const = 0;
};

// Installs the table (kept for the life of the process).
void install_natives(const Natives& natives);
// The installed table; none installed is fatal.
const Natives& natives();

}  // namespace jeq::interp
