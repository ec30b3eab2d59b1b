// The interpreter's value: sixteen variants carried in a 16-byte plain record.
// Only Ref owns anything (one reference count of its heap object), and its
// owner releases it explicitly through the heap; Value itself has no
// destructor and is copied as plain data.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <type_traits>

#include "interp/value/ids.h"
#include "interp/value/kinds.h"
#include "interp/value/static_string.h"

namespace jeq::interp {

enum class ValueKind : uint8_t {
  Undefined,
  Ellipsis,
  NotImplemented,
  None,
  Bool,
  Int,
  Float,
  InternString,
  InternBytes,
  InternLongInt,
  Builtin,
  ModuleFunction,
  DefFunction,
  Marker,
  Property,
  Ref
};

// A special object named by a static name: sys.stdout, sys.stderr and the
// special forms of typing.
struct Marker {
  StaticString name;
  friend constexpr bool operator==(const Marker&, const Marker&) = default;
};

enum class OsProperty : uint8_t { GetEnviron };
// A module attribute supplied by the host when read; its single variant is Os.
struct ModuleProperty {
  OsProperty os = OsProperty::GetEnviron;
  friend constexpr bool operator==(const ModuleProperty&, const ModuleProperty&) = default;
};

class Value {
 public:
  constexpr Value() = default;  // Undefined

  static constexpr Value undefined() { return Value(ValueKind::Undefined); }
  static constexpr Value ellipsis() { return Value(ValueKind::Ellipsis); }
  static constexpr Value not_implemented() { return Value(ValueKind::NotImplemented); }
  static constexpr Value none() { return Value(ValueKind::None); }
  static constexpr Value boolean(bool b) {
    return from_words(static_cast<uint64_t>(ValueKind::Bool) | (uint64_t(b ? 1 : 0) << 8), 0);
  }
  static constexpr Value integer(int64_t i) {
    Value v(ValueKind::Int);
    v.word_ = static_cast<uint64_t>(i);
    return v;
  }
  static constexpr Value floating(double d) {
    Value v(ValueKind::Float);
    v.word_ = std::bit_cast<uint64_t>(d);
    return v;
  }
  static constexpr Value intern_string(StringId id) { return with_u32(ValueKind::InternString, id); }
  static constexpr Value intern_string(StaticString s) { return intern_string(id_of(s)); }
  static constexpr Value intern_bytes(BytesId id) { return with_u32(ValueKind::InternBytes, id); }
  static constexpr Value intern_long_int(LongIntId id) { return with_u32(ValueKind::InternLongInt, id); }
  static constexpr Value def_function(FunctionId id) { return with_u32(ValueKind::DefFunction, id); }
  static constexpr Value builtin(const BuiltinKind& k) {
    Value v(ValueKind::Builtin);
    switch (k.variant) {
      case BuiltinVariant::Function:
        v.b0_ = kBuiltinByteFunction;
        v.b1_ = static_cast<uint8_t>(k.function);
        break;
      case BuiltinVariant::ExcType:
        v.b0_ = kBuiltinByteException;
        v.b1_ = static_cast<uint8_t>(k.exc);
        break;
      case BuiltinVariant::Type:
        v.b0_ = static_cast<uint8_t>(k.type.code);
        v.b1_ = static_cast<uint8_t>(k.type.exc);
        v.word_ = k.type.class_id;
        break;
    }
    return v;
  }
  static constexpr Value module_function(const ModuleFunctionKind& k) {
    Value v(ValueKind::ModuleFunction);
    v.b0_ = static_cast<uint8_t>(k.module);
    v.b1_ = k.function;
    v.b2_ = static_cast<uint8_t>((k.options.frozen ? 1 : 0) | (k.options.eq ? 2 : 0));
    return v;
  }
  static constexpr Value marker(Marker m) { return with_u32(ValueKind::Marker, id_of(m.name)); }
  static constexpr Value property(ModuleProperty p) {
    Value v(ValueKind::Property);
    v.b0_ = static_cast<uint8_t>(p.os);
    return v;
  }
  static constexpr Value ref(HeapId id) {
    Value v(ValueKind::Ref);
    v.word_ = id;
    return v;
  }

