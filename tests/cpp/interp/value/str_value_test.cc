/*
 * Checks how string values held directly in a Value are read and made. Interns maps string ids to
 * texts, and immediate_expect_str returns the text or a TypeError naming the type it found.
 */
#include "interp/value/str_value.h"

#include <gtest/gtest.h>

namespace jeq::interp {
namespace {

TEST(StrValue, ExpectStrOfInternedTexts) {
  Interns in;
  const StringId hello = in.intern_str("hello");
  // An interned id, an ASCII code (97 is 'a') and a static string all read back through the same
  // call.
  EXPECT_EQ(*immediate_expect_str(Value::intern_string(hello), in), "hello");
  EXPECT_EQ(*immediate_expect_str(Value::intern_string(97), in), "a");
  EXPECT_EQ(*immediate_expect_str(Value::intern_string(StaticString::Append), in), "append");
}

TEST(StrValue, ExpectStrOfOtherValuesIsATypeError) {
  Interns in;
  const std::pair<Value, const char*> cases[] = {
      {Value::integer(1), "expected string, not int"},
      {Value::none(), "expected string, not NoneType"},
      {Value::intern_bytes(0), "expected string, not bytes"},
      {Value::builtin(BuiltinKind::of_function(BuiltinFunctionKind::Len)),
       "expected string, not builtin_function_or_method"},
      {Value::marker({StaticString::Stdout}), "expected string, not _io.TextIOWrapper"},
  };
  for (const auto& [v, message] : cases) {
    auto r = immediate_expect_str(v, in);
    // Must stop here, since the error is read next.
    ASSERT_FALSE(r.ok());
    ASSERT_EQ(r.error().kind(), RunErrorKind::Exc);
    EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::TypeError);
    EXPECT_EQ(r.error().raise().exc.arg, message);
  }
}

// The id equals the character code, so nothing has to be stored. From 128 on the result is empty
// and the caller needs another way.
TEST(StrValue, AsciiCharactersNeverAllocate) {
  EXPECT_EQ(str_value_from_ascii('a')->as_string_id(), 97u);
  EXPECT_EQ(str_value_from_ascii(0)->as_string_id(), 0u);
  EXPECT_EQ(str_value_from_ascii(127)->as_string_id(), 127u);
  EXPECT_FALSE(str_value_from_ascii(0xE9));
  EXPECT_FALSE(str_value_from_ascii(128));
}

}  // namespace
}  // namespace jeq::interp
