// Search, counting, affix tests, splitting, stripping and replacement.
#include "interp/types/str/str_test_util.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;
using testing::with_msg;

// Bounds are clamped to the text, and an empty needle still matches where the range is past the
// end or reversed: find('', 10) gives 3 and find('', 2, 1) gives 2 in 'abc'. Counting it gives one
// more than the number of characters. A tuple of affixes is tried in order and stops at the first
// match, so ('a', 1) succeeds on 'abc' but ('x', 1) reaches the int and raises. An empty tuple
// matches nothing, and a list is not accepted.
TEST(StrSearch, FindCountAndAffixes) {
  expect_programs({
      {"('abc'.find(''), 'abc'.find('', 3), 'abc'.find('', 10), 'abc'.find('', 2, 1), 'abc'.rfind(''), "
       "'abc'.rfind('', 1, 2), 'abc'.rfind('', 2, 1))",
       "ok (0, 3, 3, 2, 3, 2, 2)"},
      {"('abc'.count(''), 'abc'.count('', 1), 'abc'.count('', 2, 1), 'aaaa'.count('aa'), 'héllo'.count('l', 3))",
       "ok (4, 3, 1, 2, 1)"},
      {"('héllo'.find('l'), 'héllo'.index('o', -1), 'héllo'.rfind('l'), 'héllo'.rindex('é'), 'abc'.find('c', -1), "
       "'abc'.find('a', -10), 'abc'.find('a', 1), 'abc'.find('b', None, None), 'a€b€'.find('€', 2))",
       "ok (2, 4, 3, 1, 2, 0, -1, 1, 3)"},
      {"'abc'.index('x')", "ValueError: substring not found"},
      {"'abc'.rindex('a', 1)", "ValueError: substring not found"},
      {"('abc'.startswith(''), 'abc'.startswith('', 5), 'abc'.startswith('', 2, 1), 'abc'.startswith(('x', 'a')), "
       "'abc'.startswith(('a', 1)), 'abc'.startswith(()), 'abc'.endswith('bc', 1), 'abc'.endswith('b', 0, 2), "
       "'héllo'.startswith('llo', 2), 'abc'.endswith('abcd'))",
       "ok (True, True, True, True, True, False, True, True, True, False)"},
      {with_msg("[msg(lambda: 'abc'.startswith(('x', 1)), TypeError), msg(lambda: 'abc'.endswith(['c']), TypeError), "
                "msg(lambda: 'abc'.endswith(None), TypeError)]"),
       "ok ['tuple for startswith must only contain str, not int', "
       "'endswith first arg must be str or a tuple of str, not list', "
       "'endswith first arg must be str or a tuple of str, not NoneType']"},
      {"('ab' in 'xxabxx', '' in 'a', 'é' in 'hé', 'aab' in 'aaab', 'abc' in 'ab', 'ab' in 'ab', 'ba' in 'ab')",
       "ok (True, True, True, True, False, True, False)"},
  });
}

// Text a has 600 + 6 + 200 = 806 characters, so its last z is at 805 and the empty needle counts
// 807. Text u has 300 + 6 + 200 + 6 = 512 characters, with 'needle' at 300 and 506. Its first 300
// characters take 750 bytes, so an answer left in bytes would show at once. An end of 506 excludes
// the second needle, which makes rfind return 300, and count('', 500) is 512 - 500 + 1 = 13.
TEST(StrSearch, PositionsInLongAsciiAndMultiByteTexts) {
  // Texts built at run time and longer than the counting loops' blocks:
  // an ASCII text answers in bytes (the same text searched twice), a
  // multi-byte one in characters, with ranges that end at its last
  // character or beyond.
  expect_programs({
      {"a = 'xy' * 300 + 'needle' + 'z' * 200\n"
       "u = '\u00e9\u20ac' * 150 + 'needle' + '\u00fc' * 200 + 'needle'\n"
       "(a.find('needle'), a.find('needle'), a.rfind('y', 0, 600), a.count('z', 700), a.index('z', -1), "
       "a.find('needle', 601), u.find('needle'), u.rfind('needle'), u.rfind('needle', 0, 506), "
       "u.count('\u00fc', 306, 10**6), u.index('\u20ac', 299), u.find('\u00fc', -1), u.count('', 500))",
       "ok (600, 600, 599, 106, 805, -1, 300, 506, 300, 200, 299, -1, 13)"},
      // Searches without a range, before and after a ranged one has
      // tested the ASCII text.
      {"a = 'xy' * 300 + 'needle' + 'z' * 200\n"
       "u = '\u00e9\u20ac' * 150 + 'needle' + '\u00fc' * 200 + 'needle'\n"
       "(a.find('needle'), a.rfind('z', 0, 10**6), a.find('needle'), a.count(''), a.rfind(''), u.count(''), "
       "u.rfind(''), u.find(''), u.count('\u00fc'), u.rfind('\u20ac'), u.index('\u00fc'))",
       "ok (600, 805, 600, 807, 806, 513, 512, 0, 200, 299, 306)"},
  });
}

