// Search, counting, affix tests, splitting, stripping and replacement of
// bytes, and `in` on bytes.
#include "interp/types/str/str_test_util.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;
using testing::with_msg;

// Runs short Python programs through the interpreter and compares how each one ends with a single
// string: "ok" and the value of the last expression, or the exception's type and message. Many
// calls share one tuple, so the position of a wrong item tells which call gave it. Errors that
// share a row go through msg(f, E), which yields the message as a value, so one list can hold
// several. Some long haystacks put the needle next to offset 65536, where the search passes from
// one window to the next, and the last test adds a memory limit.
TEST(BytesSearch, FindCountAndAffixes) {
  // Bounds outside the bytes are clamped, -10 to 0 and 2**70 to 3, and True counts as 1, which is
  // why find(b'a', True) misses. Counting does not overlap: b'aa' occurs twice in b'aaaa'. An
  // empty needle matches at each gap of the slice, 4 times in b'abc' and twice in its slice 1 to
  // 2. The last row also fixes which error wins: startswith(['a'], 'x') reports the list and not
  // the bad bound, and a huge start does not hide a wrong end.
  expect_programs({
      {"(b'abcabc'.find(b'c'), b'abcabc'.rfind(b'c'), b'abcabc'.find(b'c', 3), b'abcabc'.find(b'x'), "
       "b'abcabc'.find(b'a', 4, 1), b'aaa'.rfind(b'aa'), b'abcabc'.index(b'b', 2), b'abcabc'.rindex(b'b', 0, 4), "
       "b'abc'.find(b'a', None, None), b'abc'.find(b'a', True), b'abc'.rfind(b'c', -10, 2**70))",
       "ok (2, 5, 5, -1, -1, 1, 4, 1, 0, -1, 2)"},
      {"(b'abc'.find(b''), b'abc'.rfind(b''), b'abc'.count(b''), b'abc'.count(b'', 1, 2), b'abc'.count(b'', 10), "
       "b'abc'.rfind(b'', 1, 2), b'abc'.index(b'', 2), b'aaaa'.count(b'aa'), b'abcabc'.count(b'bc', 2), "
       "b'abc'.count(b'abcd'))",
       "ok (0, 3, 4, 2, 1, 2, 2, 2, 1, 0)"},
      {"(b'abc'.startswith(b'', 10), b'abc'.startswith((b'x', b'ab')), b'abc'.startswith(()), "
       "b'abc'.startswith(b'bc', 1), b'abc'.endswith(b'ab', 0, 2), b'abc'.endswith((b'x', b'c')), "
       "b'abc'.endswith(b'abcd'), (b'a' + b'bc').startswith(b'a' + b'b'))",
       "ok (True, True, False, True, True, True, False, True)"},
      {with_msg(
           "[msg(lambda: b'abc'.index(b'x'), ValueError), msg(lambda: b'abc'.count(97), TypeError), "
           "msg(lambda: b'abc'.find(b'a', '0'), TypeError), msg(lambda: b'abc'.startswith(b'a', 'x'), TypeError), "
           "msg(lambda: b'abc'.startswith(['a'], 'x'), TypeError), msg(lambda: b'abc'.startswith(('a',)), TypeError), "
           "msg(lambda: b'abc'.find(b'a', 2**70, []), TypeError)]"),
       "ok ['subsection not found', 'a bytes-like object is required', "
       "'slice indices must be integers or None or have an __index__ method', "
       "'slice indices must be integers or None or have an __index__ method', "
       "'startswith first arg must be bytes or a tuple of bytes, not list', "
       "'startswith first arg must be bytes or a tuple of bytes, not tuple containing str at index 0', "
       "'slice indices must be integers or None or have an __index__ method']"},
  });
}

TEST(BytesSearch, MembershipUsesTheWindowedSearch) {
  // In 65535 'x' followed by b'ab', the 'a' is at offset 65535 and the 'b' at 65536, so b'ab' lies
  // across the end of the first 65536 bytes, while b'xa' ends exactly there. An int on the left is
  // taken as a byte value: 97 finds 'a', but 256 raises ValueError instead of giving False.
  expect_programs({
      {"(b'' in b'abc', b'' in b'', b'bc' in b'abc', b'abcd' in b'abc', b'ab' in (b'x' * 65535 + b'ab'), "
       "b'xa' in (b'x' * 65535 + b'ab'), 97 in b'abc', (b'a' + b'b') in b'xab')",
       "ok (True, True, True, False, True, True, True, True)"},
      {"[1] in b'a'", "TypeError: a bytes-like object is required, not 'list'"},
      {"'a' in b'a'", "TypeError: a bytes-like object is required, not 'str'"},
      {"256 in b'a'", "ValueError: byte must be in range(0, 256)"},
  });
}

