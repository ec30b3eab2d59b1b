// The value operations that need the heap: new references, the Python type
// of a heap value, type names for messages, and str values on the heap.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "interp/heap/heap.h"
#include "interp/value/interns.h"
#include "interp/value/run_error.h"

namespace jeq::interp {

// A copy of the value owning its own reference (a Ref's count goes up by one).
// Copied whole after the count: the count's store may alias `v` as far as the
// compiler knows, and read back field by field the value was put together
// again a byte at a time.
[[gnu::always_inline]] inline Value clone_ref(const Value& v, Heap& heap) {
  if (v.is(ValueKind::Ref)) heap.inc_ref(v.as_ref());
  Value out;
  std::memcpy(static_cast<void*>(&out), &v, sizeof out);
  return out;
}

// The Python type of any value; a Ref is read under a reader guard.
Type py_type(const Value& v, Heap& heap);

// The name of a type: a user class's name for Instance, the exception's
// Python name for Exception, else the static name.
std::string type_name(Type t, Heap& heap, const Interns& interns);
// The name of a user class object; any other kind is fatal.
std::string class_name(Heap& heap, const Interns& interns, HeapId class_id);
// A named tuple's type name or a host class instance's class name; none otherwise.
std::optional<std::string> dynamic_type_name(const Value& v, Heap& heap);
// The type name for messages: the dynamic name, else the type's name.
std::string value_type_name(const Value& v, Heap& heap, const Interns& interns);
std::string heap_type_name(const HeapObject& o, Heap& heap, const Interns& interns);

// The text of an interned or heap str; none for every other value.
std::optional<std::string_view> str_text(const Value& v, const Heap& heap, const Interns& interns);
// The text of a str value, lent out; TypeError "expected string, not {}" otherwise.
Result<std::string_view, RunError> value_expect_str(const Value& v, Heap& heap, const Interns& interns);
// Consumes the value; an owned copy of its text or the same TypeError.
Result<std::string, RunError> str_value_to_string(Value v, Heap& heap, const Interns& interns);
// The str of one code point: an interned id below 128, else a new heap str
// (the memory limit may refuse it).
Result<Value, RunError> str_value_from_char(char32_t c, Heap& heap);

// The number of field names of a named tuple and the text of one of them.
size_t named_tuple_field_count(const NamedTuple& t);
std::string_view named_tuple_field(const NamedTuple& t, const Interns& interns, size_t i);
size_t named_tuple_field_count(const NamedTupleClass& c);
std::string_view named_tuple_field(const NamedTupleClass& c, const Interns& interns, size_t i);

// A catchable exception of a kind with a message.
RunError exc_error(ExcType t, std::string message);
// AttributeError "'{}' object has no attribute '{}'".
RunError no_attribute_error(std::string_view type_name, std::string_view name);

// Looks a text key up in a dict without building a key value; a borrowed
// pointer to the value or null.
const Value* dict_get_str(const Dict& d, std::string_view name, const Heap& heap, const Interns& interns);
// The same lookup for an interned name, using the hash the interns keep.
const Value* dict_get_name(const Dict& d, StringId id, const Heap& heap, const Interns& interns);
// The value bound to `name` in a class object's own namespace (borrowed);
// null when the id is no class object or the name is absent.
const Value* class_method_lookup(Heap& heap, const Interns& interns, HeapId id, std::string_view name);
// The same lookup returning a new reference.
std::optional<Value> class_namespace_get(Heap& heap, const Interns& interns, HeapId id, std::string_view name);
// The "__dataclass_fields__" dict of a class namespace, when bound to a dict.
std::optional<HeapId> class_dataclass_fields(const ClassObject& cls, const Heap& heap, const Interns& interns);
std::optional<HeapId> is_dataclass(Heap& heap, const Interns& interns, HeapId id);
// Fields of a dataclass in declaration order: name and whether it has a default.
std::vector<std::pair<StringId, bool>> dataclass_field_list(Heap& heap, HeapId dict_id);
std::optional<DataclassOptions> class_dataclass_flags(Heap& heap, const Interns& interns, HeapId id);
std::optional<std::vector<StringId>> dataclass_field_names(Heap& heap, const Interns& interns, HeapId id);

}  // namespace jeq::interp
