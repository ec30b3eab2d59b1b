/*
 * Checks the table of static strings in both directions: an id gives its text, the text gives the
 * same id back, and the id also gives the name of its enumerator. The static ids run from 1000,
 * the empty string, to 1497, while ASCII characters have the ids 0 to 127, and an id in neither
 * range is fatal. Some tests pin chosen entries by hand; others walk the range from
 * kFirstStaticString to kLastStaticString. The walks alone would still pass if two entries swapped
 * places together with their enumerators, so the pinned rows are what holds the numbering in
 * place.
 */
#include "interp/value/static_string.h"

#include <gtest/gtest.h>

#include "support/expect_fatal.h"

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace jeq::interp {
namespace {

// The lookup returns an optional that is empty on a miss. The misses differ from a real name by
// letter case, a trailing space, a lost last letter or an extra one, so neither a prefix nor a
// case-blind comparison would pass.
TEST(StaticString, FromTextExactMatchOnly) {
  EXPECT_EQ(static_string_from_text(""), StaticString::EmptyString);
  EXPECT_EQ(id_of(*static_string_from_text("")), 1000u);
  EXPECT_EQ(id_of(*static_string_from_text("append")), 1002u);
  EXPECT_FALSE(static_string_from_text("Append"));
  EXPECT_FALSE(static_string_from_text("append "));
  EXPECT_FALSE(static_string_from_text("appen"));
  // The length of 7 keeps the NUL in the key. Without it the view would stop at the NUL and find
  // the real name "append".
  EXPECT_FALSE(static_string_from_text(std::string_view("append\0", 7)));
  EXPECT_FALSE(static_string_from_text("__dataclass_fields__x"));
  // A key longer than the longest name must simply miss, which matters if the lookup ever selects
  // candidates by length.
  EXPECT_FALSE(static_string_from_text("this text is far longer than any static name"));
  EXPECT_EQ(id_of(*static_string_from_text("__dataclass_fields__")), 1388u);
  EXPECT_EQ(id_of(*static_string_from_text("return_exceptions")), 1343u);
}

// Ties ids to literal texts. These ids are written out as numbers on purpose: inserting a name in
// the middle of the table shifts the later ones and fails here, where a round trip would not
// notice.
TEST(StaticString, KnownTexts) {
  EXPECT_EQ(static_string_text(1092), "3.14.0 (Tesk)");
  EXPECT_EQ(static_string_text(1093), "tesk");
  EXPECT_EQ(static_string_text(1000), "");
  EXPECT_EQ(static_string_text(1001), "<module>");
  EXPECT_EQ(static_string_text(1373), "..");
  EXPECT_EQ(static_string_text(1374), "/dev/null");
  // The last name of every row of the table.
  const std::pair<StringId, const char*> rows[] = {{1007, "get"},
                                                   {1015, "clear"},
                                                   {1023, "difference"},
                                                   {1031, "capitalize"},
                                                   {1039, "isspace"},
                                                   {1047, "rindex"},
                                                   {1055, "removesuffix"},
                                                   {1063, "ljust"},
                                                   {1071, "source"},
                                                   {1079, "sys"},
                                                   {1087, "minor"},
                                                   {1095, "st_mode"},
                                                   {1103, "st_mtime"},
                                                   {1111, "Dict"},
                                                   {1119, "Iterable"},
                                                   {1127, "Protocol"},
                                                   {1135, "os"},
                                                   {1143, "pathlib"},
                                                   {1151, "is_absolute"},
                                                   {1159, "is_file"},
                                                   {1167, "absolute"},
                                                   {1175, "rename"},
                                                   {1183, "seekable"},
                                                   {1191, "file"},
                                                   {1199, "new"},
                                                   {1207, "sqrt"},
                                                   {1215, "log1p"},
                                                   {1223, "isclose"},
                                                   {1231, "atan"},
                                                   {1239, "degrees"},
                                                   {1247, "remainder"},
                                                   {1255, "pi"},
                                                   {1263, "JSONDecodeError"},
                                                   {1271, "date"},
                                                   {1279, "year"},
                                                   {1287, "days"},
                                                   {1295, "tz"},
                                                   {1303, "strptime"},
                                                   {1311, "sub"},
                                                   {1319, "string"},
                                                   {1327, "NOFLAG"},
                                                   {1335, "gc"},
                                                   {1343, "return_exceptions"},
                                                   {1351, "normalize"},
                                                   {1359, "None"},
                                                   {1367, "extsep"},
                                                   {1375, "path"},
                                                   {1383, "repeat"},
                                                   {1391, "appendleft"},
                                                   {1399, "Counter"},
                                                   {1407, "_field_defaults"},
                                                   {1415, "__module__"},
                                                   {1423, "chain"},
                                                   {1431, "unsafe_hash"},
                                                   {1439, "takewhile"},
                                                   {1447, "b64encode"},
                                                   {1455, "b32hexencode"},
                                                   {1463, "map01"},
                                                   {1471, "z85decode"},
                                                   {1479, "pad"},
                                                   {1487, "tzname"},
                                                   {1495, "wrapcol"},
                                                   {1497, "ignorechars"}};
  // The rows hold eight names each, so the ids checked go up in steps of eight from 1007 to 1495.
  // The last row is short, with only 1496 and 1497. A name added or lost in one row shows up at
  // the end of that row and of those after it, so the first id printed points to the row to look
  // at.
  for (auto [id, text] : rows) EXPECT_EQ(static_string_text(id), text) << id;
}

// Takes the text of each id and looks it up again, expecting the id it started from. This can only
// work if no two ids share a text, because the lookup has one answer per text.
TEST(StaticString, AllTextsRoundTripAndAreDistinct) {
  std::set<std::string_view> seen;
  for (StringId id = kFirstStaticString; id <= kLastStaticString; ++id) {
    const std::string_view text = static_string_text(id);
    // The second member of the insert result is false when the text was already there, so a
    // duplicate is reported with its text.
    EXPECT_TRUE(seen.insert(text).second) << "duplicate text " << text;
    auto back = static_string_from_text(text);
    // Stops the test before an empty optional is dereferenced on the next line.
    ASSERT_TRUE(back) << id;
    EXPECT_EQ(id_of(*back), id);
  }
  // With no duplicates the set holds one text per id, so this ties kStaticStringCount to the span
  // between the first and last id.
  EXPECT_EQ(seen.size(), kStaticStringCount);
}

// Derives wrong keys from each real name and expects the lookup to reject them. The full set of
// texts is collected first, because a changed name can turn out to be another real name and must
// then be left out.
TEST(StaticString, NearMissesFindNothing) {
  std::set<std::string_view> texts;
  for (StringId id = kFirstStaticString; id <= kLastStaticString; ++id) texts.insert(static_string_text(id));
  for (StringId id = kFirstStaticString; id <= kLastStaticString; ++id) {
    std::string t(static_string_text(id));
    // Changes one position at a time, so a lookup that skipped comparing some character would be
    // caught at that position. The empty string has no position to change and is only tried with
    // the added underscore.
    for (size_t i = 0; i < t.size(); ++i) {
      std::string miss = t;
      // Flipping bit 0x20 swaps the case of an ASCII letter, 'a' (0x61) to 'A' (0x41), and turns
      // other characters into different ones, such as '_' (0x5F) into 0x7F. The length stays the
      // same, so only a comparison of the characters can tell the two apart.
      miss[i] = static_cast<char>(miss[i] ^ 0x20);
      if (texts.count(miss) == 0) {
        EXPECT_FALSE(static_string_from_text(miss)) << miss;
      }
    }
    // Keeps the real name whole as a prefix, so a lookup that compared only the stored length
    // would wrongly accept it. For the empty string the key is just "_".
    std::string longer = t + "_";
    if (texts.count(longer) == 0) {
      EXPECT_FALSE(static_string_from_text(longer)) << longer;
    }
  }
}

// Variant names follow the text (words capitalised, other characters
// dropped) except for these entries.
const std::map<StringId, std::string_view> kIrregular = {{1000, "EmptyString"},
                                                         {1092, "TeskVersionString"},
                                                         {1094, "OsStatResult"},
                                                         {1106, "TypeChecking"},
                                                         {1109, "UnionType"},
                                                         {1110, "ListType"},
                                                         {1111, "DictType"},
                                                         {1112, "TupleType"},
                                                         {1113, "SetType"},
                                                         {1120, "IteratorType"},
                                                         {1123, "FinalType"},
                                                         {1129, "SelfType"},
                                                         {1140, "DunderName"},
                                                         {1144, "PathClass"},
                                                         {1162, "StatMethod"},
                                                         {1256, "MathE"},
                                                         {1258, "MathInf"},
                                                         {1259, "MathNan"},
                                                         {1263, "JsonDecodeError"},
                                                         {1316, "PatternClass"},
                                                         {1317, "MatchClass"},
                                                         {1318, "PatternAttr"},
                                                         {1319, "StringAttr"},
                                                         {1321, "Ignorecase"},
                                                         {1323, "MultilineFlag"},
                                                         {1325, "DotallFlag"},
                                                         {1327, "NoFlag"},
                                                         {1328, "AsciiFlag"},
                                                         {1357, "DunderMain"},
                                                         {1358, "DunderDoc"},
                                                         {1359, "NoneRepr"},
                                                         {1360, "TrueRepr"},
                                                         {1361, "FalseRepr"},
                                                         {1362, "EllipsisRepr"},
                                                         {1365, "OsFspath"},
                                                         {1373, "ParentDirString"},
                                                         {1374, "DevNullString"},
                                                         {1396, "IterableArg"},
                                                         {1406, "UnderFields"},
                                                         {1407, "UnderFieldDefaults"},
                                                         {1408, "UnderMake"},
                                                         {1409, "UnderReplace"},
                                                         {1410, "UnderAsdict"},
                                                         {1412, "ModuleKwarg"},
                                                         {1414, "DunderMissing"},
                                                         {1415, "DunderModule"},
                                                         {1416, "DunderGetnewargs"},
                                                         {1417, "DunderQualname"},
                                                         {1425, "NotImplementedRepr"},
                                                         {1447, "B64Encode"},
                                                         {1448, "B64Decode"},
                                                         {1449, "StandardB64Encode"},
                                                         {1450, "StandardB64Decode"},
                                                         {1451, "UrlsafeB64Encode"},
                                                         {1452, "UrlsafeB64Decode"},
                                                         {1453, "B32Encode"},
                                                         {1454, "B32Decode"},
                                                         {1455, "B32HexEncode"},
                                                         {1456, "B32HexDecode"},
                                                         {1457, "B16Encode"},
                                                         {1458, "B16Decode"},
                                                         {1465, "ErrorClass"},
                                                         {1466, "MaxBinSize"},
                                                         {1467, "MaxLineSize"},
                                                         {1468, "B85Encode"},
                                                         {1469, "B85Decode"},
                                                         {1470, "Z85Encode"},
                                                         {1471, "Z85Decode"},
                                                         {1492, "A85Encode"},
                                                         {1493, "A85Decode"}};

// Builds the enumerator name that a text gets by default. A character that is not a letter or
// digit is dropped and makes the next one start a word, so "is_absolute" gives "IsAbsolute" and
// "<module>" gives "Module". A text for which this gives no usable or no unique name needs an
// entry in kIrregular: ".." gives nothing at all, "3.14.0 (Tesk)" gives "3140Tesk", which starts
// with a digit, and "__module__" gives "Module" again.
std::string regular_variant_name(std::string_view text) {
  std::string out;
  bool word_start = true;
  for (char c : text) {
    // The cast is needed because isalnum and toupper are undefined for negative values other than
    // EOF, which a plain char may hold.
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      word_start = true;
      continue;
    }
    // Only the first character of a word is raised; the rest keep their case. A digit counts as
    // part of the word, so "b64encode" gives "B64encode", and the spelling "B64Encode" has to come
    // from kIrregular.
    out += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    word_start = false;
  }
  return out;
}

// Compares the name of each id with the kIrregular entry if there is one and with the derived name
// otherwise. A new static string therefore needs an entry there only when its enumerator departs
// from the rule.
TEST(StaticString, EveryVariantName) {
  // A map silently drops a repeated key from its initializer, so the size shows that each entry
  // was kept. Change the number together with the list.
  ASSERT_EQ(kIrregular.size(), 70u);
  std::set<std::string_view> seen;
  for (StringId id = kFirstStaticString; id <= kLastStaticString; ++id) {
    auto it = kIrregular.find(id);
    const std::string expected =
        it != kIrregular.end() ? std::string(it->second) : regular_variant_name(static_string_text(id));
    EXPECT_EQ(static_string_variant_name(id), expected) << id;
    // Enumerators of one enum must have different names, so a repeated name means a wrong entry in
    // the name table.
    EXPECT_TRUE(seen.insert(static_string_variant_name(id)).second) << id;
  }
}

// Spells out some names as literals, so that a mistake shared by regular_variant_name and the
// tested table would still show. Both derived names, such as 1151, and irregular ones, such as
// 1256, are included.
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
  // These two compare the enumerators themselves with their numbers, while the lines above compare
  // only the text of the names.
  EXPECT_EQ(StaticString::Stdout, static_cast<StaticString>(1084));
  EXPECT_EQ(StaticString::UnionType, static_cast<StaticString>(1109));
}

