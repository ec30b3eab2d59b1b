// The str method table: selection, binding and its messages, case mapping
// and predicates, and the programs a user writes.
#include "interp/types/str/str_test_util.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;
using testing::with_msg;

// Case mapping may change the length: 'Straße' gives 'STRASSE' and lowering U+0130 gives two
// characters. lower() looks at the neighbours of a sigma, so a word-final one becomes ς while a
// lone Σ becomes σ; capitalize() and swapcase() do not, and yield 'Ασ' and 'ασ'. title() starts a
// new word after any uncased mark or digit ("They'Re", 'Hello2World') but not after 中. casefold()
// leaves 'ß' as it is instead of expanding it to 'ss'.
TEST(StrMethods, CaseMappingAndPredicates) {
  expect_programs({
      {"('\\u01c5ungla'.title(), 'Straße'.upper(), 'ß'.casefold(), '\\u1e9e'.casefold(), 'ΟΔΟΣ'.lower(), "
       "len('\\u0130'.lower()), \"they're bill's friends\".title(), '\\u01c6'.capitalize(), 'hello2world'.title())",
       "ok ('Ǆungla', 'STRASSE', 'ß', 'ß', 'οδος', 2, \"They'Re Bill'S Friends\", 'Ǆ', 'Hello2World')"},
      {"('\\u2469'.isdigit(), '\\u2469'.isdecimal(), '\\u217b'.isnumeric(), '\\u217b'.isalpha(), "
       "'\\u4e00'.isnumeric(), '\\x1c'.isspace(), '\\u3000'.isspace(), 'A1a'.istitle(), 'a\\u01c5'.islower(), "
       "'None'.isidentifier(), ''.isascii())",
       "ok (True, False, True, True, False, False, True, False, True, True, True)"},
      // Mixed blocks: the ASCII fast path hands over to the full mapping
      // mid-text, and back to ASCII in the character-wise part.
      {"('abcdefghijklmnopqrstuvwxyzé' + 'q'*20).upper()",
       "ok 'ABCDEFGHIJKLMNOPQRSTUVWXYZÉ" + std::string(20, 'Q') + "'"},
      {"('ABCDEFGHIJKLMNOPΣ ΑΣ.').lower()", "ok 'abcdefghijklmnopς ας.'"},
      {"('ΑΣ'.capitalize(), 'ΑΣ'.swapcase(), 'Σ'.lower(), 'ß'.capitalize() + 'a', 'ßa'.capitalize())",
       "ok ('Ασ', 'ασ', 'σ', 'SSa', 'SSa')"},
      {"('中a'.title(), 'ǅ'.islower(), 'ǅ'.isupper(), 'ǅa'.istitle(), 'Aǅ'.islower(), 'Hello World'.istitle(), "
       "'HeLLo'.istitle(), '1'.istitle())",
       "ok ('中a', False, False, False, False, True, False, False)"},
      {"('\\u2776'.isdigit(), '\\U0001d7ce'.isdecimal(), '\\u0660'.isdecimal(), '²'.isdigit(), '²'.isdecimal(), "
       "'_1'.isidentifier(), '1a'.isidentifier(), ''.isidentifier(), 'a1'.isalnum(), 'a-'.isalnum())",
       "ok (False, False, True, True, False, True, False, False, True, False)"},
      {"(''.upper() is '', 'a'.upper() is 'A', ''.isalpha(), ''.isspace(), ''.islower(), ''.isdigit(), "
       "''.isdecimal(), ''.isnumeric(), ''.istitle(), ''.isalnum(), ''.isupper())",
       "ok (True, True, False, False, False, False, False, False, False, False, False)"},
  });
}

// Raw literals let escapes such as \n reach the interpreted program as written instead of being
// turned into characters by C++. Each piece must open with R"( and close with )", so in R"(( the
// first parenthesis belongs to C++ and the second opens the Python tuple. The adjacent pieces join
// into one source text, which runs many methods in a single program and shows that their results
// do not disturb each other.
TEST(StrMethods, SearchSplitStripAndLayoutInOneProgram) {
  expect_programs({
      {R"(('abc'.find('', 10), 'héllo'.index('o', -1), 'aaaa'.count('aa'), '  a b  c  '.split(None, 1), )"
       R"('  a b  c  '.rsplit(None, 1), 'aaa'.split('aa'), 'aaa'.rsplit('aa'), 'a\x1cb'.split(), )"
       R"('a\nb\r\nc\rd'.splitlines(True), '\u3000a\u00a0'.strip(), 'ééaé'.strip('é'), 'ab'.replace('', '-'), )"
       R"('ab'.replace('', '-', 1), 'abc'.center(6, '*'), 'a-42'.zfill(5), 'a\tb'.expandtabs(-3), '-'.join('abc')))",
       R"(ok (3, 4, 2, ['a', 'b  c  '], ['  a b', 'c'], ['', 'a'], ['a', ''], ['a\x1cb'], ['a\n', 'b\r\n', 'c\r', 'd'], )"
       R"('a', 'a', '-a-b-', '-ab', '*abc**', '0a-42', 'ab', 'a-b-c'))"},
      {with_msg(
           R"([msg(lambda: 'abc'.upper(1), TypeError), msg(lambda: 'abc'.find('a', start=0), TypeError), )"
           R"(msg(lambda: 'abc'.partition(sep='a'), TypeError), msg(lambda: 'abc'.startswith(('x', 1)), TypeError), )"
           R"(msg(lambda: 'abc'.endswith(['c']), TypeError), msg(lambda: 'a'.split(''), ValueError), )"
           R"(msg(lambda: 'a'.ljust(0, 'ab'), TypeError), msg(lambda: ''.join(['a', 1]), TypeError), )"
           R"(msg(lambda: ''.join(5), TypeError), msg(lambda: 'abc'.tabsize(), AttributeError)])"),
       R"(ok ['str.upper() takes no arguments (1 given)', 'str.find() takes no keyword arguments', )"
       R"('str.partition() takes exactly one argument (0 given)', 'tuple for startswith must only contain str, not int', )"
       R"('endswith first arg must be str or a tuple of str, not list', 'empty separator', )"
       R"('The fill character must be exactly one character long', 'sequence item 1: expected str instance, int found', )"
       R"('can only join an iterable', "'str' object has no attribute 'tabsize'"])"},
  });
}

