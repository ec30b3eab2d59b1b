// Decoding as programs reach it: bytes.decode and str(obj, encoding, errors).
#include "interp/types/str/str_test_util.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;
using testing::with_msg;

// Each row pairs a program with its expected outcome: "ok " and the repr of the last expression,
// or the type and message of the error that ended it. Backslashes are doubled because the escapes
// must reach the program's own source; a single one would be turned into a byte by the C++
// compiler.
TEST(BytesDecode, SucceedsUnderEveryCodecAndHandler) {
  // In the replace row the bad runs are f1 80 80, e1 80 and c2, then a lone 80, then 80 and bf
  // apart, hence three, one and two marks. The handler 'bogus' goes unnoticed because b'abc' has
  // no bad byte. Only plain 'utf-16' consumes ff fe as a mark; 'utf-16-le' keeps it as the
  // character U+FEFF.
  expect_programs({
      {"[b'\\xe2\\x82a'.decode('utf-8', 'backslashreplace'), "
       "b'a\\xf1\\x80\\x80\\xe1\\x80\\xc2b\\x80c\\x80\\xbfd'.decode('utf-8', 'replace') == "
       "'a\\ufffd\\ufffd\\ufffdb\\ufffdc\\ufffd\\ufffdd', b'\\x00\\xd8a\\x00'.decode('utf-16-le', 'ignore'), "
       "b'\\xff\\xfe'.decode('utf-16-le'), b'\\xff\\xfe'.decode('utf-16'), b'abc'.decode('utf-8', 'bogus'), "
       "b'\\xc3\\xa9'.decode('UTF-8')]",
       "ok ['\\\\xe2\\\\x82a', True, 'a', '\\ufeff', '', 'abc', 'é']"},
      {"(b''.decode(), b'abc'.decode(), b'a\\x00'.decode(encoding='utf-16'), b'\\x80'.decode(errors='replace') == "
       "'\\ufffd', b'\\x80'.decode('ascii', errors='ignore'), b'\\x00\\x00\\x00a'.decode('utf_32_be'))",
       "ok ('', 'abc', 'a', True, '', 'a')"},
  });
}

