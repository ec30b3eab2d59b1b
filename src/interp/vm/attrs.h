// Attribute reads and stores: the dispatchers behind LoadAttr, StoreAttr and
// the attribute builtins, the attribute lookup of instances, and the
// AttributeErrors that every attribute and method path shares. The readers
// and writers of the other heap kinds are the natives' (see natives.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/attr_errors.h"
#include "interp/tree/node.h"
#include "interp/vm/call_result.h"

namespace jeq::interp {

// An attribute or method name (AttrName): an interned id, what the
// instructions pass, or an owned text, for names built at run time. Two
// names are equal when their texts are; a built-in static name always
// travels as its id.
inline std::string_view attr_text(const AttrName& name, const Interns& interns) {
  if (const StringId* id = std::get_if<StringId>(&name)) return interns.get_str(*id);
  return std::get<std::string>(name);
}
inline bool attr_is(const AttrName& name, StaticString s) {
  const StringId* id = std::get_if<StringId>(&name);
  return id != nullptr && *id == id_of(s);
}

// A dict's value under an attribute name (borrowed), or null; an interned
// name is looked up under the hash the interns keep for it.
inline const Value* dict_get_attr(const Dict& d, const AttrName& name, const Heap& heap, const Interns& interns) {
  if (const StringId* id = std::get_if<StringId>(&name)) return dict_get_name(d, *id, heap, interns);
  return dict_get_str(d, std::get<std::string>(name), heap, interns);
}

// obj.name: a value (a new reference) or a request for the host. The object
// and the name are borrowed.
Result<CallResult, RunError> get_attr(Vm& vm, const Value& object, const AttrName& name);
// obj.name = value: the value is consumed (stored, or released on failure).
Result<void, RunError> set_attr(Vm& vm, const Value& object, const AttrName& name, Value value);

// The lookup of an instance attribute: the instance's own dict, then its
// class's namespace (a function found there comes back bound to the
// instance, a new bound method per read), then "__class__". A new reference,
// or none when nothing answers.
Result<std::optional<Value>, RunError> instance_attribute(Vm& vm, HeapId instance, std::string_view name);
// The same lookup past the instance's own attributes, for a caller that
// found none.
Result<std::optional<Value>, RunError> instance_class_attribute(Vm& vm, HeapId instance, std::string_view name);

// The dict key of an attribute name: the interned str of an id, or a str of
// the owned text.
Result<Value, RunError> attr_name_key(Vm& vm, const AttrName& name);

}  // namespace jeq::interp
