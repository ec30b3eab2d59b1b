/*
 * Converts between internal types, exchange codes and Python type names through tables built at
 * compile time. The rows of tesk_types.inc fill kMirrors, where a row's position is its code;
 * kCodes is derived from it for the opposite direction, and kBuiltinIndex for lookup by name.
 * Codes 26 and 27 carry a class or an exception kind, so the conversions branch off for them
 * before reading a table.
 */
#include "interp/value/tesk_type.h"

#include <array>

#include "base/fatal.h"
#include "interp/value/name_index.h"
#include "interp/value/tesk_object.h"

namespace jeq::interp {
namespace {

struct Mirror {
  std::string_view display;
  TypeCode first;
};
constexpr std::array<Mirror, kTeskTypeCount> kMirrors = {{
#define X(code, display, first) {display, TypeCode::first},
#include "interp/value/tesk_types.inc"
#undef X
}};

constexpr uint8_t kNoMirror = 0xFF;

// Internal type to code: the reverse of kMirrors plus the internal types
// that share a code with another.
constexpr std::array<uint8_t, kTypeCount> make_codes() {
  std::array<uint8_t, kTypeCount> codes{};
  // Zero is a valid code, so the zero-filled array could not tell an unmapped type from code 0.
  for (auto& c : codes) c = kNoMirror;
  for (size_t i = 0; i < kMirrors.size(); ++i) codes[static_cast<size_t>(kMirrors[i].first)] = static_cast<uint8_t>(i);
  // These mappings go one way: a DefaultDict crosses as code 20 and comes back as the type that
  // row 20 of kMirrors names.
  codes[static_cast<size_t>(TypeCode::DefaultDict)] = kTeskTypeDict;
  codes[static_cast<size_t>(TypeCode::Counter)] = kTeskTypeDict;
  codes[static_cast<size_t>(TypeCode::DequeIterator)] = 31;
  return codes;
}
constexpr std::array<uint8_t, kTypeCount> kCodes = make_codes();

constexpr bool only_host_class_unmapped() {
  for (size_t i = 0; i < kTypeCount; ++i) {
    // Checks both directions: the build stops if another internal type has no code, or if
    // HostClass gains one.
    if ((kCodes[i] == kNoMirror) != (static_cast<TypeCode>(i) == TypeCode::HostClass)) return false;
  }
  return true;
}
static_assert(only_host_class_unmapped());

// The 67 builtin type names, codes 26 and 27 left out (their names are
// computed), and the code each stands for.
constexpr size_t kBuiltinTypeCount = kTeskTypeCount - 2;
// Closes the gap left by the two omitted codes: index 25 is code 25, index 26 is code 28, and the
// last index, 66, is code 68.
constexpr uint8_t builtin_code(size_t i) { return static_cast<uint8_t>(i < kTeskTypeClass ? i : i + 2); }
constexpr std::array<std::string_view, kBuiltinTypeCount> make_builtin_names() {
  std::array<std::string_view, kBuiltinTypeCount> names{};
  for (size_t i = 0; i < kBuiltinTypeCount; ++i) names[i] = kMirrors[builtin_code(i)].display;
  return names;
}
constexpr NameIndex<kBuiltinTypeCount, 26> kBuiltinIndex(make_builtin_names());

}  // namespace

// Defaulted here because the header only declares TeskPair, and destroying or moving a vector of
// pairs needs the complete type.
TeskClassType::TeskClassType() = default;
TeskClassType::~TeskClassType() = default;
TeskClassType::TeskClassType(TeskClassType&&) noexcept = default;
TeskClassType& TeskClassType::operator=(TeskClassType&&) noexcept = default;

TeskType TeskType::bare(uint8_t code) {
  if (code >= kTeskTypeCount || code == kTeskTypeClass || code == kTeskTypeException) {
    fatal("TeskType::bare: not a bare type code");
  }
  TeskType t;
  t.code_ = code;
  return t;
}

TeskType TeskType::exception(ExcType e) {
  TeskType t;
  t.code_ = kTeskTypeException;
  t.exc_ = e;
  return t;
}

TeskType TeskType::class_type(TeskClassType cls) {
  TeskType t;
  t.code_ = kTeskTypeClass;
  t.cls_ = std::make_unique<TeskClassType>(std::move(cls));
  return t;
}

TeskType TeskType::from_internal(Type t) {
  if (t.code == TypeCode::HostClass) {
    fatal("Type::HostClass has no boundary mirror \xE2\x80\x94 host instances cross as TeskClassType");
  }
  if (t.code == TypeCode::Instance) fatal("TeskType::from_internal: a class type needs the heap");
  // Handled before the table because the exception kind must travel along; a bare code would drop
  // it.
  if (t.code == TypeCode::Exception) return exception(t.exc);
  const auto i = static_cast<size_t>(t.code);
  // The bound is checked before kCodes is indexed with the value.
  if (i >= kTypeCount) fatal("invalid Type code");
  return bare(kCodes[i]);
}

std::optional<TeskType> TeskType::builtin_from_name(std::string_view text) {
  auto i = kBuiltinIndex.find(text);
  if (!i) return std::nullopt;
  return bare(builtin_code(*i));
}

ExcType TeskType::exc() const {
  if (code_ != kTeskTypeException) fatal("TeskType: not an exception type");
  return exc_;
}

const TeskClassType& TeskType::class_type() const {
  if (code_ != kTeskTypeClass || !cls_) fatal("TeskType: not a class type");
  return *cls_;
}

TeskClassType& TeskType::class_type() {
  if (code_ != kTeskTypeClass || !cls_) fatal("TeskType: not a class type");
  return *cls_;
}

Type TeskType::to_internal() const {
  if (code_ == kTeskTypeException) return Type::exception(exc_);
  if (code_ == kTeskTypeClass) fatal("TeskType::to_internal: a class type resolves through the heap");
  // The index is in range because code_ is set only by the factories, the default and moves, and
  // bare rejects anything from 69 up.
  return kMirrors[code_].first;
}

std::string_view TeskType::display() const {
  if (code_ == kTeskTypeException) return exc_type_name(exc_);
  // The view points into the boxed class, so it must not outlive this object or a change of the
  // name.
  if (code_ == kTeskTypeClass) return class_type().name;
  return kMirrors[code_].display;
}

}  // namespace jeq::interp
