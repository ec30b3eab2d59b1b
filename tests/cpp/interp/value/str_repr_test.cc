#include <gtest/gtest.h>

#include "interp/value/text_forms.h"

namespace jeq::interp {
namespace {

std::string repr(std::string_view s) {
  std::string out;
  write_str_repr(s, out);
  return out;
}

TEST(StrRepr, Examples) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"it's", "\"it's\""},
      {"'\"", "'\\'\"'"},
      {"\"", "'\"'"},
      {"\t", "'\\t'"},
      {"a\nb\r\\", "'a\\nb\\r\\\\'"},
      {"\xc2\xa0", "'\\xa0'"},                // U+00A0 no-break space (Zs)
      {"\xe2\x80\x8b", "'\\u200b'"},          // U+200B zero width space (Cf)
      {"\xee\x80\x80", "'\\ue000'"},          // U+E000 private use
      {"\xf4\x8f\xbf\xbf", "'\\U0010ffff'"},  // U+10FFFF unassigned
      {"\xc3\xa9", "'\xc3\xa9'"},             // e acute, printable
      {"", "''"},
      {" ", "' '"},
      {std::string_view("\0", 1), "'\\x00'"},
      {"\x7f", "'\\x7f'"},
      {"\xe2\x80\xa8", "'\\u2028'"},               // line separator (Zl)
      {"\xe3\x80\x80", "'\\u3000'"},               // ideographic space (Zs)
      {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},  // an emoji is printable
      {"\xff", "'\\xff'"},                         // a stray byte, not a character
  };
  for (auto [in, out] : cases) EXPECT_EQ(repr(in), out);
}

TEST(StrRepr, AppendsToExistingText) {
  std::string out = "x=";
  write_str_repr("a", out);
  EXPECT_EQ(out, "x='a'");
}

}  // namespace
}  // namespace jeq::interp
