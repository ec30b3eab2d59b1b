// Decoding as programs reach it: str(obj, encoding, errors).
#include "interp/types/str/str_test_util.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;
using testing::with_msg;

TEST(StrConstructor, DecodesBytesWithTheCodecAndHandler) {
  expect_programs({
      {"str(b'\\xc3\\xa9', 'utf-8')", "ok 'é'"},
      {"(str(b'abc', 'ascii'), str(b'\\xff\\xfea\\x00', 'utf-16'), str(b'a', errors='bogus'), "
       "str(b'\\xe2\\x82a', errors='backslashreplace'), str(b'\\xff', 'utf-8', 'replace') == '\\ufffd', "
       "str(b'', 'utf-32'), str(b'\\x00\\x00\\x00a', encoding='UTF-32BE'), str(b'\\xff'), str(encoding='ascii'))",
       "ok ('abc', 'a', 'a', '\\\\xe2\\\\x82a', True, '', 'a', \"b'\\\\xff'\", '')"},
      {with_msg("[msg(lambda: str(b'\\xff', 'utf-8'), UnicodeDecodeError), "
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
      {"try:\n    str(b'a\\xe2\\x82', 'utf-8')\nexcept ValueError as e:\n    r = (isinstance(e, UnicodeDecodeError), e.args[0])\nr",
       "ok (True, \"'utf-8' codec can't decode bytes in position 1-2: unexpected end of data\")"},
  });
}

TEST(StrConstructor, DecodingIsCheckedAgainstTheMemoryLimit) {
  // The bytes fit, but not twice over: the text is refused before it is built.
  testing::RunHarness h;
  h.memory_limit(150000);
  const auto out = h.run("b = b'a' * 100000\ntry:\n    s = str(b, 'utf-8')\nexcept MemoryError:\n    s = 'caught'\n");
  EXPECT_EQ(out.type, "MemoryError");
  EXPECT_EQ(out.message.value_or("").rfind("memory limit exceeded: ", 0), 0u) << out.summary();
  expect_programs({{"len(str(b'\\xff' * 20000, 'utf-8', 'backslashreplace'))", "ok 80000"}}, 150000);
}

}  // namespace
}  // namespace jeq::interp