// The comparisons use 'is', so equal text is not enough: each result has to be the same object as
// the literal. Whole results (strip, upper, join, center) and pieces taken out of a tuple or list
// (partition, split) are both covered.
TEST(StrMethods, ResultsOfOneByteOrLessAreInterned) {
  expect_programs({
      {"('xa'.strip('x') is 'a', 'a'.upper() is 'A', ''.join([]) is '')", "ok (True, True, True)"},
      {"(''.join(['a']) is 'a', 'a'.center(1) is 'a', 'ab'.partition('b')[0] is 'a', 'a b'.split()[1] is 'b')",
       "ok (True, True, True, True)"},
  });
}

// Some of these names are real elsewhere: tabsize and keepends are keyword names of str methods,
// and append belongs to list. Being a known name must not make one callable on a str. The later
// cases build the receiver by concatenation, and the message has to stay the same as for a
// literal.
TEST(StrMethods, NamesThatAreNoMethodsAreAttributeErrors) {
  expect_programs({
      {"'abc'.tabsize()", "AttributeError: 'str' object has no attribute 'tabsize'"},
      {"'abc'.keepends()", "AttributeError: 'str' object has no attribute 'keepends'"},
      {"'abc'.append(1)", "AttributeError: 'str' object has no attribute 'append'"},
      {"('ab' + 'c').base()", "AttributeError: 'str' object has no attribute 'base'"},
      {"('ab' + 'c').nosuchmethod()", "AttributeError: 'str' object has no attribute 'nosuchmethod'"},
      {"('ab' + 'c').__len__()", "AttributeError: 'str' object has no attribute '__len__'"},
  });
}

// Wording depends on how a method takes its arguments, so the forms are not interchangeable:
// 'str.find expected at least 1 argument' has no parentheses, while 'str.partition() takes exactly
// one argument' does. Counts in the keyword cases may cover positional arguments only, hence '(0
// given)' for partition(sep='a'). The order of conversion shows too: find(5, 'x') complains about
// the text first, startswith(5, 'x') about the bound first, and split('', 'x') about the limit
// before the empty separator.
TEST(StrMethods, BindingMessages) {
  const std::vector<testing::ProgramCase> cases = {
      {"'abc'.upper(1)", "TypeError: str.upper() takes no arguments (1 given)"},
      {"'abc'.upper(x=1)", "TypeError: str.upper() takes no keyword arguments"},
      {"'abc'.isalpha(x=1)", "TypeError: str.isalpha() takes no keyword arguments"},
      {"'abc'.find()", "TypeError: str.find expected at least 1 argument, got 0"},
      {"'abc'.find('a', 0, 1, 2)", "TypeError: str.find expected at most 3 arguments, got 4"},
      {"'abc'.find('a', start=0)", "TypeError: str.find() takes no keyword arguments"},
      {"'abc'.partition()", "TypeError: str.partition() takes exactly one argument (0 given)"},
      {"'abc'.partition('a', 'b')", "TypeError: str.partition() takes exactly one argument (2 given)"},
      {"'abc'.partition(sep='a')", "TypeError: str.partition() takes exactly one argument (0 given)"},
      {"'abc'.join('a', x=1)", "TypeError: str.join() takes exactly one argument (1 given)"},
      {"'abc'.strip(chars='a')", "TypeError: str.strip expected at most 1 argument, got 0"},
      {"'abc'.strip('a', 'b')", "TypeError: str.strip expected at most 1 argument, got 2"},
      {"'abc'.center()", "TypeError: str.center expected at least 1 argument, got 0"},
      {"'abc'.center(1, 'a', 'b')", "TypeError: str.center expected at most 2 arguments, got 3"},
      {"'abc'.split(maxsplit=1)", "ok ['abc']"},
      {"'a'.replace(old='a', new='b')", "TypeError: replace() takes at least 2 positional arguments (0 given)"},
      {"'abc'.find(5)", "TypeError: expected str"},
      {"'abc'.find(5, 'x')", "TypeError: expected str"},
      {"'abc'.startswith(5, 'x')", "TypeError: slice indices must be integers or None or have an __index__ method"},
      {"'a'.split('', 'x')", "TypeError: 'str' object cannot be interpreted as an integer"},
      {"'a'.split(1)", "TypeError: expected str"},
      {"'ab\\n'.splitlines(keepends=0.0)", "ok ['ab\\n']"},
      {"'abc'.encode('utf-8', 'strict', 'x')", "TypeError: encode() takes at most 2 arguments (3 given)"},
      {"'abc'.expandtabs(tabsize=4, x=1)", "TypeError: expandtabs() takes at most 1 keyword argument (2 given)"},
  };
  expect_programs(cases);
  // A heap str receiver binds the same way.
  for (const auto& c : cases) {
    // This takes the first dot in the source, so the receiver literal must not contain one and
    // each case must be a single expression that starts with the receiver. Later dots, as in
    // keepends=0.0, do no harm. Without any dot, the second substr below would throw
    // std::out_of_range.
    const size_t dot = c.source.find('.');
    // For example, 'abc'.upper(1) becomes ''.join(['abc']).upper(1). For a receiver of one
    // character the join returns the interned str, as the interning test above shows, so those
    // cases do not get a new object.
    const std::string heap_source = "''.join([" + c.source.substr(0, dot) + "])" + c.source.substr(dot);
    // A new harness for each case keeps one program's state out of the next.
    testing::RunHarness h;
    // EXPECT_EQ lets the loop go on after a mismatch, so the rewritten source is printed to tell
    // which case failed.
    EXPECT_EQ(h.run(heap_source).summary(), c.expected) << heap_source;
  }
}

