// The closed vocabularies that name what things are: the Python type of a
// value, the built-in exception kinds, the builtin functions and the
// functions of the built-in modules. Variant names serve debug texts only;
// Python-visible names come from the separate name tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "interp/value/ids.h"
#include "interp/value/module_functions.h"

namespace jeq::interp {

enum class TypeCode : uint8_t {
#define X(name, text) name,
#include "interp/value/type_names.inc"
#undef X
};
inline constexpr uint32_t kTypeCount = 73;

enum class ExcType : uint8_t {
#define X(name, text) name,
#include "interp/value/exc_names.inc"
#undef X
};
inline constexpr uint32_t kExcTypeCount = 38;

// A Python type. `Instance` carries the HeapId of its user class and
// `Exception` its exception kind; every other code is plain.
struct Type {
  TypeCode code = TypeCode::Object;
  ExcType exc = ExcType::Exception;  // meaningful for TypeCode::Exception only
  HeapId class_id = 0;               // meaningful for TypeCode::Instance only

  constexpr Type() = default;
  constexpr Type(TypeCode c) : code(c) {}  // NOLINT: plain codes convert freely
  static constexpr Type instance(HeapId cls) {
    Type t(TypeCode::Instance);
    t.class_id = cls;
    return t;
  }
  static constexpr Type exception(ExcType e) {
    Type t(TypeCode::Exception);
    t.exc = e;
    return t;
  }
  friend constexpr bool operator==(const Type& a, const Type& b) {
    if (a.code != b.code) return false;
    if (a.code == TypeCode::Instance) return a.class_id == b.class_id;
    if (a.code == TypeCode::Exception) return a.exc == b.exc;
    return true;
  }
};

// The static Python name of a type; Instance and Exception have none (fatal).
std::string_view type_static_name(Type t);
// The Python name of every type but Instance (whose name needs the heap).
std::string_view type_name_without_heap(Type t);
std::string_view type_variant_name(TypeCode c);
std::string type_debug(Type t);

std::string_view exc_type_name(ExcType e);  // the Python name, also its display
// The kind whose display is exactly `text` (case and dots included), or none.
std::optional<ExcType> exc_type_from_name(std::string_view text);
std::string_view exc_variant_name(ExcType e);

// Whether an `except handler` clause catches a raised kind.
bool exc_matches(ExcType raised, ExcType handler);

enum class BuiltinFunctionKind : uint8_t {
#define X(name, text) name,
#include "interp/value/builtin_function_names.inc"
#undef X
};
inline constexpr uint32_t kBuiltinFunctionCount = 33;

std::string_view builtin_function_name(BuiltinFunctionKind f);  // Python name
std::string_view builtin_function_variant_name(BuiltinFunctionKind f);
std::optional<BuiltinFunctionKind> builtin_function_from_name(std::string_view text);

enum class BuiltinVariant : uint8_t { Function, ExcType, Type };

// What a builtin name denotes.
struct BuiltinKind {
  BuiltinVariant variant = BuiltinVariant::Function;
  BuiltinFunctionKind function = BuiltinFunctionKind::Abs;
  ExcType exc = ExcType::Exception;
  Type type;

