// str.encode, bytes(str, encoding, errors) and the codec names.
#include "interp/types/str/str_test_util.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;
using testing::with_msg;

// The encoding name is resolved on each call, so 'a'.encode('latin-1') fails even though 'a' fits
// in ASCII. The handler name matters only once a character cannot be encoded: 'abc' with 'bogus'
// gives b'abc', while 'é' with 'bogus' raises LookupError. The type of errors is still checked up
// front, as encode('utf8', 5) shows. Codec names are accepted in several spellings ('utf 16 le',
// 'UTF-32LE', 'utf_16_be'), but handler names are case-sensitive, so 'Strict' is unknown.
TEST(StrEncode, CodecsHandlersAndMessages) {
  // Plain utf-16 and utf-32 write a byte order mark even for empty text, and the -le and -be forms
  // write none. U+1F600 becomes the surrogate pair D83D DE00, so its little-endian bytes are 3D D8
  // 00 DE, printed as =\xd8\x00\xde. Error positions count characters and include both ends: in
  // 'a€€€b' the whole unencodable run is reported as 1-3. U+0080 has no character name, so
  // namereplace falls back to \x80.
  expect_programs({
      {with_msg(
           "('é'.encode('utf-8'), 'é'.encode('utf-16'), ''.encode('utf-32'), '\\U0001F600'.encode('utf-16-le'), "
           "'a'.encode('utf 16 le'), 'aé'.encode('ascii', 'replace'), 'aé'.encode('ascii', 'xmlcharrefreplace'), "
           "'aé'.encode('ascii', 'backslashreplace'), 'aé'.encode('ascii', 'namereplace'), "
           "'\\x80'.encode('ascii', 'namereplace'), 'abc'.encode('ascii', 'bogus'), "
           "msg(lambda: 'é'.encode('ascii'), UnicodeEncodeError), "
           "msg(lambda: 'aéèb'.encode('ascii'), UnicodeEncodeError), "
           "msg(lambda: 'é'.encode('ascii', 'bogus'), LookupError), msg(lambda: 'a'.encode('latin-1'), LookupError), "
           "msg(lambda: 'a'.encode(None), TypeError))"),
       "ok (b'\\xc3\\xa9', b'\\xff\\xfe\\xe9\\x00', b'\\xff\\xfe\\x00\\x00', b'=\\xd8\\x00\\xde', b'a\\x00', b'a?', "
       "b'a&#233;', b'a\\\\xe9', b'a\\\\N{LATIN SMALL LETTER E WITH ACUTE}', b'\\\\x80', b'abc', "
       "\"'ascii' codec can't encode character '\\\\xe9' in position 0: ordinal not in range(128)\", "
       "\"'ascii' codec can't encode characters in position 1-2: ordinal not in range(128)\", "
       "\"unknown error handler name 'bogus'\", 'unknown encoding: latin-1', "
       "\"encode() argument 'encoding' must be str, not None\")"},
      {"('abc'.encode(), ''.encode('utf-16'), ''.encode('utf-16-be'), ''.encode('utf-8'), 'a'.encode('utf-16'), "
       "'a'.encode('utf-16-be'), 'a'.encode('utf-32-be'), '\\U0001F600'.encode('UTF-32LE'), "
       "'\\U0001F600'.encode('utf_16_be'), 'aé'.encode('ascii', 'ignore'), '€'.encode('ascii', 'backslashreplace'), "
       "'\\U0001F600'.encode('ascii', errors='backslashreplace'), 'x€'.encode(encoding='US-ASCII', "
       "errors='xmlcharrefreplace'))",
       "ok (b'abc', b'\\xff\\xfe', b'', b'', b'\\xff\\xfea\\x00', b'\\x00a', b'\\x00\\x00\\x00a', "
       "b'\\x00\\xf6\\x01\\x00', b'\\xd8=\\xde\\x00', b'a', b'\\\\u20ac', b'\\\\U0001f600', b'x&#8364;')"},
      {with_msg(
           "[msg(lambda: 'é'.encode('ascii', 'surrogateescape'), UnicodeEncodeError), "
           "msg(lambda: 'xé'.encode('ascii', 'surrogatepass'), UnicodeEncodeError), "
           "msg(lambda: 'é'.encode('ascii', 'Strict'), LookupError), msg(lambda: 'a'.encode('utf8', 5), TypeError), "
           "msg(lambda: 'a'.encode('cp-65001'), LookupError), msg(lambda: 'a'.encode(''), LookupError)]"),
       "ok [\"'ascii' codec can't encode character '\\\\xe9' in position 0: ordinal not in range(128)\", "
       "\"'ascii' codec can't encode character '\\\\xe9' in position 1: ordinal not in range(128)\", "
       "\"unknown error handler name 'Strict'\", \"encode() argument 'errors' must be str, not int\", "
       "'unknown encoding: cp-65001', 'unknown encoding: ']"},
      {"'a€€€b'.encode('ascii')",
       "UnicodeEncodeError: 'ascii' codec can't encode characters in position 1-3: ordinal not in range(128)"},
      {"(bytes('aé', 'utf-8'), bytes('aé', 'ascii', 'replace'), bytes('a', encoding='utf-16-be'))",
       "ok (b'a\\xc3\\xa9', b'a?', b'\\x00a')"},
      {"bytes('é', 'ascii')",
       "UnicodeEncodeError: 'ascii' codec can't encode character '\\xe9' in position 0: ordinal not in range(128)"},
      {"bytes('a', 'latin-1')", "LookupError: unknown encoding: latin-1"},
  });
}

TEST(StrEncode, AsciiWithReplacementsIsCheckedAgainstTheMemoryLimit) {
  // The é takes two UTF-8 bytes, so the text has 1999 characters but 2000 bytes. That makes it
  // visible which length a check uses: the ASCII refusal reports 2000, although the replaced
  // output would be only 1999 bytes long.
  const std::string text = std::string(1998, 'a') + "é";
  // ASCII with an unencodable character compares the text's length with
  // the limit before any output; UTF-8 makes no check of its own, and only
  // the new bytes object is charged to the run.
  expect_programs({{"len('" + text + "'.encode('ascii', 'replace'))",
                    "MemoryError: memory limit exceeded: 2000 bytes > 1000 bytes"},
                   {"len('" + text + "'.encode('utf-8'))",
                    "MemoryError: memory limit exceeded: 2176 bytes > 1000 bytes"}},
                  1000);
  // With 3000 bytes allowed, both the 2000-byte check and the 2176-byte charge fit. The lengths
  // then differ by one because 'replace' turns the two-byte é into a single '?'.
  expect_programs({{"len('" + text + "'.encode('utf-8'))", "ok 2000"},
                   {"len('" + text + "'.encode('ascii', 'replace'))", "ok 1999"}},
                  3000);
}

}  // namespace
}  // namespace jeq::interp