  constexpr ValueKind kind() const { return kind_; }
  constexpr bool is(ValueKind k) const { return kind_ == k; }

  // The hot accessors are inline; a wrong kind is fatal, out of line.
  bool as_bool() const {
    expect(ValueKind::Bool);
    return b0_ != 0;
  }
  int64_t as_int() const {
    expect(ValueKind::Int);
    return static_cast<int64_t>(word_);
  }
  double as_float() const {
    expect(ValueKind::Float);
    return std::bit_cast<double>(word_);
  }
  uint64_t float_bits() const;
  // Inline: every lookup by a str literal decodes its id.
  StringId as_string_id() const {
    expect(ValueKind::InternString);
    return u32_;
  }
  BytesId as_bytes_id() const;
  LongIntId as_long_int_id() const;
  // Inline: every call of a function read from a name decodes its callee.
  FunctionId as_function_id() const {
    expect(ValueKind::DefFunction);
    return u32_;
  }
  // Inline: every call of a builtin read from a name decodes its callee.
  BuiltinKind as_builtin() const {
    expect(ValueKind::Builtin);
    if (b0_ == kBuiltinByteFunction) return BuiltinKind::of_function(static_cast<BuiltinFunctionKind>(b1_));
    if (b0_ == kBuiltinByteException) return BuiltinKind::of_exception(static_cast<ExcType>(b1_));
    Type t(static_cast<TypeCode>(b0_));
    if (t.code == TypeCode::Exception) t.exc = static_cast<ExcType>(b1_);
    if (t.code == TypeCode::Instance) t.class_id = word_;
    return BuiltinKind::of_type(t);
  }
  // The byte stored for a Builtin: Type index 0-72, 73 function, 74 exception.
  uint8_t builtin_byte() const {
    expect(ValueKind::Builtin);
    return b0_;
  }
  ModuleFunctionKind as_module_function() const;
  Marker as_marker() const;
  ModuleProperty as_property() const;
  // Inline wherever it is read: the machine's hottest steps read a
  // reference's id after testing its kind, and a call there costs more than
  // the test it makes.
  [[gnu::always_inline]] HeapId as_ref() const {
    expect(ValueKind::Ref);
    return word_;
  }

 private:
  explicit constexpr Value(ValueKind k) : kind_(k) {}
  static constexpr Value with_u32(ValueKind k, uint32_t x) {
    return from_words(static_cast<uint64_t>(k) | (uint64_t(x) << 32), 0);
  }
  // A value built as its two words, each stored whole: a value assembled
  // byte by byte and copied at once stalls the load that copies it.
  struct Words {
    uint64_t head;
    uint64_t word;
  };
  static constexpr Value from_words(uint64_t head, uint64_t word) { return std::bit_cast<Value>(Words{head, word}); }
  [[gnu::always_inline]] void expect(ValueKind k) const {
    if (kind_ != k) [[unlikely]]
      wrong_kind(k);
  }
  [[noreturn]] void wrong_kind(ValueKind k) const;

  ValueKind kind_ = ValueKind::Undefined;
  uint8_t b0_ = 0;
  uint8_t b1_ = 0;
  uint8_t b2_ = 0;
  uint32_t u32_ = 0;
  uint64_t word_ = 0;
};

static_assert(sizeof(Value) == 16);
// from_words lays the kind and the small fields out in the first word.
static_assert(std::endian::native == std::endian::little);
static_assert(std::is_trivially_copyable_v<Value>);
static_assert(std::is_trivially_destructible_v<Value>);

std::string_view value_kind_name(ValueKind k);

// The debug text of a value, for internal-error messages only:
// "InternString(StringId(10003))", "Builtin(Function(Len))", "Bool(true)".
std::string value_debug(const Value& v);
std::string marker_debug(Marker m);
std::string property_debug(ModuleProperty p);

// The Python type of an immediate value. A Ref needs the heap and is a fatal
// internal error here; Undefined is "Cannot get type of undefined value".
Type immediate_py_type(const Value& v);

}  // namespace jeq::interp
