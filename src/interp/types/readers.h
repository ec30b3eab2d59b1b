// The attribute readers of the heap kinds, one table over the 54 kinds: the
// fixed attributes of library objects, the namespaces of classes, host
// objects and modules. A reader answers found, not found (the caller raises
// the generic AttributeError) or an error; it never releases the object.
#pragma once

#include <optional>

#include "interp/vm/calls.h"

namespace jeq::interp::types {

using ReadResult = Result<std::optional<CallResult>, RunError>;
using Reader = ReadResult (*)(Vm& vm, HeapId object, const AttrName& name);

// The reader of a kind; null for kinds without attributes.
Reader attribute_reader(HeapKind kind);

// Whether a name is the static name `s` (by id), or, given as owned text,
// has its text.
bool name_is(const AttrName& name, StaticString s);

ReadResult found(Value v);
ReadResult found(Result<Value, RunError> v);
ReadResult not_found();

// The readers of the seventeen library kinds.
ReadResult named_tuple_getattr(Vm& vm, HeapId id, const AttrName& name);
ReadResult named_tuple_class_getattr(Vm& vm, HeapId id, const AttrName& name);
ReadResult dict_getattr(Vm& vm, HeapId id, const AttrName& name);
ReadResult slice_getattr(Vm& vm, HeapId id, const AttrName& name);
ReadResult exception_getattr(Vm& vm, HeapId id, const AttrName& name);
ReadResult dataclass_field_getattr(Vm& vm, HeapId id, const AttrName& name);
ReadResult dataclass_params_getattr(Vm& vm, HeapId id, const AttrName& name);
ReadResult path_getattr(Vm& vm, HeapId id, const AttrName& name);
ReadResult open_file_getattr(Vm& vm, HeapId id, const AttrName& name);
ReadResult re_pattern_getattr(Vm& vm, HeapId id, const AttrName& name);
ReadResult re_match_getattr(Vm& vm, HeapId id, const AttrName& name);
ReadResult partial_getattr(Vm& vm, HeapId id, const AttrName& name);

// The defaults of a named-tuple class as a new dict, field by field.
Result<Value, RunError> namedtuple_field_defaults(Vm& vm, HeapId cls);

}  // namespace jeq::interp::types
