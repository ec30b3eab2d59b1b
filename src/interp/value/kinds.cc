/*
 * Translates between the enums of types, exceptions, builtins and module functions and their
 * texts, and decides which handler catches which exception. Tables built from shared lists are
 * indexed by enum value, so turning a kind into a name is an array read. The way back goes through
 * `NameIndex` objects, whose result is a position that is cast to the enum. The builtin names join
 * three such groups in one table, and the position tells which group a name belongs to. Module
 * functions lie in one flat table, reached by the module's first row plus the function's index.
 */
#include "interp/value/kinds.h"

#include <array>

#include "base/fatal.h"
#include "interp/value/name_index.h"

namespace jeq::interp {
namespace {

// The list included here also declares `TypeCode`, so entry i belongs to enumerator i. If the list
// outgrows `kTypeCount`, this fails to compile; if it falls short, the last entries are silently
// empty. The tables below follow the same pattern.
constexpr std::array<std::string_view, kTypeCount> kTypeNames = {
#define X(name, text) text,
#include "interp/value/type_names.inc"
#undef X
};
// Same list, but `#name` takes the enumerator's own spelling, for debug texts.
constexpr std::array<std::string_view, kTypeCount> kTypeVariants = {
#define X(name, text) #name,
#include "interp/value/type_names.inc"
#undef X
};
constexpr std::array<std::string_view, kExcTypeCount> kExcNames = {
#define X(name, text) text,
#include "interp/value/exc_names.inc"
#undef X
};
constexpr std::array<std::string_view, kExcTypeCount> kExcVariants = {
#define X(name, text) #name,
#include "interp/value/exc_names.inc"
#undef X
};
constexpr std::array<std::string_view, kBuiltinFunctionCount> kFunctionNames = {
#define X(name, text) text,
#include "interp/value/builtin_function_names.inc"
#undef X
};
constexpr std::array<std::string_view, kBuiltinFunctionCount> kFunctionVariants = {
#define X(name, text) #name,
#include "interp/value/builtin_function_names.inc"
#undef X
};

// The direct parent of each exception kind below Exception; the chain of
// parents is the "also caught by" relation.
constexpr std::optional<ExcType> direct_parent(ExcType e) {
  // The parents named here have no case of their own, so each chain is one step long: KeyError,
  // LookupError, end. A deeper hierarchy only needs more cases, but a cycle would keep
  // `exc_matches` looping forever.
  switch (e) {
    case ExcType::OverflowError:
    case ExcType::ZeroDivisionError: return ExcType::ArithmeticError;
    case ExcType::IndexError:
    case ExcType::KeyError: return ExcType::LookupError;
    case ExcType::NotImplementedError:
    case ExcType::RecursionError: return ExcType::RuntimeError;
    case ExcType::FrozenInstanceError: return ExcType::AttributeError;
    case ExcType::UnboundLocalError: return ExcType::NameError;
    case ExcType::UnicodeDecodeError:
    case ExcType::UnicodeEncodeError:
    case ExcType::JsonDecodeError:
    case ExcType::BinasciiError: return ExcType::ValueError;
    case ExcType::ModuleNotFoundError: return ExcType::ImportError;
    case ExcType::FileNotFoundError:
    case ExcType::FileExistsError:
    case ExcType::IsADirectoryError:
    case ExcType::NotADirectoryError:
    case ExcType::PermissionError:
    case ExcType::UnsupportedOperation:
    case ExcType::TimeoutError: return ExcType::OSError;
    // Kinds without a narrower parent. Exception and BaseException aren't given as parents, since
    // `exc_matches` answers for them before it walks the chain.
    default: return std::nullopt;
  }
}

// The 86 builtin names and what each denotes.
constexpr size_t kBuiltinNameCount = kBuiltinFunctionCount + kExcTypeCount + 15;

// Only some type codes are builtin names, so a position in this table isn't a `TypeCode` and the
// code is stored beside the name.
struct TypeName {
  std::string_view name;
  TypeCode code;
};
// The length 15 is also part of `kBuiltinNameCount`; a new row means changing both.
constexpr std::array<TypeName, 15> kBuiltinTypeNames = {{
    {"bool", TypeCode::Bool},
    {"int", TypeCode::Int},
    {"float", TypeCode::Float},
    {"range", TypeCode::Range},
    {"slice", TypeCode::Slice},
    {"str", TypeCode::Str},
    {"bytes", TypeCode::Bytes},
    {"list", TypeCode::List},
    {"tuple", TypeCode::Tuple},
    {"dict", TypeCode::Dict},
    {"set", TypeCode::Set},
    {"frozenset", TypeCode::FrozenSet},
    {"iter", TypeCode::Iterator},
    {"property", TypeCode::Property},
    {"object", TypeCode::Object},
}};

// Functions take positions 0 to 32, exceptions 33 to 70 and types 71 to 85.
// `builtin_kind_from_name` undoes exactly this order, so the two must change together.
constexpr std::array<std::string_view, kBuiltinNameCount> make_builtin_names() {
  std::array<std::string_view, kBuiltinNameCount> names{};
  size_t n = 0;
  for (auto f : kFunctionNames) names[n++] = f;
  for (auto e : kExcNames) names[n++] = e;
  for (auto t : kBuiltinTypeNames) names[n++] = t.name;
  return names;
}
constexpr std::array<std::string_view, kBuiltinNameCount> kBuiltinNames = make_builtin_names();
// Each index is built over the array it is given, so a found position is valid for that array
// alone: the same exception has different positions in `kBuiltinIndex` and `kExcIndex`.
constexpr NameIndex<kBuiltinNameCount, 23> kBuiltinIndex(kBuiltinNames);
constexpr NameIndex<kBuiltinFunctionCount, 18> kFunctionIndex(kFunctionNames);
constexpr NameIndex<kExcTypeCount, 23> kExcIndex(kExcNames);

// Indexed by `ModuleKind`, like `kModuleVariants` below, so both must keep that enum's order.
// These counts bound the function index; one too large would let a lookup run into the rows of the
// next module. The 3 for Dataclasses includes Configured.
constexpr std::array<uint8_t, kModuleCount> kModuleFunctionCounts = {2, 1, 2, 51, 11, 9, 6, 11, 3, 1, 20, 7};
constexpr std::array<std::string_view, kModuleCount> kModuleVariants = {"Asyncio",     "Collections", "Json",
                                                                        "Math",        "Os",          "Re",
                                                                        "Unicodedata", "Itertools",   "Dataclasses",
                                                                        "Functools",   "Base64",      "Binascii"};

// Python names and variant names of every module function, module by module.
struct FnName {
  ModuleKind module;
  std::string_view variant;
  std::string_view name;
};
// `M` expands to nothing and each `F` becomes a row carrying its module. The rows of a module must
// be adjacent and in the order of its enumeration, because lookups add the function index to the
// module's first row.
constexpr FnName kModuleFunctions[] = {
#define M(mod)
#define F(mod, name, text) {ModuleKind::mod, #name, text},
#include "interp/value/module_function_names.inc"
#undef F
#undef M
};

constexpr size_t module_first_function(ModuleKind m) {
  // The scan stops only at a row of `m`, so every module needs at least one row in the table.
  size_t i = 0;
  while (kModuleFunctions[i].module != m) ++i;
  return i;
}

}  // namespace

std::string_view type_variant_name(TypeCode c) {
  const auto i = static_cast<size_t>(c);
  if (i >= kTypeCount) fatal("invalid Type code");
  return kTypeVariants[i];
}

std::string_view type_static_name(Type t) {
  // The name of these two depends on the class or exception they carry, which the code alone can't
  // tell.
  if (t.code == TypeCode::Instance || t.code == TypeCode::Exception) {
    fatal("Type::as_static_str: Instance and Exception have no static name");
  }
  return kTypeNames[static_cast<size_t>(t.code)];
}

std::string_view type_name_without_heap(Type t) {
  // An exception type is named after its kind. An Instance falls through to `type_static_name` and
  // is fatal there, so callers must handle it first.
  if (t.code == TypeCode::Exception) return exc_type_name(t.exc);
  return type_static_name(t);
}

// Plain codes print as "Int"; the two with data add it, as in "Instance(HeapId(7))" or
// "Exception(KeyError)".
std::string type_debug(Type t) {
  std::string out(type_variant_name(t.code));
  if (t.code == TypeCode::Instance) {
    out += "(HeapId(" + std::to_string(t.class_id) + "))";
  } else if (t.code == TypeCode::Exception) {
    out += "(";
    out += exc_variant_name(t.exc);
    out += ")";
  }
  return out;
}

std::string_view exc_type_name(ExcType e) {
  const auto i = static_cast<size_t>(e);
  if (i >= kExcTypeCount) fatal("invalid ExcType");
  return kExcNames[i];
}

std::optional<ExcType> exc_type_from_name(std::string_view text) {
  auto i = kExcIndex.find(text);
  if (!i) return std::nullopt;
  // `kExcNames` is in enum order, so the position is the enumerator's value.
  return static_cast<ExcType>(*i);
}

std::string_view exc_variant_name(ExcType e) {
  const auto i = static_cast<size_t>(e);
  if (i >= kExcTypeCount) fatal("invalid ExcType");
  return kExcVariants[i];
}

bool exc_matches(ExcType raised, ExcType handler) {
  if (raised == handler || handler == ExcType::BaseException) return true;
  if (handler == ExcType::Exception) {
    // Python keeps SystemExit and KeyboardInterrupt outside Exception, so that a broad handler
    // lets them pass. This has to be answered here, as the parent chain never reaches Exception.
    return raised != ExcType::BaseException && raised != ExcType::SystemExit && raised != ExcType::KeyboardInterrupt;
  }
  // io.UnsupportedOperation is both an OSError and a ValueError.
  if (raised == ExcType::UnsupportedOperation && handler == ExcType::ValueError) return true;
  // A raised KeyError meets LookupError on the first step and matches that handler. The reverse
  // fails, because the walk only goes from the raised kind upwards.
  for (auto p = direct_parent(raised); p; p = direct_parent(*p)) {
    if (*p == handler) return true;
  }
  return false;
}

std::string_view builtin_function_name(BuiltinFunctionKind f) {
  const auto i = static_cast<size_t>(f);
  if (i >= kBuiltinFunctionCount) fatal("invalid BuiltinFunctionKind");
  return kFunctionNames[i];
}

std::string_view builtin_function_variant_name(BuiltinFunctionKind f) {
  const auto i = static_cast<size_t>(f);
  if (i >= kBuiltinFunctionCount) fatal("invalid BuiltinFunctionKind");
  return kFunctionVariants[i];
}

std::optional<BuiltinFunctionKind> builtin_function_from_name(std::string_view text) {
  auto i = kFunctionIndex.find(text);
  if (!i) return std::nullopt;
  return static_cast<BuiltinFunctionKind>(*i);
}

std::optional<BuiltinKind> builtin_kind_from_name(std::string_view text) {
  auto found = kBuiltinIndex.find(text);
  if (!found) return std::nullopt;
  // Each subtraction removes one group: position 72 is past the 33 functions, leaving 39, and past
  // the 38 exceptions, leaving 1, which is "int".
  size_t i = *found;
  if (i < kBuiltinFunctionCount) return BuiltinKind::of_function(static_cast<BuiltinFunctionKind>(i));
  i -= kBuiltinFunctionCount;
  if (i < kExcTypeCount) return BuiltinKind::of_exception(static_cast<ExcType>(i));
  i -= kExcTypeCount;
  return BuiltinKind::of_type(kBuiltinTypeNames[i].code);
}

std::string builtin_kind_debug(const BuiltinKind& k) {
  std::string out;
  // Each case opens a parenthesis that the line after the switch closes, giving texts such as
  // "ExcType(KeyError)" or "Type(Int)".
  switch (k.variant) {
    case BuiltinVariant::Function:
      out = "Function(";
      out += builtin_function_variant_name(k.function);
      break;
    case BuiltinVariant::ExcType:
      out = "ExcType(";
      out += exc_variant_name(k.exc);
      break;
    case BuiltinVariant::Type: out = "Type(" + type_debug(k.type); break;
  }
  out += ")";
  return out;
}

uint32_t module_function_count(ModuleKind m) {
  const auto i = static_cast<size_t>(m);
  if (i >= kModuleCount) fatal("invalid ModuleFunctionKind module");
  return kModuleFunctionCounts[i];
}

std::string_view module_variant_name(ModuleKind m) {
  const auto i = static_cast<size_t>(m);
  if (i >= kModuleCount) fatal("invalid ModuleFunctionKind module");
  return kModuleVariants[i];
}

// For these two the module alone identifies the function, so identity keys and debug texts leave
// the index out.
bool module_has_inner_function(ModuleKind m) { return m != ModuleKind::Collections && m != ModuleKind::Functools; }

std::string_view module_function_name(const ModuleFunctionKind& k) {
  if (k.function >= module_function_count(k.module)) fatal("invalid ModuleFunctionKind function");
  // The configured form shows the same Python name as the plain decorator. It is answered before
  // the table read, as in `module_function_debug`.
  if (k.module == ModuleKind::Dataclasses && k.function == static_cast<uint8_t>(DataclassesFn::Configured)) {
    return "dataclass";
  }
  return kModuleFunctions[module_first_function(k.module) + k.function].name;
}

std::string module_function_debug(const ModuleFunctionKind& k) {
  std::string out(module_variant_name(k.module));
  // Checked before the early return, so a bad index is fatal even for a module whose text doesn't
  // show it.
  if (k.function >= module_function_count(k.module)) fatal("invalid ModuleFunctionKind function");
  if (!module_has_inner_function(k.module)) return out;
  out += "(";
  // Prints the options too, as in "Dataclasses(Configured(DataclassOptions { frozen: true, eq:
  // false }))".
  if (k.module == ModuleKind::Dataclasses && k.function == static_cast<uint8_t>(DataclassesFn::Configured)) {
    out += "Configured(DataclassOptions { frozen: ";
    out += k.options.frozen ? "true" : "false";
    out += ", eq: ";
    out += k.options.eq ? "true" : "false";
    out += " })";
  } else {
    out += kModuleFunctions[module_first_function(k.module) + k.function].variant;
  }
  out += ")";
  return out;
}

}  // namespace jeq::interp