TEST(BytesSearch, WindowsHoldEveryOccurrence) {
  // The rfind case ends in 65536 'x', so the last 65536 bytes hold no part of b'ab' and the search
  // must go on to an earlier window. In the third program the needle and its tail are 6 + 65530 =
  // 65536 bytes, which puts the needle at the very start of that last stretch. The count of b'x'
  // is 200000 + 65530, as b'needle' has no 'x'.
  expect_programs({
      {"(b'x'*65535 + b'ab').find(b'ab')", "ok 65535"},
      {"(b'x'*65534 + b'ab' + b'x'*65536).rfind(b'ab')", "ok 65534"},
      {"h = b'x'*200000 + b'needle' + b'x'*65530\n(h.find(b'needle'), h.rfind(b'needle'), h.count(b'needle'), "
       "h.count(b'x'), h.split(b'needle')[1] == b'x'*65530, h.rpartition(b'needle')[0] == b'x'*200000)",
       "ok (200000, 200000, 1, 265530, True, True)"},
  });
}

TEST(BytesSplit, SeparatorsWhiteSpaceAndLines) {
  // A negative maxsplit means no bound and 0 makes no cut, yet white-space splitting with 0 still
  // strips the side it starts from: the left for split, the right for rsplit. Byte 0x0b is white
  // space but ends no line, and 0x1c is neither. In the error row maxsplit is converted before the
  // separator is looked at, so split(b'', 'x') complains of the 'str' and not of the empty
  // separator.
  expect_programs({
      {"(b'a,b,,c'.split(b','), b'a,'.split(b','), b''.split(b','), b'a,b,c'.split(b',', 1), "
       "b'a,b,c'.rsplit(b',', 1), b'a,b'.split(b',', 0), b'aaa'.rsplit(b'aa', 1), b'a,b,c'.rsplit(b','), "
       "b'a,b'.split(b',', -3), b'ab'.split(b'abc'), b'ab'.rsplit(b'abc'), b'a,b'.split(sep=b',', maxsplit=True))",
       "ok ([b'a', b'b', b'', b'c'], [b'a', b''], [b''], [b'a', b'b,c'], [b'a,b', b'c'], [b'a,b'], [b'a', b''], "
       "[b'a', b'b', b'c'], [b'a', b'b'], [b'ab'], [b'ab'], [b'a', b'b'])"},
      {"(b'  a  b  '.split(), b''.split(), b'   '.split(), b'  a b  '.split(None, 1), b'  a b  '.split(None, 0), "
       "b'  a b  '.rsplit(None, 0), b'a\\x0bb'.split(), b'a\\x1cb'.split(), b'a b c'.rsplit(None, 1), "
       "b'a b c'.rsplit(), b'  '.rsplit(None, 0), b' a b'.split(maxsplit=1))",
       "ok ([b'a', b'b'], [], [], [b'a', b'b  '], [b'a b  '], [b'  a b'], [b'a', b'b'], [b'a\\x1cb'], "
       "[b'a b', b'c'], [b'a', b'b', b'c'], [], [b'a', b'b'])"},
      {"(b'a\\nb\\r\\nc\\rd'.splitlines(), b'a\\nb\\r\\nc\\rd'.splitlines(keepends=True), b'a\\n'.splitlines(), "
       "b''.splitlines(), b'a\\x0bb'.splitlines(), b'\\r\\n\\r'.splitlines(1), b'a\\n'.splitlines([]), "
       "b'a\\n'.splitlines('x'))",
       "ok ([b'a', b'b', b'c', b'd'], [b'a\\n', b'b\\r\\n', b'c\\r', b'd'], [b'a'], [], [b'a\\x0bb'], "
       "[b'\\r\\n', b'\\r'], [b'a'], [b'a\\n'])"},
      {"(b'abcbd'.partition(b'b'), b'abc'.partition(b'x'), b'abc'.rpartition(b'x'), b'ab'.partition(b'abc'), "
       "b'ab'.rpartition(b'abc'), b'ab'.partition(b'ab'))",
       "ok ((b'a', b'b', b'cbd'), (b'abc', b'', b''), (b'', b'', b'abc'), (b'ab', b'', b''), (b'', b'', b'ab'), "
       "(b'', b'ab', b''))"},
      {with_msg("[msg(lambda: b'abc'.partition(b''), ValueError), msg(lambda: b'a,b'.split(','), TypeError), "
                "msg(lambda: b'a,b'.rsplit(b'', 1), ValueError), msg(lambda: b'a'.split(b'', 'x'), TypeError), "
                "msg(lambda: b'a'.split(1, 'x'), TypeError), msg(lambda: b'a'.split(1), TypeError), "
                "msg(lambda: b'a'.split(b'a', 2**64), OverflowError), msg(lambda: b'a'.rpartition('a'), TypeError), "
                "msg(lambda: b'a'.split(b'a', 1, 2), TypeError), msg(lambda: b'a'.splitlines(x=1), TypeError)]"),
       "ok ['empty separator', \"a bytes-like object is required, not 'str'\", 'empty separator', "
       "\"'str' object cannot be interpreted as an integer\", \"'str' object cannot be interpreted as an integer\", "
       "'a bytes-like object is required', 'Python int too large to convert to C ssize_t', "
       "\"a bytes-like object is required, not 'str'\", 'split expected at most 2 arguments, got 3', "
       "\"splitlines() got an unexpected keyword argument 'x'\"]"},
      {"len((b'x,' * 300).split(b','))", "ok 301"},
  });
}

