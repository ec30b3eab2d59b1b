// The first error of a text, with CPython's words and a byte range.
#include <gtest/gtest.h>

#include <string>

#include "interp/parse/parser.h"

namespace jeq::parse {
namespace {

// Feeds broken source texts to `parse_module` and checks the error that comes back. A table of
// cases drives the main test, which compares the whole message and, where a case gives one, the
// start offset, and then checks that each range is sane. Two smaller tests pin down how a byte
// order mark shifts offsets and which error is reported when a text has several.
struct ErrorCase {
  // A std::string and not a C string, because some cases contain a null byte; those pass an
  // explicit length, such as 6 for "x = 1\0", or the text would be cut at the null.
  std::string src;
  const char* message;
  int start;  // -1: not checked
};

TEST(ParseErrors, MessagesAndPositions) {
  // `start` is a zero-based byte offset into the whole text, whereas positions inside a message
  // may count from elsewhere. In the case whose second line holds a bad UTF-8 sequence, the
  // message says position 5-6, counted from the start of that line; the line begins at byte 6, so
  // `start` is 6 + 5 = 11.
  const ErrorCase cases[] = {
      {"x = (", "'(' was never closed", 4},
      {"x = (1 2", "'(' was never closed", 4},
      {"if x:\n    a\n  b\n", "unindent does not match any outer indentation level", -1},
      {"if x:\npass\n", "expected an indented block after 'if' statement on line 1", 6},
      {"for x in y:\n  if z:\n  pass\n", "expected an indented block after 'if' statement on line 2", -1},
      {"def f():\nreturn\n", "expected an indented block after function definition on line 1", -1},
      {"  x = 1\n", "unexpected indent", -1},
      {"if x:\n\tif y:\n        pass\n", "inconsistent use of tabs and spaces in indentation", -1},
      {"if x:\n\tpass\n        pass\n", "inconsistent use of tabs and spaces in indentation", -1},
      {"x = 'abc\n", "unterminated string literal (detected at line 1)", 4},
      {"x = '''abc", "unterminated triple-quoted string literal (detected at line 1)", 4},
      {"def f(a=1, b): pass", "parameter without a default follows parameter with a default", 11},
      {"f(a=1, b)", "positional argument follows keyword argument", 7},
      {"f(**a, b)", "positional argument follows keyword argument unpacking", 7},
      {"f(x for x in y, 1)", "Generator expression must be parenthesized", 2},
      {"f(a b)", "invalid syntax. Perhaps you forgot a comma?", 2},
      {"[a b]", "invalid syntax. Perhaps you forgot a comma?", 1},
      {"x = b'\xc3\xa9'", "bytes can only contain ASCII literal characters", 4},
      {"'a' b'b'", "cannot mix bytes and nonbytes literals", -1},
      {"'\\N{foo}'",
       "(unicode error) 'unicodeescape' codec can't decode bytes in position 0-6: unknown Unicode "
       "character name",
       0},
      {"'\\x4'",
       "(unicode error) 'unicodeescape' codec can't decode bytes in position 0-2: truncated "
       "\\xXX escape",
       0},
      {"b'\\x'", "(value error) invalid \\x escape at position 0", 0},
      {"f'{'", "f-string: expecting '}'", 3},
      {"f'{x!z}'", "f-string: invalid conversion character 'z': expected 's', 'r', or 'a'", 5},
      {"f'{x!}'", "f-string: missing conversion character", -1},
      {"f'{}'", "f-string: valid expression required before '}'", 3},
      {"f'}'", "f-string: single '}' is not allowed", 2},
      {"a\xc2\xa0= 1", "invalid non-printable character U+00A0", 1},
      {"a\xe2\x82\xac = 1", "invalid character '\xe2\x82\xac' (U+20AC)", 1},
      {"x = $", "invalid syntax", 4},
      // At the start of a line these begin IPython escape commands.
      {"x = 1; !ls", "invalid syntax", 7},
      {"f(%ls)", "invalid syntax", 2},
      {std::string("x = 1\0", 6), "source code string cannot contain null bytes", 5},
      {"\xff = 1", "(unicode error) 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte", 0},
      {"x = 1\ny = '\xf0\x90\x28'",
       "(unicode error) 'utf-8' codec can't decode bytes in position 5-6: invalid continuation byte", 11},
      {std::string("x = '\xe2\x82\0'", 9),
       "(unicode error) 'utf-8' codec can't decode bytes in position 5-6: invalid continuation byte", 5},
      {"x = '\xe2\x82", "(unicode error) 'utf-8' codec can't decode bytes in position 5-6: unexpected end of data", 5},
      {"x = (]", "closing parenthesis ']' does not match opening parenthesis '('", 5},
      {"x = )", "unmatched ')'", 4},
      {"x = 0777",
       "leading zeros in decimal integer literals are not permitted; use an 0o prefix "
       "for octal integers",
       4},
      {"x = 0b2", "invalid digit '2' in binary literal", 6},
      {"x = 1_", "invalid decimal literal", -1},
      {"x = 1abc", "invalid decimal literal", -1},
      {"if x\n  pass", "expected ':'", 4},
      {"x = 1 +", "invalid syntax", 7},
      {"x := 1", "invalid syntax", 2},
      {"f(a.b := 1)", "invalid syntax", 6},
      {"def f(*): pass", "named arguments must follow bare *", -1},
      {"try:\n  pass\n", "expected 'except' or 'finally' block", -1},
  };
  for (const ErrorCase& c : cases) {
    auto r = parse_module(c.src);
    // A text that parses ends the whole test here, because r.error() has no meaning then; the
    // later cases do not run. The checks below only record a failure and go on.
    ASSERT_FALSE(r.ok()) << c.src;
    EXPECT_EQ(r.error().message, c.message) << c.src;
    if (c.start >= 0) {
      EXPECT_EQ(r.error().start, static_cast<uint32_t>(c.start)) << c.src;
    }
    EXPECT_LE(r.error().start, r.error().end) << c.src;
    // The end may lie one past the size of the text, which leaves room for an error reported at
    // the end of input.
    EXPECT_LE(r.error().end, c.src.size() + 1) << c.src;
  }
}

TEST(ParseErrors, ByteOrderMarkCountsInOffsets) {
  auto r = parse_module("\xef\xbb\xbfx = (");
  ASSERT_FALSE(r.ok());
  // The mark takes three bytes and the parenthesis is at 4 in the text after it, so the error
  // starts at 3 + 4 = 7 and covers one byte.
  EXPECT_EQ(r.error().start, 7u);
  EXPECT_EQ(r.error().end, 8u);
}

// A parser error before a later tokenizer error wins, and the reverse.
TEST(ParseErrors, EarliestErrorWins) {
  auto r = parse_module("x = = 1\ny = 'abc\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "invalid syntax");
  // The second equals sign is at byte 4, well before the unterminated string on the next line,
  // whose quote is at byte 12.
  EXPECT_EQ(r.error().start, 4u);
  auto q = parse_module("f(a, (\n");
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().message, "'(' was never closed");
  // Both parentheses are open, at bytes 1 and 5, and the inner one is reported.
  EXPECT_EQ(q.error().start, 5u);
}

}  // namespace
}  // namespace jeq::parse