TEST(StrMethods, ArgumentsAreReleasedOnErrorPaths) {
  // The leak audit of every run checks that each argument object was
  // released, also when the call failed.
  expect_programs({
      {with_msg("class I:\n    def __index__(self):\n        return 'a'\n"
                "msg(lambda: 'a'.ljust(I()), TypeError)"),
       "ok '__index__ returned non-int (type str)'"},
      {with_msg("msg(lambda: 'abc'.find([1], [2], [3]), TypeError)"), "ok 'expected str'"},
      {with_msg("msg(lambda: 'abc'.find('a', [2], [3]), TypeError)"),
       "ok 'slice indices must be integers or None or have an __index__ method'"},
      {with_msg("msg(lambda: 'abc'.replace(['a'], ['b'], ['c']), TypeError)"), "ok 'expected str'"},
      {with_msg("msg(lambda: 'abc'.replace('a', 'b', [3]), TypeError)"),
       "ok \"'list' object cannot be interpreted as an integer\""},
      {with_msg("msg(lambda: 'abc'.center(3, ['x']), TypeError)"), "ok 'expected str'"},
      {with_msg("msg(lambda: ''.join([[1], 'a']), TypeError)"),
       "ok 'sequence item 0: expected str instance, list found'"},
      {with_msg("msg(lambda: 'a'.upper([1]), TypeError)"), "ok 'str.upper() takes no arguments (1 given)'"},
      {with_msg("msg(lambda: 'a'.encode([1], [2]), TypeError)"),
       "ok \"encode() argument 'encoding' must be str, not list\""},
      {with_msg("msg(lambda: 'a'.nomethod([1]), AttributeError)"), "ok \"'str' object has no attribute 'nomethod'\""},
      {with_msg("msg(lambda: 'a'.startswith(([1], 'x')), TypeError)"),
       "ok 'tuple for startswith must only contain str, not list'"},
  });
}

// A bool counts as 0 or 1, so find('c', True) starts at index 1, while None and floats are refused
// as a width. Search bounds beyond the machine range are clamped, which is why -2**70 and 2**70
// work in find, whereas a width of that kind raises OverflowError in the layout tests.
TEST(StrMethods, IndexArgumentsGoThroughDunderIndex) {
  expect_programs({
      {"class I:\n    def __index__(self):\n        return 3\n('ab'.ljust(I(), '*'), 'abcd'.find('d', I()), "
       "'a,b,c,d'.split(',', I()))",
       "ok ('ab*', 3, ['a', 'b', 'c', 'd'])"},
      {"('a'.center(True, 'x'), 'abc'.find('c', True), 'abc'[1:].zfill(False))", "ok ('a', 2, 'bc')"},
      {"'a'.ljust(None)", "TypeError: 'NoneType' object cannot be interpreted as an integer"},
      {"'a'.ljust(1.5)", "TypeError: 'float' object cannot be interpreted as an integer"},
      {"class C:\n    pass\n'a'.ljust(C())", "TypeError: 'C' object cannot be interpreted as an integer"},
      {"'abc'.find('c', -2**70, 2**70)", "ok 2"},
  });
}

}  // namespace
}  // namespace jeq::interp
