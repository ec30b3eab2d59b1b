// The attribute, method and context-manager code of the heap kinds: the
// fixed attributes of the library kinds, the namespaces of user classes,
// instances, modules, host objects and host classes, open files as context
// managers, the kinds that have no attributes or methods at all, and
// object.__setattr__. The machine reaches them through its natives.
#pragma once

#include <optional>

#include "interp/vm/calls.h"

namespace jeq::interp::types {

// The attribute reader of a heap kind other than an instance: the value,
// none when the kind has no such attribute, or an error.
Result<std::optional<CallResult>, RunError> kind_getattr(Vm& vm, HeapId object, const AttrName& name);
// The attribute writer of a heap kind; the value is consumed.
Result<void, RunError> kind_setattr(Vm& vm, HeapId object, const AttrName& name, Value value);
// The method table of a heap kind; the pack is consumed.
Result<CallResult, RunError> kind_call_attr(Vm& vm, HeapId object, const AttrName& name, ArgValues args);
// The method table of an interned str or bytes; the pack is consumed.
Result<CallResult, RunError> interned_call_attr(Vm& vm, const Value& receiver, const AttrName& name, ArgValues args);
// The class-level calls of the builtin type objects, or the AttributeError
// of a type without that method; the pack is consumed.
Result<CallResult, RunError> type_call_attr(Vm& vm, Type type, const AttrName& name, ArgValues args);
// The class-level attributes of the builtin type objects (other than
// __name__, which every type answers): none when the type has no such
// attribute.
Result<std::optional<CallResult>, RunError> type_getattr(Vm& vm, Type type, const AttrName& name);
// object.__setattr__(self, name, value): a store into an instance's dict
// that no frozen dataclass refuses; the pack is consumed. None.
Result<Value, RunError> object_setattr_wrapper(Vm& vm, ArgValues args);
// __enter__ and __exit__ of a heap kind.
Result<CallResult, RunError> kind_py_enter(Vm& vm, HeapId object);
Result<CallResult, RunError> kind_py_exit(Vm& vm, HeapId object, std::optional<HeapId> exception);
// The same called by name on a kind other than an instance; none, with the
// pack untouched, for any other name.
std::optional<Result<CallResult, RunError>> explicit_context_call(Vm& vm, HeapId object, const AttrName& name,
                                                                  ArgValues& args);

}  // namespace jeq::interp::types
