/*
 * Pins the numeric identity keys computed for values. The low five bits carry a tag for the kind
 * of value and the bits above carry its payload, so equal payloads of different kinds still give
 * different keys. Known keys are compared as decimal text, since one of them exceeds 64 bits;
 * packed payloads are rebuilt with shifts instead.
 */
#include "interp/value/identity.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace jeq::interp {
namespace {

// Digits come out lowest first and are put at the front. Zero needs its own return because the
// loop would leave the text empty.
std::string decimal(IdentityKey k) {
  if (k == 0) return "0";
  std::string s;
  while (k != 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(k % 10)));
    k /= 10;
  }
  return s;
}

TEST(Identity, KnownKeys) {
  struct Case {
    Value v;
    const char* key;
  };
  // Each key is payload * 32 + tag. Integers are folded to unsigned first: 0, -1, 1 become 0, 1,
  // 2, so 1 gives 2 * 32 + 5 = 69. Builtins pack bytes behind a leading 1: Len is 0x01000E, and
  // 65550 * 32 + 10 = 2097610.
  const Case cases[] = {
      {Value::undefined(), "0"},
      {Value::ellipsis(), "1"},
      {Value::not_implemented(), "2"},
      {Value::none(), "3"},
      {Value::boolean(true), "36"},
      {Value::boolean(false), "4"},
      {Value::integer(0), "5"},
      {Value::integer(1), "69"},
      {Value::integer(-1), "37"},
      {Value::floating(1.0), "32742"},
      {Value::floating(-0.0), "65542"},
      {Value::ref(0), "16"},
      {Value::ref(7), "240"},
      {Value::builtin(BuiltinKind::of_function(BuiltinFunctionKind::Len)), "2097610"},
      {Value::builtin(BuiltinKind::of_exception(ExcType::ValueError)), "2105898"},
      {Value::builtin(BuiltinKind::of_type(TypeCode::Int)), "2113706"},
      {Value::module_function(ModuleFunctionKind::of(MathFn::Sqrt)), "2121835"},
      {Value::marker({StaticString::Stdout}), "10894"},
      {Value::integer(std::numeric_limits<int64_t>::min()), "590295810358705651685"},
      {Value::intern_string(10000), "320007"},
      {Value::intern_bytes(2), "72"},
      {Value::intern_long_int(3), "105"},
      {Value::def_function(4), "140"},
      // Bytes 0, 0 behind a leading 1: 65536.
      {Value::property({}), "2097167"},
      // collections.namedtuple packs its module index alone: 256 + 1.
      {Value::module_function(ModuleFunctionKind::of(CollectionsFn::Namedtuple)), "8235"},
  };
  for (const auto& c : cases) EXPECT_EQ(decimal(value_identity_key(c.v)), c.key) << value_debug(c.v);
}

TEST(Identity, PackedPayloads) {
  // dataclass(frozen=True, eq=False): module 8, variant 2, then frozen and eq.
  const IdentityKey configured =
      value_identity_key(Value::module_function(ModuleFunctionKind::configured_dataclass({true, false})));
  EXPECT_EQ(configured, ((IdentityKey(0x01080201) << 8) << 5) + 11);
  // A marker's index takes two LEB128 bytes from 128 on: Union is index 109 (one byte).
  EXPECT_EQ(value_identity_key(Value::marker({StaticString::UnionType})), ((IdentityKey(256) + 109) << 5) + 14);
  // The index is the string id less 1000, so 1200 becomes 200, which LEB128 writes as the bytes C8
  // 01.
  EXPECT_EQ(value_identity_key(Value::marker(Marker{static_cast<StaticString>(1200)})),
            ((IdentityKey(0x01C801)) << 5) + 14);
  // A type carrying an exception kind adds its index after the type code.
  EXPECT_EQ(value_identity_key(Value::builtin(BuiltinKind::of_type(Type::exception(ExcType::KeyError)))),
            (IdentityKey(0x01021C09) << 5) + 10);
  // A class instance type adds the class HeapId in LEB128.
  EXPECT_EQ(value_identity_key(Value::builtin(BuiltinKind::of_type(Type::instance(300)))),
            (IdentityKey(0x01021BAC02) << 5) + 10);
  // A 64-bit id of all ones needs ten LEB128 bytes; the tag must still sit intact below them.
  const IdentityKey huge = value_identity_key(Value::builtin(BuiltinKind::of_type(Type::instance(~0ull))));
  EXPECT_EQ(huge & 31, 10u);
}

TEST(Identity, EqualValuesEqualKeysDistinctValuesDistinctKeys) {
  EXPECT_EQ(value_identity_key(Value::integer(42)), value_identity_key(Value::integer(42)));
  // The two zeros compare equal as numbers but differ in the sign bit, and the key keeps them
  // apart.
  EXPECT_NE(value_identity_key(Value::floating(0.0)), value_identity_key(Value::floating(-0.0)));
  EXPECT_NE(value_identity_key(Value::integer(1)), value_identity_key(Value::boolean(true)));
  EXPECT_NE(value_identity_key(Value::intern_string(5)), value_identity_key(Value::intern_bytes(5)));
}

}  // namespace
}  // namespace jeq::interp
