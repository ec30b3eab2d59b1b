// Padding, zfill, tab expansion and join, under the memory limit.
#include "interp/types/str/str_test_util.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;
using testing::with_msg;

// Widths and columns count characters, not bytes. Centering puts the odd fill character on the
// right: 'ab' in 5 has 3 to add, 1 on the left and 2 on the right. zfill keeps only a leading sign
// in front of the zeros, so 'a-42' becomes '0a-42'. A tab at a stop still advances a full step
// ('abcd\t' with 4 adds four spaces), a newline or carriage return restarts the column, and a size
// of zero or less removes tabs.
TEST(StrLayout, PaddingAndTabs) {
  // Order of checks matters here. The fill length is tested even when no padding is needed
  // (ljust(0, 'ab')), and the width is converted before the fill's type is looked at, so
  // ljust(2**63, 1) reports overflow. expandtabs is bounded by a C int, the other widths by
  // ssize_t. An error raised while join iterates passes through unchanged, as 1 // 0 does.
  expect_programs({
      {"('abc'.center(6, '*'), 'ab'.center(5, '*'), 'abc'.center(5, '*'), 'abc'.center(2), 'abc'.center(-1), "
       "'a'.ljust(3, 'é'), 'a'.rjust(3), 'é'.center(4, '€'))",
       "ok ('*abc**', '*ab**', '*abc*', 'abc', 'abc', 'aéé', '  a', '€é€€')"},
      {"('-42'.zfill(5), '+42'.zfill(5), 'a-42'.zfill(5), ''.zfill(3), '12345'.zfill(3), 'é'.zfill(3), '-'.zfill(3))",
       "ok ('-0042', '+0042', '0a-42', '000', '12345', '00é', '-00')"},
      {"('a\\tb'.expandtabs(), 'a\\tb'.expandtabs(4), 'a\\tb'.expandtabs(0), 'a\\tb'.expandtabs(-3), "
       "'ab\\n\\tc'.expandtabs(3), 'é\\tb'.expandtabs(tabsize=4), '\\r\\t'.expandtabs(2), 'abcd\\t'.expandtabs(4))",
       "ok ('a       b', 'a   b', 'ab', 'ab', 'ab\\n   c', 'é   b', '\\r  ', 'abcd    ')"},
      {"('-'.join('abc'), ''.join([]), '-'.join(['a']), ', '.join(x for x in ['p', 'q']), 'é'.join(('a', 'b')), "
       "''.join({'k': 1}))",
       "ok ('a-b-c', '', 'a', 'p, q', 'aéb', 'k')"},
      {with_msg("[msg(lambda: 'a'.ljust(0, 'ab'), TypeError), msg(lambda: 'a'.ljust(0, ''), TypeError), "
                "msg(lambda: 'a'.ljust(2, 1), TypeError), msg(lambda: ''.join(['a', 1]), TypeError), "
                "msg(lambda: ''.join(5), TypeError), msg(lambda: 'a'.zfill('3'), TypeError)]"),
       "ok ['The fill character must be exactly one character long', "
       "'The fill character must be exactly one character long', 'expected str', "
       "'sequence item 1: expected str instance, int found', 'can only join an iterable', "
       "\"'str' object cannot be interpreted as an integer\"]"},
      {"'a'.expandtabs(2**31)", "OverflowError: Python int too large to convert to C int"},
      {"'a'.expandtabs(-2**31 - 1)", "OverflowError: Python int too large to convert to C int"},
      {"'a'.expandtabs(2**64)", "OverflowError: Python int too large to convert to C int"},
      {"'a'.ljust(2**63, 1)", "OverflowError: Python int too large to convert to C ssize_t"},
      {"'a'.zfill(-2**63 - 1)", "OverflowError: Python int too large to convert to C ssize_t"},
      {"''.join(map(lambda x: 'a' * (1 // x), [1, 0]))", "ZeroDivisionError: division by zero"},
  });
}

// Padding reports the exact byte size it would need. In the last case ljust adds 2**62 - 1 fill
// characters of two bytes to one byte of text, which comes to exactly 2**63 - 1.
TEST(StrLayout, GrowthIsCheckedAgainstTheMemoryLimit) {
  // The except BaseException clause does not stop the error: the run still ends with MemoryError.
  expect_programs({{"'a'.center(1000)", "MemoryError: memory limit exceeded: 1000 bytes > 100 bytes"},
                   {"try:\n  'a'.zfill(1000)\nexcept BaseException:\n  pass",
                    "MemoryError: memory limit exceeded: 1000 bytes > 100 bytes"}},
                  100);
  expect_programs({{"'\\t'.expandtabs(5000)", "MemoryError: memory limit exceeded: 5000 bytes > 1000 bytes"}}, 1000);
  // The full result would need 9999 separators of 10000 bytes, yet the refusal names 1280000,
  // which is 10000 doubled seven times: the text is refused while growing. With 50 items there are
  // 49 separators, 490000 bytes.
  expect_programs({{"('x'*10000).join(['']*10000)",
                    "MemoryError: memory limit exceeded: 1280000 bytes > 1000000 bytes"},
                   {"len(('x'*10000).join(['']*50))", "ok 490000"}},
                  1000000);
  // Runs of one str, short and long items, and a result whose capacity the
  // later list's refusal counts: each growth of the text is charged at the
  // same append with the same figure, and the text keeps its capacity.
  const std::string items = "p = ['ab', 'ab', 'q' * 20, '\u00e9\u20ac', '\u00e9\u20ac', 'xyz' * 7] * 2000\n";
  expect_programs({{items + "x = '--'.join(p)", "MemoryError: memory limit exceeded: 307312 bytes > 300000 bytes"}},
                  300000);
  expect_programs({{items + "x = '--'.join(p)", "MemoryError: memory limit exceeded: 438480 bytes > 400000 bytes"}},
                  400000);
  // Each group of six items has 49 characters, so the length is 2000 * 49 plus 11999 separators of
  // 2, or 121998. In UTF-8 that is 133998 bytes.
  expect_programs({{items + "x = '--'.join(p)\nlen(x)", "ok 121998"},
                   {items + "x = '--'.join(p)\ny = [p] * 30000",
                    "MemoryError: memory limit exceeded: 918592 bytes > 500000 bytes"}},
                  500000);
  // No limit: the built-in ceiling bounds every request.
  expect_programs(
      {{"'a'.center(2**40)", "MemoryError: memory limit exceeded: 1099511627776 bytes > 1073741824 bytes"},
       {"'a'.ljust(2**62, 'é')", "MemoryError: memory limit exceeded: 9223372036854775807 bytes > 1073741824 bytes"}});
}

}  // namespace
}  // namespace jeq::interp