TEST(BytesStrip, StripAffixesAndReplace) {
  // The argument of strip is a set of bytes, not an affix: rstrip(b'zyx') removes b'xyz' in any
  // order. An empty set strips nothing, while None strips white space. Replacing b'' inserts
  // before each byte and at the end, so b'ab' has three places, and a count of 1 uses the first.
  // When several arguments of replace are wrong, the first one is reported.
  expect_programs({
      {"(b'  a  '.strip(), b'  a  '.lstrip(), b'  a  '.rstrip(), b'\\x0b\\x0ca\\r\\n'.strip(), b'xxaxx'.strip(b'x'), "
       "b'aaa'.strip(b'a'), b'abc'.strip(b''), b'abc'.strip(None), b'abcba'.lstrip(b'abcdefghijklmnopq'), "
       "b'xyzaxyz'.rstrip(b'zyx'), b'\\xffa\\xff'.strip(b'\\xff'))",
       "ok (b'a', b'a  ', b'  a', b'a', b'a', b'', b'abc', b'abc', b'', b'xyza', b'a')"},
      {"(b'abc'.removeprefix(b'ab'), b'abc'.removeprefix(b'x'), b'abc'.removeprefix(b''), b'abc'.removesuffix(b'bc'), "
       "b'abc'.removesuffix(b''), b'bc'.removesuffix(b'abc'))",
       "ok (b'c', b'abc', b'abc', b'a', b'abc', b'bc')"},
      {"(b'aaa'.replace(b'a', b'b'), b'aaa'.replace(b'a', b'b', 2), b'aaa'.replace(b'a', b'b', 0), "
       "b'aaa'.replace(b'a', b'b', -5), b'aaaa'.replace(b'aa', b'b'), b'abc'.replace(b'b', b''), "
       "b'ab'.replace(b'', b'-'), b'ab'.replace(b'', b'-', 1), b''.replace(b'', b'x', 0), "
       "b'abc'.replace(old=b'a', new=b'x', count=1), b'ab'.replace(b'abc', b'x'), b'abab'.replace(b'ab', b'xyz', 1))",
       "ok (b'bbb', b'bba', b'aaa', b'bbb', b'bb', b'ac', b'-a-b-', b'-ab', b'', b'xbc', b'ab', b'xyzab')"},
      {with_msg("[msg(lambda: b'abc'.removeprefix('a'), TypeError), msg(lambda: b'abc'.removesuffix(), TypeError), "
                "msg(lambda: b'abc'.replace(b'a', 'x'), TypeError), msg(lambda: b'abc'.replace(b'a'), TypeError), "
                "msg(lambda: b'abc'.strip(1), TypeError), msg(lambda: b'abc'.replace(1, 'x', 'y'), TypeError)]"),
       "ok [\"a bytes-like object is required, not 'str'\", 'bytes.removesuffix() takes exactly one argument (0 "
       "given)', "
       "\"a bytes-like object is required, not 'str'\", \"replace() missing 1 required positional argument: 'new'\", "
       "'a bytes-like object is required', 'a bytes-like object is required']"},
  });
}

TEST(BytesReplace, ChecksTheSizeBeforeAnyWork) {
  // The refusal compares 100000 * 12 = 1200000 bytes with the limit, and not even except
  // BaseException can catch it. The size must allow for the count: with 10 replacements it is
  // 200000 + 10 * 9 = 200090, where replacing every byte would need 2000000 and be refused. In the
  // second group, one byte has two insertion places, which gives 2 * 50000 + 1 = 100001.
  expect_programs({{"(b'a'*100000).replace(b'a', b'x'*12)",
                    "MemoryError: memory limit exceeded: 1200000 bytes > 1000000 bytes"},
                   {"try:\n  (b'a'*100000).replace(b'a', b'x'*12)\nexcept BaseException:\n  r = 'caught'\nr",
                    "MemoryError: memory limit exceeded: 1200000 bytes > 1000000 bytes"},
                   {"len((b'a'*25000).replace(b'a', b'xy'))", "ok 50000"},
                   {"len((b'a'*200000).replace(b'a', b'x'*10, 10))", "ok 200090"}},
                  1000000);
  // An estimate of 100000 bytes is not compared with the limit: the result
  // is refused only when it is placed, by the run's account (which counts
  // the object's overhead too); one byte more is refused before any work.
  expect_programs({{"len(b''.replace(b'', b'" + std::string(100000, 'x') + "'))",
                    "MemoryError: memory limit exceeded: 100080 bytes > 100000 bytes"},
                   {"b'a'.replace(b'', b'" + std::string(50000, 'x') + "')",
                    "MemoryError: memory limit exceeded: 100001 bytes > 100000 bytes"}},
                  100000);
}

}  // namespace
}  // namespace jeq::interp
