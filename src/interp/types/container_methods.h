// The method tables of the container kinds. Each receives the object (kept
// alive by the caller's read guard), the method name and the pack, which
// it owns and releases on every path. Interpreted code run by a method
// (__eq__, __hash__, __index__, key functions) may change the very
// container: every table re-reads the payload's storage and length after
// such a call and keeps no pointer into items or entries across it.
#pragma once

#include <optional>

#include "interp/vm/calls.h"

namespace jeq::interp::types {

Result<CallResult, RunError> list_call_attr(Vm& vm, HeapId list, const AttrName& name, ArgValues args);
Result<CallResult, RunError> tuple_call_attr(Vm& vm, HeapId tuple, const AttrName& name, ArgValues args);
Result<CallResult, RunError> namedtuple_call_attr(Vm& vm, HeapId tuple, const AttrName& name, ArgValues args);
// The class-level table of a named-tuple class: _make only.
Result<CallResult, RunError> namedtuple_class_call_attr(Vm& vm, HeapId cls, const AttrName& name, ArgValues args);
Result<CallResult, RunError> dict_call_attr(Vm& vm, HeapId dict, const AttrName& name, ArgValues args);
Result<CallResult, RunError> dict_view_call_attr(Vm& vm, HeapId view, const AttrName& name, ArgValues args);
// The class-level fromkeys of dict, defaultdict and Counter; none for any
// other type or name (the pack is then left to the caller).
std::optional<Result<CallResult, RunError>> dict_type_call_attr(Vm& vm, TypeCode type, const AttrName& name,
                                                                ArgValues& args);
Result<CallResult, RunError> set_call_attr(Vm& vm, HeapId set, const AttrName& name, ArgValues args);

}  // namespace jeq::interp::types
