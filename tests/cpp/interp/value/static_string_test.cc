#include "interp/value/static_string.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace jeq::interp {
namespace {

TEST(StaticString, FromTextExactMatchOnly) {
  EXPECT_EQ(static_string_from_text(""), StaticString::EmptyString);
  EXPECT_EQ(id_of(*static_string_from_text("")), 1000u);
  EXPECT_EQ(id_of(*static_string_from_text("append")), 1002u);
  EXPECT_FALSE(static_string_from_text("Append"));
  EXPECT_FALSE(static_string_from_text("append "));
  EXPECT_FALSE(static_string_from_text("appen"));
  EXPECT_FALSE(static_string_from_text(std::string_view("append\0", 7)));
  EXPECT_FALSE(static_string_from_text("__dataclass_fields__x"));
  EXPECT_FALSE(static_string_from_text("this text is far longer than any static name"));
  EXPECT_EQ(id_of(*static_string_from_text("__dataclass_fields__")), 1388u);
  EXPECT_EQ(id_of(*static_string_from_text("return_exceptions")), 1343u);
}

TEST(StaticString, KnownTexts) {
  EXPECT_EQ(static_string_text(1092), "3.14.0 (Tesk)");
  EXPECT_EQ(static_string_text(1093), "tesk");
  EXPECT_EQ(static_string_text(1000), "");
  EXPECT_EQ(static_string_text(1001), "<module>");
  EXPECT_EQ(static_string_text(1373), "..");
  EXPECT_EQ(static_string_text(1374), "/dev/null");
  // The last name of every row of the table.
  const std::pair<StringId, const char*> rows[] = {
      {1007, "get"}, {1015, "clear"}, {1023, "difference"}, {1031, "capitalize"}, {1039, "isspace"},
      {1047, "rindex"}, {1055, "removesuffix"}, {1063, "ljust"}, {1071, "source"}, {1079, "sys"},
      {1087, "minor"}, {1095, "st_mode"}, {1103, "st_mtime"}, {1111, "Dict"}, {1119, "Iterable"},
      {1127, "Protocol"}, {1135, "os"}, {1143, "pathlib"}, {1151, "is_absolute"}, {1159, "is_file"},
      {1167, "absolute"}, {1175, "rename"}, {1183, "seekable"}, {1191, "file"}, {1199, "new"},
      {1207, "sqrt"}, {1215, "log1p"}, {1223, "isclose"}, {1231, "atan"}, {1239, "degrees"},
      {1247, "remainder"}, {1255, "pi"}, {1263, "JSONDecodeError"}, {1271, "date"}, {1279, "year"},
      {1287, "days"}, {1295, "tz"}, {1303, "strptime"}, {1311, "sub"}, {1319, "string"},
      {1327, "NOFLAG"}, {1335, "gc"}, {1343, "return_exceptions"}, {1351, "normalize"},
      {1359, "None"}, {1367, "extsep"}, {1375, "path"}, {1383, "repeat"}, {1391, "appendleft"},
      {1399, "Counter"}, {1407, "_field_defaults"}, {1415, "__module__"}, {1423, "chain"},
      {1431, "unsafe_hash"}, {1439, "takewhile"}, {1447, "b64encode"}, {1455, "b32hexencode"},
      {1463, "map01"}, {1471, "z85decode"}, {1479, "pad"}, {1487, "tzname"}, {1495, "wrapcol"},
      {1497, "ignorechars"}};
  for (auto [id, text] : rows) EXPECT_EQ(static_string_text(id), text) << id;
}

TEST(StaticString, AllTextsRoundTripAndAreDistinct) {
  std::set<std::string_view> seen;
  for (StringId id = kFirstStaticString; id <= kLastStaticString; ++id) {
    const std::string_view text = static_string_text(id);
    EXPECT_TRUE(seen.insert(text).second) << "duplicate text " << text;
    auto back = static_string_from_text(text);
    ASSERT_TRUE(back) << id;
    EXPECT_EQ(id_of(*back), id);
  }
  EXPECT_EQ(seen.size(), kStaticStringCount);
}

TEST(StaticString, NearMissesFindNothing) {
  std::set<std::string_view> texts;
  for (StringId id = kFirstStaticString; id <= kLastStaticString; ++id) texts.insert(static_string_text(id));
  for (StringId id = kFirstStaticString; id <= kLastStaticString; ++id) {
    std::string t(static_string_text(id));
    for (size_t i = 0; i < t.size(); ++i) {
      std::string miss = t;
      miss[i] = static_cast<char>(miss[i] ^ 0x20);
      if (texts.count(miss) == 0) {
        EXPECT_FALSE(static_string_from_text(miss)) << miss;
      }
    }
    std::string longer = t + "_";
    if (texts.count(longer) == 0) {
      EXPECT_FALSE(static_string_from_text(longer)) << longer;
    }
  }
}

TEST(StaticString, VariantNames) {
  EXPECT_EQ(static_string_variant_name(1024), "SymmetricDifference");
  EXPECT_EQ(static_string_variant_name(1151), "IsAbsolute");
  EXPECT_EQ(static_string_variant_name(1000), "EmptyString");
  EXPECT_EQ(static_string_variant_name(1256), "MathE");
  EXPECT_EQ(static_string_variant_name(1001), "Module");
  EXPECT_EQ(static_string_variant_name(1412), "ModuleKwarg");
  EXPECT_EQ(static_string_variant_name(1092), "TeskVersionString");
  EXPECT_EQ(static_string_variant_name(1388), "DataclassFields");
  EXPECT_EQ(static_string_variant_name(1474), "B2aHex");
  EXPECT_EQ(static_string_variant_name(1497), "Ignorechars");
  EXPECT_EQ(StaticString::Stdout, static_cast<StaticString>(1084));
  EXPECT_EQ(StaticString::UnionType, static_cast<StaticString>(1109));
}

TEST(StaticString, OneCharacterTexts) {
  EXPECT_EQ(one_char_text(120), "x");
  EXPECT_EQ(one_char_text(0), std::string_view("\0", 1));
  EXPECT_EQ(one_char_text(127), "\x7f");
}

TEST(StaticStringDeathTest, InvalidIdsAreFatal) {
  EXPECT_DEATH(static_string_text(128), "Invalid static string ID");
  EXPECT_DEATH(static_string_text(500), "Invalid static string ID");
  EXPECT_DEATH(static_string_text(9999), "Invalid static string ID");
  EXPECT_DEATH(static_string_text(1498), "Invalid static string ID");
  EXPECT_DEATH(one_char_text(128), "Invalid static string ID");
}

}  // namespace
}  // namespace jeq::interp