  static constexpr BuiltinKind of_function(BuiltinFunctionKind f) {
    BuiltinKind k;
    k.variant = BuiltinVariant::Function;
    k.function = f;
    return k;
  }
  static constexpr BuiltinKind of_exception(ExcType e) {
    BuiltinKind k;
    k.variant = BuiltinVariant::ExcType;
    k.exc = e;
    return k;
  }
  static constexpr BuiltinKind of_type(Type t) {
    BuiltinKind k;
    k.variant = BuiltinVariant::Type;
    k.type = t;
    return k;
  }
  friend constexpr bool operator==(const BuiltinKind& a, const BuiltinKind& b) {
    if (a.variant != b.variant) return false;
    switch (a.variant) {
      case BuiltinVariant::Function: return a.function == b.function;
      case BuiltinVariant::ExcType: return a.exc == b.exc;
      case BuiltinVariant::Type: return a.type == b.type;
    }
    return false;
  }
};

// The builtin that a bare name denotes (86 names), or none.
std::optional<BuiltinKind> builtin_kind_from_name(std::string_view text);
std::string builtin_kind_debug(const BuiltinKind& k);

// The byte that a Builtin value stores: the Type index for a type (0-72),
// 73 for a builtin function and 74 for an exception class.
inline constexpr uint8_t kBuiltinByteFunction = 73;
inline constexpr uint8_t kBuiltinByteException = 74;

struct DataclassOptions {
  bool frozen = false;
  bool eq = false;
  friend constexpr bool operator==(const DataclassOptions&, const DataclassOptions&) = default;
};

// A function of a built-in module: the module and the index of the function
// in that module's enumeration (always 0 for collections and functools, which
// have only one); `options` belongs to dataclasses' Configured only.
struct ModuleFunctionKind {
  ModuleKind module = ModuleKind::Asyncio;
  uint8_t function = 0;
  DataclassOptions options;

  static constexpr ModuleFunctionKind of(ModuleKind m, uint8_t f) { return {m, f, {}}; }
  static constexpr ModuleFunctionKind of(AsyncioFn f) { return {ModuleKind::Asyncio, static_cast<uint8_t>(f), {}}; }
  static constexpr ModuleFunctionKind of(CollectionsFn f) {
    return {ModuleKind::Collections, static_cast<uint8_t>(f), {}};
  }
  static constexpr ModuleFunctionKind of(JsonFn f) { return {ModuleKind::Json, static_cast<uint8_t>(f), {}}; }
  static constexpr ModuleFunctionKind of(MathFn f) { return {ModuleKind::Math, static_cast<uint8_t>(f), {}}; }
  static constexpr ModuleFunctionKind of(OsFn f) { return {ModuleKind::Os, static_cast<uint8_t>(f), {}}; }
  static constexpr ModuleFunctionKind of(ReFn f) { return {ModuleKind::Re, static_cast<uint8_t>(f), {}}; }
  static constexpr ModuleFunctionKind of(UnicodedataFn f) {
    return {ModuleKind::Unicodedata, static_cast<uint8_t>(f), {}};
  }
  static constexpr ModuleFunctionKind of(ItertoolsFn f) { return {ModuleKind::Itertools, static_cast<uint8_t>(f), {}}; }
  static constexpr ModuleFunctionKind of(DataclassesFn f) {
    return {ModuleKind::Dataclasses, static_cast<uint8_t>(f), {}};
  }
  static constexpr ModuleFunctionKind of(FunctoolsFn f) { return {ModuleKind::Functools, static_cast<uint8_t>(f), {}}; }
  static constexpr ModuleFunctionKind of(Base64Fn f) { return {ModuleKind::Base64, static_cast<uint8_t>(f), {}}; }
  static constexpr ModuleFunctionKind of(BinasciiFn f) { return {ModuleKind::Binascii, static_cast<uint8_t>(f), {}}; }
  static constexpr ModuleFunctionKind configured_dataclass(DataclassOptions o) {
    return {ModuleKind::Dataclasses, static_cast<uint8_t>(DataclassesFn::Configured), o};
  }
  friend constexpr bool operator==(const ModuleFunctionKind& a, const ModuleFunctionKind& b) {
    return a.module == b.module && a.function == b.function && a.options == b.options;
  }
};

// Number of functions of a module (dataclasses counts its Configured form).
uint32_t module_function_count(ModuleKind m);
std::string_view module_variant_name(ModuleKind m);
// The Python name of a module function; fatal for an index past the module's list.
std::string_view module_function_name(const ModuleFunctionKind& k);
std::string module_function_debug(const ModuleFunctionKind& k);
// Whether the module has an inner enumeration (collections and functools have none).
bool module_has_inner_function(ModuleKind m);

}  // namespace jeq::interp