// Without a separator, runs of white space collapse and empty text gives no items; with one, empty
// pieces stay, so ''.split(',') is ['']. A negative limit means no limit. When the limit is
// reached, only the side already scanned is trimmed: split(None, 1) keeps the trailing spaces in
// 'b  c  ', and rsplit(None, 1) keeps the leading ones in '  a b'. Overlaps resolve from the
// scanning end, giving ['', 'a'] or ['a', ''] for 'aaa'.
TEST(StrSearch, SplitAndPartition) {
  // White space and line breaks are different sets here. U+2028 separates words for split() but
  // does not end a line for splitlines(), and \x1c does not separate words. A \r\n pair is one
  // break, and a final break adds no empty line. keepends is judged by truth, so 2**70 is accepted
  // without any overflow. When the separator is missing, partition puts the whole text first and
  // rpartition puts it last.
  expect_programs({
      {"(' a  b '.split(), ''.split(), '   '.split(), ''.split(','), 'a,,b,'.split(','), 'a,b,c'.split(',', 1), "
       "'a,b,c'.split(',', 0), 'a,b,c'.split(',', -5), 'a,b,c'.rsplit(',', 1))",
       "ok (['a', 'b'], [], [], [''], ['a', '', 'b', ''], ['a', 'b,c'], ['a,b,c'], ['a', 'b', 'c'], ['a,b', 'c'])"},
      {"('  a b  c  '.split(None, 1), '  a b  c  '.rsplit(None, 1), 'aaa'.split('aa'), 'aaa'.rsplit('aa'), "
       "'a\\x1cb'.split(), 'a\\u3000b'.split(), '  a b '.split(None, 0), '  a b '.rsplit(None, 0), "
       "'a b c'.rsplit(None, 1), 'é,é'.rsplit(','))",
       "ok (['a', 'b  c  '], ['  a b', 'c'], ['', 'a'], ['a', ''], ['a\\x1cb'], ['a', 'b'], ['a b '], ['  a b'], "
       "['a b', 'c'], ['é', 'é'])"},
      {"('a\\nb\\r\\nc\\rd'.splitlines(), 'a\\nb\\r\\nc\\rd'.splitlines(True), 'a\\n'.splitlines(), "
       "'\\n'.splitlines(), "
       "''.splitlines(), 'a\\x0bb\\x0cc\\u2028d'.splitlines(), 'ab'.splitlines(keepends=0), 'a\\n'.splitlines(2**70))",
       "ok (['a', 'b', 'c', 'd'], ['a\\n', 'b\\r\\n', 'c\\r', 'd'], ['a'], [''], [], ['a\\x0bb\\x0cc\\u2028d'], "
       "['ab'], "
       "['a\\n'])"},
      {"('a=b=c'.partition('='), 'a=b=c'.rpartition('='), 'abc'.partition('x'), 'abc'.rpartition('x'))",
       "ok (('a', '=', 'b=c'), ('a=b', '=', 'c'), ('abc', '', ''), ('', '', 'abc'))"},
      {with_msg("[msg(lambda: 'a'.split(''), ValueError), msg(lambda: 'a'.rsplit(''), ValueError), "
                "msg(lambda: 'a'.partition(''), ValueError), msg(lambda: 'a'.split(',', 'x'), TypeError), "
                "msg(lambda: 'a'.rpartition(1), TypeError)]"),
       "ok ['empty separator', 'empty separator', 'empty separator', "
       "\"'str' object cannot be interpreted as an integer\", 'expected str']"},
      {"len(('x,' * 300).split(','))", "ok 301"},
      // Words longer than a word of bytes, holding control and multi-byte
      // characters, between ASCII and other white space.
      {"t = 'abcdefghijk\\tlmnopqrstuvwxyz0123\\u3000\\u00e9t\\u00e9abcdefgh\\x01ijklmnop  x!y~z{|}abcdefgh"
       "\\u2028 \\x7fabcdefghij\\u00a0end'\n"
       "(t.split(), t.split(None, 2), t.rsplit(None, 2), ('w' * 20 + ' ' + 'v' * 9).split())",
       "ok (['abcdefghijk', 'lmnopqrstuvwxyz0123', '\u00e9t\u00e9abcdefgh\\x01ijklmnop', 'x!y~z{|}abcdefgh', "
       "'\\x7fabcdefghij', 'end'], ['abcdefghijk', 'lmnopqrstuvwxyz0123', "
       "'\u00e9t\u00e9abcdefgh\\x01ijklmnop  x!y~z{|}abcdefgh\\u2028 \\x7fabcdefghij\\xa0end'], "
       "['abcdefghijk\\tlmnopqrstuvwxyz0123\\u3000\u00e9t\u00e9abcdefgh\\x01ijklmnop  x!y~z{|}abcdefgh', "
       "'\\x7fabcdefghij', 'end'], ['wwwwwwwwwwwwwwwwwwww', 'vvvvvvvvv'])"},
  });
}

