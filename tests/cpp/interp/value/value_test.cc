/*
 * Builds values through Value's static constructors and checks what comes back out of the
 * accessors, the builtin byte, the debug text and the Python type. No heap or intern table is
 * created here, so a reference or an interned id is just a number that goes in and must come out
 * unchanged. The tests share only the small helpers that wrap a function, an exception type or a
 * type as a builtin, and keep no state between them, so their order doesn't matter. The last test
 * covers the opposite case, a value of the wrong kind, which must be fatal instead of giving an
 * answer.
 */
#include "interp/value/value.h"

#include <gtest/gtest.h>

#include "support/expect_fatal.h"

#include <cmath>
#include <limits>

namespace jeq::interp {
namespace {

Value builtin_fn(BuiltinFunctionKind f) { return Value::builtin(BuiltinKind::of_function(f)); }
// An exception class can be wrapped in two ways that stay distinct: through here ValueError prints
// as ExcType(ValueError), while builtin_type with Type::exception gives Type(Exception(KeyError)).
Value builtin_exc(ExcType e) { return Value::builtin(BuiltinKind::of_exception(e)); }
Value builtin_type(Type t) { return Value::builtin(BuiltinKind::of_type(t)); }

TEST(Value, PayloadsRoundTrip) {
  EXPECT_EQ(Value().kind(), ValueKind::Undefined);
  // Pins the number itself, so a kind added or moved ahead of Ref that shifts it fails here.
  EXPECT_EQ(static_cast<int>(ValueKind::Ref), 15);
  EXPECT_TRUE(Value::boolean(true).as_bool());
  EXPECT_EQ(Value::integer(std::numeric_limits<int64_t>::min()).as_int(), std::numeric_limits<int64_t>::min());
  // -0.0 == 0.0 holds, so comparing the floats would miss a lost sign; only the sign bit shows it.
  EXPECT_TRUE(std::signbit(Value::floating(-0.0).as_float()));
  EXPECT_EQ(Value::floating(1.0).float_bits(), 0x3FF0000000000000u);
  EXPECT_EQ(Value::intern_string(10003).as_string_id(), 10003u);
  // All 64 bits are set, so a payload that gave up even one bit to a tag would fail.
  EXPECT_EQ(Value::ref(~0ull).as_ref(), ~0ull);
  EXPECT_EQ(Value::marker({StaticString::Stdout}).as_marker().name, StaticString::Stdout);
  const auto cfg = ModuleFunctionKind::configured_dataclass({false, true});
  EXPECT_EQ(Value::module_function(cfg).as_module_function(), cfg);
  // The id needs more than 32 bits: cut to 32 it would come back as 3755744309.
  EXPECT_EQ(builtin_type(Type::instance(12345678901ull)).as_builtin().type, Type::instance(12345678901ull));
  EXPECT_EQ(builtin_type(Type::exception(ExcType::KeyError)).as_builtin().type, Type::exception(ExcType::KeyError));
}

// Types, functions and exceptions share one numbering: the type Partial has 72, the function Abs
// 73 and the exception Exception 74. A failure here means that the byte of an existing builtin has
// moved.
TEST(Value, BuiltinByteNumbering) {
  EXPECT_EQ(builtin_type(TypeCode::Ellipsis).builtin_byte(), 0);
  EXPECT_EQ(builtin_type(TypeCode::Partial).builtin_byte(), 72);
  EXPECT_EQ(builtin_fn(BuiltinFunctionKind::Abs).builtin_byte(), 73);
  EXPECT_EQ(builtin_exc(ExcType::Exception).builtin_byte(), 74);
}

TEST(Value, DebugTexts) {
  // The id prints as a number because value_debug gets only the value and has no table to look the
  // string up in.
  EXPECT_EQ(value_debug(Value::intern_string(10003)), "InternString(StringId(10003))");
  EXPECT_EQ(value_debug(builtin_fn(BuiltinFunctionKind::Len)), "Builtin(Function(Len))");
  EXPECT_EQ(value_debug(Value::boolean(true)), "Bool(true)");
  EXPECT_EQ(value_debug(Value::undefined()), "Undefined");
  EXPECT_EQ(value_debug(Value::none()), "None");
  EXPECT_EQ(value_debug(Value::integer(-5)), "Int(-5)");
  EXPECT_EQ(value_debug(Value::floating(1.5)), "Float(1.5)");
  EXPECT_EQ(value_debug(Value::ref(7)), "Ref(HeapId(7))");
  EXPECT_EQ(value_debug(Value::def_function(2)), "DefFunction(FunctionId(2))");
  EXPECT_EQ(value_debug(Value::intern_bytes(1)), "InternBytes(BytesId(1))");
  EXPECT_EQ(value_debug(Value::intern_long_int(0)), "InternLongInt(LongIntId(0))");
  EXPECT_EQ(value_debug(Value::marker({StaticString::Stdout})), "Marker(Marker(Stdout))");
  EXPECT_EQ(value_debug(Value::property({})), "Property(Os(GetEnviron))");
  EXPECT_EQ(value_debug(Value::module_function(ModuleFunctionKind::of(MathFn::Sqrt))), "ModuleFunction(Math(Sqrt))");
  EXPECT_EQ(value_debug(builtin_exc(ExcType::ValueError)), "Builtin(ExcType(ValueError))");
  EXPECT_EQ(value_debug(builtin_type(Type::exception(ExcType::KeyError))), "Builtin(Type(Exception(KeyError)))");
}

TEST(Value, PyTypeOfImmediates) {
  struct Case {
    Value v;
    TypeCode type;
    const char* name;
  };
  // A marker's type depends on which name it holds, so each of the three outcomes has its own
  // rows. An interned big integer must report the same int type as an inline one.
  const Case cases[] = {
      {builtin_fn(BuiltinFunctionKind::Len), TypeCode::BuiltinFunction, "builtin_function_or_method"},
      {Value::module_function(ModuleFunctionKind::of(MathFn::Sqrt)), TypeCode::BuiltinFunction,
       "builtin_function_or_method"},
      {builtin_exc(ExcType::ValueError), TypeCode::Type, "type"},
      {builtin_type(TypeCode::Int), TypeCode::Type, "type"},
      {Value::marker({StaticString::UnionType}), TypeCode::Type, "type"},
      {Value::marker({StaticString::Any}), TypeCode::SpecialForm, "typing._SpecialForm"},
      {Value::marker({StaticString::Optional}), TypeCode::SpecialForm, "typing._SpecialForm"},
      {Value::marker({StaticString::Stdout}), TypeCode::TextIOWrapper, "_io.TextIOWrapper"},
      {Value::marker({StaticString::Stderr}), TypeCode::TextIOWrapper, "_io.TextIOWrapper"},
      {Value::ellipsis(), TypeCode::Ellipsis, "ellipsis"},
      {Value::not_implemented(), TypeCode::NotImplementedType, "NotImplementedType"},
      {Value::none(), TypeCode::NoneType, "NoneType"},
      {Value::boolean(false), TypeCode::Bool, "bool"},
      {Value::integer(3), TypeCode::Int, "int"},
      {Value::intern_long_int(0), TypeCode::Int, "int"},
      {Value::floating(0.5), TypeCode::Float, "float"},
      {Value::intern_string(1002), TypeCode::Str, "str"},
      {Value::intern_bytes(0), TypeCode::Bytes, "bytes"},
      {Value::def_function(0), TypeCode::Function, "function"},
      {Value::property({}), TypeCode::Property, "property"},
  };
  for (const auto& c : cases) {
    const Type t = immediate_py_type(c.v);
    EXPECT_EQ(t, Type(c.type)) << value_debug(c.v);
    EXPECT_EQ(type_name_without_heap(t), c.name) << value_debug(c.v);
  }
}

TEST(ValueFatalTest, BrokenInvariantsAreFatal) {
  EXPECT_FATAL_MATCHES(immediate_py_type(Value::undefined()), "Cannot get type of undefined value");
  // The accessor must not convert: 1 is truthy in Python, yet reading it as a bool is fatal.
  EXPECT_FATAL_MATCHES(Value::integer(1).as_bool(), "expected Bool, found Int");
}

}  // namespace
}  // namespace jeq::interp
