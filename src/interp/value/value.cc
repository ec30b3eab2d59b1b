/*
 * Implements the less frequently used accessors of Value, its debug text and the type lookup for
 * values that need no heap. Kinds share the same few storage fields, so each accessor here first
 * checks the kind with expect, and a mismatch ends in wrong_kind, which is fatal. value_debug and
 * immediate_py_type switch on the kind and then read the payload through those accessors.
 */
#include "interp/value/value.h"

#include <array>

#include "base/fatal.h"
#include "interp/value/text_forms.h"

namespace jeq::interp {
namespace {

// Indexed by the numeric value of ValueKind, so the order here must follow the enum exactly.
constexpr std::array<std::string_view, 16> kKindNames = {
    "Undefined",    "Ellipsis",    "NotImplemented", "None",    "Bool",           "Int",         "Float",
    "InternString", "InternBytes", "InternLongInt",  "Builtin", "ModuleFunction", "DefFunction", "Marker",
    "Property",     "Ref"};

std::string id_debug(std::string_view type, uint64_t n) {
  std::string out(type);
  out += "(" + std::to_string(n) + ")";
  return out;
}

}  // namespace

void Value::wrong_kind(ValueKind k) const {
  std::string text = "Value: expected ";
  text += value_kind_name(k);
  text += ", found ";
  text += value_kind_name(kind_);
  fatal(text);
}

// Returns the stored bit pattern, which keeps apart values that compare equal as doubles, such as
// 0.0 and -0.0.
uint64_t Value::float_bits() const {
  expect(ValueKind::Float);
  return word_;
}
BytesId Value::as_bytes_id() const {
  expect(ValueKind::InternBytes);
  return u32_;
}
LongIntId Value::as_long_int_id() const {
  expect(ValueKind::InternLongInt);
  return u32_;
}
ModuleFunctionKind Value::as_module_function() const {
  expect(ValueKind::ModuleFunction);
  ModuleFunctionKind k = ModuleFunctionKind::of(static_cast<ModuleKind>(b0_), b1_);
  // Undoes the packing in Value::module_function: bit 0 is frozen and bit 1 is eq, so a stored 3
  // means both are set.
  k.options.frozen = (b2_ & 1) != 0;
  k.options.eq = (b2_ & 2) != 0;
  return k;
}
Marker Value::as_marker() const {
  expect(ValueKind::Marker);
  return Marker{static_cast<StaticString>(u32_)};
}
ModuleProperty Value::as_property() const {
  expect(ValueKind::Property);
  return ModuleProperty{static_cast<OsProperty>(b0_)};
}
std::string_view value_kind_name(ValueKind k) {
  const auto i = static_cast<size_t>(k);
  // Guards the table against a kind byte outside the enum.
  if (i >= kKindNames.size()) fatal("invalid Value variant");
  return kKindNames[i];
}

std::string marker_debug(Marker m) {
  std::string out = "Marker(";
  out += static_string_variant_name(id_of(m.name));
  out += ")";
  return out;
}

// The text is fixed because OsProperty has a single variant; a second one would need its argument
// read here.
std::string property_debug(ModuleProperty) { return "Os(GetEnviron)"; }

std::string value_debug(const Value& v) {
  std::string out(value_kind_name(v.kind()));
  std::string payload;
  switch (v.kind()) {
    // Kinds without a payload return the bare name, with no parentheses.
    case ValueKind::Undefined:
    case ValueKind::Ellipsis:
    case ValueKind::NotImplemented:
    case ValueKind::None: return out;
    case ValueKind::Bool: payload = v.as_bool() ? "true" : "false"; break;
    case ValueKind::Int: payload = std::to_string(v.as_int()); break;
    case ValueKind::Float: float_repr(v.as_float(), payload); break;
    // Interned and heap values show their id, not their content, so the text can be made without
    // the interner or the heap.
    case ValueKind::InternString: payload = id_debug("StringId", v.as_string_id()); break;
    case ValueKind::InternBytes: payload = id_debug("BytesId", v.as_bytes_id()); break;
    case ValueKind::InternLongInt: payload = id_debug("LongIntId", v.as_long_int_id()); break;
    case ValueKind::Builtin: payload = builtin_kind_debug(v.as_builtin()); break;
    case ValueKind::ModuleFunction: payload = module_function_debug(v.as_module_function()); break;
    case ValueKind::DefFunction: payload = id_debug("FunctionId", v.as_function_id()); break;
    case ValueKind::Marker: payload = marker_debug(v.as_marker()); break;
    case ValueKind::Property: payload = property_debug(v.as_property()); break;
    case ValueKind::Ref: payload = id_debug("HeapId", v.as_ref()); break;
  }
  out += "(" + payload + ")";
  return out;
}

Type immediate_py_type(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Undefined: fatal("Cannot get type of undefined value");
    case ValueKind::Ellipsis: return TypeCode::Ellipsis;
    case ValueKind::NotImplemented: return TypeCode::NotImplementedType;
    case ValueKind::None: return TypeCode::NoneType;
    case ValueKind::Bool: return TypeCode::Bool;
    case ValueKind::Int:
    // An integer kept in the interner is the same Python type as one stored inline.
    case ValueKind::InternLongInt: return TypeCode::Int;
    case ValueKind::Float: return TypeCode::Float;
    case ValueKind::InternString: return TypeCode::Str;
    case ValueKind::InternBytes: return TypeCode::Bytes;
    case ValueKind::DefFunction: return TypeCode::Function;
    case ValueKind::ModuleFunction: return TypeCode::BuiltinFunction;
    case ValueKind::Builtin:
      // Only the function variant is a callable of its own type; builtin types and exception
      // classes are themselves types, so both answer Type.
      return v.as_builtin().variant == BuiltinVariant::Function ? TypeCode::BuiltinFunction : TypeCode::Type;
    case ValueKind::Property: return TypeCode::Property;
    case ValueKind::Marker: {
      const StaticString m = v.as_marker().name;
      // The two streams and UnionType are picked out first; every other marker counts as a special
      // form.
      if (m == StaticString::Stdout || m == StaticString::Stderr) return TypeCode::TextIOWrapper;
      if (m == StaticString::UnionType) return TypeCode::Type;
      return TypeCode::SpecialForm;
    }
    case ValueKind::Ref: fatal("py_type of a heap reference needs the heap");
  }
  // Reached only if the kind byte matches no enumerator, since every case above returns or is
  // fatal.
  fatal("invalid Value variant");
}

}  // namespace jeq::interp