// The argument of strip is a set of characters, not an affix, so strip('cab') empties 'abc' and
// strip('') removes nothing. It has to work on whole characters: é and è share their first UTF-8
// byte. Replacing an empty pattern inserts before each character and at the end, giving '-a-b-'
// for 'ab', with count limiting the insertions from the left. A count of 0 replaces nothing and a
// negative one replaces all matches.
TEST(StrSearch, StripAffixesAndReplace) {
  expect_programs({
      {"('  a b \\t\\n'.strip(), '\\x1ca\\x1c'.strip(), '\\u3000a\\u00a0'.strip(), 'xxaxx'.strip('x'), "
       "'xxaxx'.lstrip('x'), 'xxaxx'.rstrip('x'), 'abc'.strip(''), 'abc'.strip(None), 'ééaé'.strip('é'), "
       "'abc'.strip('cab'), ' a '.lstrip(), ' a '.rstrip(), 'éaè'.strip('èé'))",
       "ok ('a b', '\\x1ca\\x1c', 'a', 'a', 'axx', 'xxa', 'abc', 'abc', 'a', '', 'a ', ' a', 'a')"},
      {"('abc'.removeprefix('ab'), 'abc'.removeprefix('x'), 'abc'.removesuffix('bc'), 'abc'.removesuffix(''), "
       "'abc'.removesuffix('abcd'))",
       "ok ('c', 'abc', 'a', 'abc', 'abc')"},
      {"('aaa'.replace('a', 'b'), 'aaa'.replace('a', 'b', 2), 'aaa'.replace('a', 'b', 0), 'aaa'.replace('aa', 'b'), "
       "'ab'.replace('', '-'), 'ab'.replace('', '-', 1), ''.replace('', 'x'), 'éé'.replace('', '.'), "
       "'aXbXc'.replace('X', '', -1), 'abc'.replace('b', 'BB', count=5))",
       "ok ('bbb', 'bba', 'aaa', 'ba', '-a-b-', '-ab', 'x', '.é.é.', 'abc', 'aBBc')"},
      {with_msg("[msg(lambda: 'abc'.strip(1), TypeError), msg(lambda: 'a'.replace(1, 'b'), TypeError), "
                "msg(lambda: 'a'.replace('a', 'b', 'c'), TypeError), msg(lambda: 'a'.removeprefix(1), TypeError), "
                "msg(lambda: 'a'.replace('a', 'b', 2**63), OverflowError)]"),
       "ok ['expected str', 'expected str', \"'str' object cannot be interpreted as an integer\", 'expected str', "
       "'Python int too large to convert to C ssize_t']"},
  });
}

// The size is worked out from the number of replacements that will really happen: 200000 matches
// of 10 bytes make 2000000, but a count of 10 leaves 199990 + 100 = 200090, which fits. The except
// clause in the third case never sets r, since this MemoryError is not catchable by the program.
// In the last group, 'a' has two insertion points, so the estimate is 2 * 50000 + 1 = 100001,
// while empty text has one and lands exactly on the limit.
TEST(StrSearch, ReplaceChecksTheSizeBeforeAnyWork) {
  expect_programs({{"('a'*200000).replace('a', 'x'*10)",
                    "MemoryError: memory limit exceeded: 2000000 bytes > 1000000 bytes"},
                   {"len(('a'*200000).replace('a', 'x'*10, 10))", "ok 200090"},
                   {"try:\n  ('a'*200000).replace('a', 'xx'*10)\nexcept BaseException:\n  r = 'caught'\nr",
                    "MemoryError: memory limit exceeded: 4000000 bytes > 1000000 bytes"}},
                  1000000);
  // An estimate of 100000 bytes is not compared with the limit: the result
  // is refused only when it is placed, by the run's account (which counts
  // the object's overhead too); one byte more is refused before any work.
  expect_programs({{"len(''.replace('', '" + std::string(100000, 'x') + "'))",
                    "MemoryError: memory limit exceeded: 100080 bytes > 100000 bytes"},
                   {"'a'.replace('', '" + std::string(50000, 'x') + "')",
                    "MemoryError: memory limit exceeded: 100001 bytes > 100000 bytes"}},
                  100000);
}

}  // namespace
}  // namespace jeq::interp
