/*
 * Pins the exact text of byte strings and of sixteen-byte identifiers through tables of inputs and
 * expected outputs.
 */
#include <gtest/gtest.h>

#include "interp/value/text_forms.h"

namespace jeq::interp {
namespace {

TEST(BytesRepr, Examples) {
  // Single quotes delimit unless the input holds ' and no ", so a'b gets double quotes, while '"
  // keeps single ones and escapes the '.
  const std::pair<std::string_view, const char*> cases[] = {
      {"a'b", "b\"a'b\""},  {std::string_view("\0", 1), "b'\\x00'"},
      {"\x7f", "b'\\x7f'"}, {"\xff", "b'\\xff'"},
      {"", "b''"},          {"'\"", "b'\\'\"'"},
      {"\"", "b'\"'"},      {"\t\n\r\\", "b'\\t\\n\\r\\\\'"},
      {" ~", "b' ~'"},      {"\x1f\x80", "b'\\x1f\\x80'"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(bytes_repr_string(in), out);
}

TEST(BoundaryId, Text) {
  BoundaryId id;
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(boundary_id_text(id), "00010203-0405-0607-0809-0a0b0c0d0e0f");
  id.fill(0xAB);
  EXPECT_EQ(boundary_id_text(id), "abababab-abab-abab-abab-abababababab");
}

}  // namespace
}  // namespace jeq::interp