// Argument types are checked before names are looked up, so decode('nope', 5) complains of the int
// and not of the encoding. An encoding is looked up even for empty input, as b''.decode('') shows,
// while a handler name matters only once a byte fails.
TEST(BytesDecode, ErrorsAndArgumentChecks) {
  // Positions count input bytes from 0: in ff fe 61 00 62 the mark takes 0-1 and 'a' takes 2-3, so
  // the odd byte is reported at 4. The last row lets its exception escape, which gives the "Type:
  // message" form in place of "ok".
  expect_programs({
      {with_msg("[msg(lambda: b'\\xff'.decode(), UnicodeDecodeError), msg(lambda: b'a\\xe2\\x82'.decode(), "
                "UnicodeDecodeError), msg(lambda: b'\\xed\\xa0\\x80'.decode(), UnicodeDecodeError), "
                "msg(lambda: b'\\xff\\xfea\\x00b'.decode('utf-16'), UnicodeDecodeError), "
                "msg(lambda: b'\\x00\\xd8a\\x00'.decode('utf-16-le'), UnicodeDecodeError), "
                "msg(lambda: b'\\x00\\x00\\x11\\x00'.decode('utf-32-le'), UnicodeDecodeError), "
                "msg(lambda: b'\\x80abc'.decode('ascii', 'surrogatepass'), UnicodeDecodeError), "
                "msg(lambda: b'\\xed\\xa0\\x80'.decode('utf-8', 'surrogatepass'), NotImplementedError), "
                "msg(lambda: b'\\xff'.decode('utf-8', 'xmlcharrefreplace'), TypeError), "
                "msg(lambda: b'\\xff'.decode('utf-8', 'bogus'), LookupError), "
                "msg(lambda: b'x'.decode('latin-1'), LookupError), msg(lambda: b'x'.decode(None), TypeError), "
                "msg(lambda: b'x'.decode('nope', 5), TypeError)]"),
       "ok [\"'utf-8' codec can't decode byte 0xff in position 0: invalid start byte\", "
       "\"'utf-8' codec can't decode bytes in position 1-2: unexpected end of data\", "
       "\"'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte\", "
       "\"'utf-16-le' codec can't decode byte 0x62 in position 4: truncated data\", "
       "\"'utf-16-le' codec can't decode bytes in position 0-1: illegal UTF-16 surrogate\", "
       "\"'utf-32-le' codec can't decode bytes in position 0-3: code point not in range(0x110000)\", "
       "\"'ascii' codec can't decode byte 0x80 in position 0: ordinal not in range(128)\", "
       "\"the 'surrogatepass' error handler is not supported by Tesk for decoding: Tesk strings cannot contain the "
       "lone surrogate characters it produces\", \"don't know how to handle UnicodeDecodeError in error callback\", "
       "\"unknown error handler name 'bogus'\", 'unknown encoding: latin-1', "
       "\"decode() argument 'encoding' must be str, not None\", \"decode() argument 'errors' must be str, not int\"]"},
      {with_msg(
           "[msg(lambda: b'x'.decode('utf-8', 'strict', 1), TypeError), "
           "msg(lambda: b'x'.decode(codec='utf-8'), TypeError), "
           "msg(lambda: b'x'.decode('utf-8', encoding='ascii'), TypeError), msg(lambda: b''.decode(''), LookupError)]"),
       "ok ['decode() takes at most 2 arguments (3 given)', \"decode() got an unexpected keyword argument 'codec'\", "
       "\"argument for decode() given by name ('encoding') and position (1)\", 'unknown encoding: ']"},
      {"b'a\\xff'.decode()",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 1: invalid start byte"},
  });
}

// Either keyword alone switches str() from repr to decoding: str(b'\xff') gives the text of the
// literal, while str(b'a', errors='bogus') decodes. With no object, str(encoding='ascii') is the
// empty string.
TEST(StrConstructor, DecodesBytesWithTheCodecAndHandler) {
  // The wording for a None encoding differs from the one bytes.decode uses: "not NoneType" here,
  // "not None" there.
  expect_programs({
      {"str(b'\\xc3\\xa9', 'utf-8')", "ok 'é'"},
      {"(str(b'abc', 'ascii'), str(b'\\xff\\xfea\\x00', 'utf-16'), str(b'a', errors='bogus'), "
       "str(b'\\xe2\\x82a', errors='backslashreplace'), str(b'\\xff', 'utf-8', 'replace') == '\\ufffd', "
       "str(b'', 'utf-32'), str(b'\\x00\\x00\\x00a', encoding='UTF-32BE'), str(b'\\xff'), str(encoding='ascii'))",
       "ok ('abc', 'a', 'a', '\\\\xe2\\\\x82a', True, '', 'a', \"b'\\\\xff'\", '')"},
      {with_msg(
           "[msg(lambda: str(b'\\xff', 'utf-8'), UnicodeDecodeError), "
           "msg(lambda: str(b'\\xff', errors='surrogateescape'), NotImplementedError), "
           "msg(lambda: str(b'x', 'latin-1'), LookupError), msg(lambda: str(b'\\xff', 'utf-8', 'bogus'), LookupError), "
           "msg(lambda: str(b'x', None), TypeError), msg(lambda: str('x', 'utf-8'), TypeError), "
           "msg(lambda: str(1, 'utf-8'), TypeError)]"),
       "ok [\"'utf-8' codec can't decode byte 0xff in position 0: invalid start byte\", "
       "\"the 'surrogateescape' error handler is not supported by Tesk for decoding: Tesk strings cannot contain the "
       "lone surrogate characters it produces\", 'unknown encoding: latin-1', \"unknown error handler name 'bogus'\", "
       "\"str() argument 'encoding' must be str, not NoneType\", 'decoding str is not supported', "
       "'decoding to str: need a bytes-like object, int found']"},
      // A decoding error is a UnicodeDecodeError, which is a ValueError.
      {"try:\n    str(b'a\\xe2\\x82', 'utf-8')\nexcept ValueError as e:\n    r = (isinstance(e, UnicodeDecodeError), "
       "e.args[0])\nr",
       "ok (True, \"'utf-8' codec can't decode bytes in position 1-2: unexpected end of data\")"},
  });
}

TEST(StrConstructor, DecodingIsCheckedAgainstTheMemoryLimit) {
  // The bytes fit, but not twice over: the text is refused before it is built.
  testing::RunHarness h;
  // The limit must be set before run. The 100000 bytes of b fit under 150000, but with 100000 more
  // for the text the total would be 200000.
  h.memory_limit(150000);
  // The program tries to catch the MemoryError itself; had that worked, the run would end normally
  // with s set to 'caught'.
  const auto out = h.run("b = b'a' * 100000\ntry:\n    s = str(b, 'utf-8')\nexcept MemoryError:\n    s = 'caught'\n");
  // Seeing the error here shows that the program's except clause did not stop it.
  EXPECT_EQ(out.type, "MemoryError");
  // rfind with position 0 is a prefix test. An absent message becomes "" and fails the check; the
  // byte counts after the prefix are left open.
  EXPECT_EQ(out.message.value_or("").rfind("memory limit exceeded: ", 0), 0u) << out.summary();
  // Escapes widen the text: 20000 bad bytes become 80000 characters, four for each, and still fit
  // under the same limit.
  expect_programs({{"len(str(b'\\xff' * 20000, 'utf-8', 'backslashreplace'))", "ok 80000"}}, 150000);
}

}  // namespace
}  // namespace jeq::interp
