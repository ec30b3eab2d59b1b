// Case mapping, predicates, justification and joining of bytes.
#include "interp/types/str/str_test_util.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;
using testing::with_msg;

// The bytes @ [ ` and { lie directly outside the two letter ranges, so a bound that is off by one
// would change them. Bytes from 0x80 up are never letters here: `\xe9` keeps its value, and in
// title() it does not count as part of a word, so the `a` after it is raised.
TEST(BytesCase, MapsOnlyAsciiLetters) {
  // Longer than a word, so the word-at-a-time mapping and its tail both run.
  const std::string mixed = R"(b'Hello, World! \xe9\xc9 az@[`{AZ 0123456789 xYz\x80\xff')";
  expect_programs({
      {"m = " + mixed + "\n(m.lower(), m.upper(), m.swapcase())",
       R"(ok (b'hello, world! \xe9\xc9 az@[`{az 0123456789 xyz\x80\xff', )"
       R"(b'HELLO, WORLD! \xe9\xc9 AZ@[`{AZ 0123456789 XYZ\x80\xff', )"
       R"(b'hELLO, wORLD! \xe9\xc9 AZ@[`{az 0123456789 XyZ\x80\xff'))"},
      {R"((b'hello world3x'.title(), b'hELLO wORLD'.capitalize(), b''.capitalize(), b'\xe9a'.title(), )"
       R"(b'ab-cd_ef'.title(), b'1abc'.capitalize(), b'\xe9'.upper(), b'aB'.swapcase()))",
       R"(ok (b'Hello World3X', b'Hello world', b'', b'\xe9A', b'Ab-Cd_Ef', b'1abc', b'\xe9', b'Ab'))"},
  });
}

// Empty input is false for these predicates except isascii. islower and isupper need at least one
// letter, so `123` fails and `a1` passes. In istitle a digit ends the word: `A1B` passes because B
// starts a new one, and `Ab1c` fails because c does so in lower case.
TEST(BytesCase, Predicates) {
  expect_programs({
      {R"((b'abc'.isalpha(), b'\xe9'.isalpha(), b''.isalpha(), b'09'.isdigit(), b'a1'.isalnum(), b'a 1'.isalnum(), )"
       R"(b' \t\n\r\x0b\x0c'.isspace(), b'\x1c'.isspace(), b'\x85'.isspace(), b''.isspace()))",
       "ok (True, False, False, True, True, False, True, False, False, False)"},
      {R"((b'123'.islower(), b'a1'.islower(), b'aB'.islower(), b'A1'.isupper(), b''.isupper(), b''.isascii(), )"
       R"(b'\x7f'.isascii(), b'\x80'.isascii(), b'A1B'.istitle(), b'Ab1c'.istitle(), b'Ab Cd'.istitle(), b'1'.istitle(), )"
       R"(b'AB'.istitle(), b'A'.istitle()))",
       "ok (False, True, False, True, False, True, True, False, True, False, True, False, False, True)"},
  });
}

// An odd remainder in center goes right: `ab` in 5 gets 1 space before and 2 after. zfill keeps a
// leading sign in front of the zeros even when no digit follows, so `+x` becomes `+0x`. A width no
// greater than the length, negative ones included, leaves the content as it is. In `rjust('3', 1)`
// both arguments are bad, and the width is the one reported.
TEST(BytesLayout, JustifyZfillAndJoin) {
  expect_programs({
      {"(b'ab'.center(5), b'a'.center(4), b'abc'.center(6, b'*'), b'ab'.ljust(4, b'-'), b'ab'.rjust(4), "
       "b'ab'.center(-1), b'ab'.ljust(2), b'ab'.rjust(True + 2))",
       "ok (b' ab  ', b' a  ', b'*abc**', b'ab--', b'  ab', b'ab', b'ab', b' ab')"},
      {"(b'-42'.zfill(5), b'+x'.zfill(3), b''.zfill(2), b'42'.zfill(-3), b'-'.zfill(3), b'ab'.zfill(3))",
       "ok (b'-0042', b'+0x', b'00', b'42', b'-00', b'0ab')"},
      {"(b'-'.join([b'a', b'b', b'c']), b''.join([]), b', '.join((b'x',)), b'-'.join(iter([b'a', b'b'])), "
       "b'.'.join(x for x in [b'a', b'b' + b'c']), b'-'.join(b'ab'.split(b'x')))",
       "ok (b'a-b-c', b'', b'x', b'a-b', b'a.bc', b'ab')"},
      {with_msg("[msg(lambda: b'-'.join(5), TypeError), msg(lambda: b'-'.join(['a']), TypeError), "
                "msg(lambda: b'-'.join(), TypeError), msg(lambda: b'ab'.center(3, 'x'), TypeError), "
                "msg(lambda: b'ab'.rjust('3'), TypeError), msg(lambda: b'ab'.rjust('3', 1), TypeError), "
                "msg(lambda: b'ab'.zfill(2**64), OverflowError), msg(lambda: b'ab'.center(4, b''), TypeError)]"),
       "ok ['can only join an iterable', 'sequence item 0: expected a bytes-like object, str found', "
       "'bytes.join() takes exactly one argument (0 given)', \"a bytes-like object is required, not 'str'\", "
       "\"'str' object cannot be interpreted as an integer\", \"'str' object cannot be interpreted as an integer\", "
       "'Python int too large to convert to C ssize_t', "
       "'bytes.center() argument 2 must be a byte string of length 1, not bytes of length 0']"},
      // An error raised while iterating propagates unchanged.
      {"b'-'.join(map(lambda k: {}[k], [b'a']))", "KeyError: b'a'"},
  });
}

TEST(BytesLayout, GrowthIsCheckedAgainstTheMemoryLimit) {
  // The last argument is the memory limit in bytes; a result of 100001 bytes passes it by one.
  expect_programs({{"b'a'.zfill(100001)", "MemoryError: memory limit exceeded: 100001 bytes > 100000 bytes"},
                   {"b'a'.center(100001, b'x')", "MemoryError: memory limit exceeded: 100001 bytes > 100000 bytes"},
                   {"len(b'a'.ljust(50000))", "ok 50000"}},
                  100000);
  // The full join would need 9999 * 10000 bytes, yet the error names 1280000, so the refusal comes
  // while the result grows and not after it is built. The accepted case has 999 separators of 10
  // bytes and 1000 items of 2, which makes 11990.
  expect_programs({{"(b'x'*10000).join([b'']*10000)",
                    "MemoryError: memory limit exceeded: 1280000 bytes > 1000000 bytes"},
                   {"len((b'x'*10).join([b'ab']*1000))", "ok 11990"}},
                  1000000);
}

}  // namespace
}  // namespace jeq::interp