// For these ids the id is the character code: 120 is 'x'. The checks include both ends of the
// range, 0 and 127.
TEST(StaticString, OneCharacterTexts) {
  EXPECT_EQ(one_char_text(120), "x");
  // The expected text is one NUL character long. A plain "\0" literal would convert to an empty
  // view and compare unequal.
  EXPECT_EQ(one_char_text(0), std::string_view("\0", 1));
  EXPECT_EQ(one_char_text(127), "\x7f");
}

// An id without a text is a programming error and ends in a fatal failure, not in an empty result.
// The ids tried are the first after the ASCII range, one inside the gap below 1000, one far above
// the table and the one directly after its last entry.
TEST(StaticStringFatalTest, InvalidIdsAreFatal) {
  EXPECT_FATAL_MATCHES(static_string_text(128), "Invalid static string ID");
  EXPECT_FATAL_MATCHES(static_string_text(500), "Invalid static string ID");
  EXPECT_FATAL_MATCHES(static_string_text(9999), "Invalid static string ID");
  // 1497 is the last valid id, so this is the case that an off-by-one in the upper bound would let
  // through. It has to move when a string is added at the end.
  EXPECT_FATAL_MATCHES(static_string_text(1498), "Invalid static string ID");
  // The one-character table reports its upper bound with the same message.
  EXPECT_FATAL_MATCHES(one_char_text(128), "Invalid static string ID");
}

}  // namespace
}  // namespace jeq::interp
