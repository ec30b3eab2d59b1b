// The re module over the PCRE2 engine: whole programs (with the JIT on and
// off), the pattern translation, match iteration, templates, the
// compiled-pattern cache, and the limits every search runs under.
#include <gtest/gtest.h>

#include <string>

#include "interp/types/re/engine.h"
#include "interp/types/re/translate.h"
#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::RunHarness;

// Runs each case with the JIT on and off: results must not depend on it.
class ReProgram : public ::testing::TestWithParam<bool> {
 protected:
  // The JIT switch lies outside the harness, so it has to be set before the test body creates and
  // runs its programs.
  void SetUp() override { re::set_jit_enabled(GetParam()); }
  // Puts the JIT back on, since the setting would otherwise carry over from an "Off" case into
  // whatever test runs next in the same process.
  void TearDown() override { re::set_jit_enabled(true); }

  static void expect(const std::vector<testing::ProgramCase>& cases) { testing::expect_programs(cases); }
};

// Returns the value of a call that succeeds and the repr of the exception of one that fails, so
// both kinds can stand in one list. The repr is a string, so the list's own repr quotes and
// escapes it a second time, which is why the expected texts carry doubled backslashes. It imports
// re itself, so the bodies need not.
const char* const kErr =
    "import re\n"
    "def err(f):\n"
    "    try:\n"
    "        return f()\n"
    "    except Exception as e:\n"
    "        return repr(e)\n";

// The conversion to std::string is needed because kErr is a bare pointer. It also lets each case
// pass just its own lines.
std::string with_err(const std::string& body) { return std::string(kErr) + body; }

TEST_P(ReProgram, ModuleFunctionsAndMatchObjects) {
  // An empty match directly after a non-empty one is not reported. For 'x*' over 'axb' the matches
  // are the empty one at 0, 'x' at 1 to 2, and the empty one at 3, giving ['', 'x', '']; split and
  // sub follow the same rule. A negative count makes sub return the very string it was given, and
  // a negative maxsplit leaves the string whole. The repr of finditer's result shows a finished
  // list of matches.
  expect({
      {"import re\n(re.findall(r'(\\w+)=(\\d+)', 'a=1, bc=22, d=x, \u00e9=3'), re.sub(r'(\\w+)=(\\d+)', r'\\2:\\g<1>', "
       "'a=1 b=2'), re.split(r',\\s*', 'a, b,c'), re.search('b', '\u00e9\u00e9b').span(), re.findall('x*', 'axb'), "
       "re.sub('x*', '-', 'abxd'))",
       "ok ([('a', '1'), ('bc', '22'), ('\u00e9', '3')], '1:a 2:b', ['a', 'b', 'c'], (2, 3), ['', 'x', ''], "
       "'-a-b-d-')"},
      {"import re\nm = re.search(r'(?P<k>\\w+)=(\\d+)?', 'x: key=')\n(m.group(), m.groups(), m.group('k'), m.span(2), "
       "m.start(1), m.groupdict(''), m[1], m.string)",
       "ok ('key=', ('key', None), 'key', (-1, -1), 3, {'k': 'key'}, 'key', 'x: key=')"},
      {"import re\nm = re.search('(a)(x)?', 'ab')\n(m.group(True), m.group(False), m.group(0, 1), m.groups(), "
       "m.groupdict())",
       "ok ('a', 'a', ('a', 'a'), ('a', None), {})"},
      {"import re\nm = re.search(r'(\u00e9+)(b)', 'x\u00e9\u00e9b')\n(m.span(), m.span(1), m.end(2), m, repr(m))",
       "ok ((1, 4), (1, 3), 4, <re.Match object; span=(1, 4), match='\u00e9\u00e9b'>, \"<re.Match object; span=(1, 4), "
       "match='\u00e9\u00e9b'>\")"},
      {"import re\np = re.compile('a|b', re.I)\n(p.match('xb'), p.search('xB').span(), p.fullmatch('A').group(), "
       "re.fullmatch('a|ab', 'ab').group(), p, p.pattern, p.flags, p == re.compile('a|b', 2), p == re.compile('a|b'))",
       "ok (None, (1, 2), 'A', 'ab', re.compile('a|b', re.IGNORECASE), 'a|b', 2, True, False)"},
      {"import re\n(re.finditer('a', 'aa'), [m.span() for m in re.finditer('\u00e9', 'a\u00e9\u00e9')], "
       "re.split(',', 'a,b,c', maxsplit=1), re.split(',', 'a,b', maxsplit=-1), re.split('x*', 'axb'), "
       "re.compile('a').sub('x', 'aa', 1), re.sub('a', '', 'aaa', count=True), re.escape('\\t'), re.escape(''))",
       "ok ([<re.Match object; span=(0, 1), match='a'>, <re.Match object; span=(1, 2), match='a'>], [(1, 2), (2, 3)], "
       "['a', 'b,c'], ['a,b'], ['', 'a', 'b', ''], 'xa', 'aa', '\\\\\\t', '')"},
      {"import re\ns = 'abc'\n(re.sub('x', 'y', s, count=-1) is s, re.sub('x', 'y', s) is s, re.search('', '').span(), "
       "re.search('a', ''))",
       "ok (True, False, (0, 0), None)"},
  });
}

// The nested repeat in (a+)+$ can divide 40 letters in 2**39 ways before giving up at the '!', so
// the backtracking limit ends it, with the same message in both JIT modes. Positions in parse
// errors move with the flags: '(' alone fails at 1, and with re.I at 5, four further on, the
// length of a leading (?i).
TEST_P(ReProgram, ErrorsOfTheFunctions) {
  // Several cases fix which error wins when more than one thing is wrong. re.search('(', 5)
  // reports the pattern and not the subject, and sub with a replacement of None and count='x'
  // reports the count. Flags of 65536 are refused with the same message as -1, while a false flags
  // value is accepted beside a compiled pattern. Two re.compile calls give distinct objects even
  // for the same pattern.
  expect({
      {with_err(
           "[err(lambda: re.compile('(')), err(lambda: re.compile('(', re.I)), err(lambda: re.compile(r'(a)\\2')), "
           "err(lambda: re.compile('(?<=a+)b')), err(lambda: re.compile(r'a\\C')), "
           "err(lambda: re.search(r'(a+)+$', 'a' * 40 + '!'))]"),
       "ok [\"re.PatternError('Parsing error at position 1: Opening parenthesis without closing parenthesis')\", "
       "\"re.PatternError('Parsing error at position 5: Opening parenthesis without closing parenthesis')\", "
       "\"re.PatternError('Error compiling regex: Invalid back reference to group 2')\", "
       "\"re.PatternError('Error compiling regex: Look-behind assertion without constant size')\", "
       "\"re.PatternError('Parsing error at position 1: Invalid escape: \\\\\\\\C')\", "
       "\"re.PatternError('Error executing regex: Max limit for backtracking count exceeded')\"]"},
      {with_err(
           "p = re.compile('a')\n[re.compile(p) is p, re.compile(p, False) is p, re.compile('a') is re.compile('a'), "
           "re.compile('a', re.ASCII).flags, err(lambda: re.compile(p, re.I)), err(lambda: re.search('a', 'b', "
           "65536)), "
           "err(lambda: re.search('a', 'b', -1)), err(lambda: re.search('a', 'b', 2 ** 70)), "
           "err(lambda: re.search('a', 'b', 2.0)), err(lambda: re.search(b'a', 'a')), err(lambda: re.search('a', "
           "b'a')), "
           "err(lambda: re.search('a', 5)), err(lambda: re.search('(', 5)), re.sub('a', 'b', 'aaa', count=2), "
           "re.escape('a.b_!\u00e9'), err(lambda: re.escape(b'a')), err(lambda: re.sub('a', len, 'a')), "
           "err(lambda: re.sub('a', None, 'a', count='x')), err(lambda: re.split('a', 'a', maxsplit='x'))]"),
       "ok [True, True, False, 256, \"ValueError('cannot process flags argument with a compiled pattern')\", "
       "\"TypeError('flags must be a non-negative integer')\", \"TypeError('flags must be a non-negative integer')\", "
       "\"TypeError('flags must be a non-negative integer')\", "
       "'TypeError(\"unsupported operand type(s) for &: \\'float\\' and \\'int\\'\")', "
       "\"TypeError('first argument must be string or compiled pattern')\", "
       "\"TypeError('cannot use a string pattern on a bytes-like object')\", "
       "'TypeError(\"expected string or bytes-like object, got \\'int\\'\")', "
       "\"re.PatternError('Parsing error at position 1: Opening parenthesis without closing parenthesis')\", 'bba', "
       "'a\\\\.b_!\u00e9', \"TypeError('decoding to str: need a bytes-like object, bytes found')\", "
       "\"TypeError('callable replacement is not yet supported in re.sub()')\", "
       "'TypeError(\"\\'str\\' object cannot be interpreted as an integer\")', "
       "'TypeError(\"\\'str\\' object cannot be interpreted as an integer\")']"},
      {"import re\nre.sub('a', lambda m: m.group(0).upper(), 'aaa')",
       "TypeError: callable replacement is not yet supported in re.sub()"},
      {with_err(
           "m = re.search('(?P<k>x)', 'x')\np = re.compile('a')\n[err(lambda: m.group(3)), err(lambda: m.start('k')), "
           "err(lambda: m.start(1, 2)), err(lambda: m.group(1.0)), err(lambda: p.match('a', 'b')), "
           "err(lambda: p.match(string='a')), err(lambda: p.search(5)), err(lambda: next(re.finditer('a', 'aa'))), "
           "err(lambda: p.nope()), err(lambda: m.nope())]"),
       "ok [\"IndexError('no such group')\", \"IndexError('no such group')\", "
       "\"TypeError('re.Match.start expected at most 1 argument, got 2')\", \"IndexError('no such group')\", "
       "\"TypeError('Pattern.match() takes exactly one argument (2 given)')\", "
       "\"TypeError('Pattern.match() takes exactly one argument (0 given)')\", "
       "\"TypeError('expected string, not int')\", 'TypeError(\"\\'list\\' object is not an iterator\")', "
       "'AttributeError(\"\\'re.Pattern\\' object has no attribute \\'nope\\'\")', "
       "'AttributeError(\"\\'re.Match\\' object has no attribute \\'nope\\'\")']"},
  });
}

// Python's meaning where the engine's syntax differs, and the refusals of
// what Python's grammar lacks.
TEST_P(ReProgram, TranslationKeepsPythonsMeaning) {
  // Some escapes mean something else to PCRE2 and must be rewritten: its \Z also matches before a
  // final newline, and its \v is a whole class of vertical space where Python means \x0b alone.
  // (?m)^ must also match after a newline that ends the subject. The refused list keeps PCRE2's
  // own constructs from reaching the engine: in '(*LIMIT_MATCH=1)a' the star is read as a repeat
  // with nothing before it, so a pattern cannot set engine limits. The last pattern nests 251
  // groups and fails at position 250, the innermost one.
  expect({
      {"import re\n(re.search('a$', 'a\\n').span(), re.search(r'a\\Z', 'a\\n'), re.search(r'a\\z', 'a').span(), "
       "re.findall('(?m)^', 'a\\n'), re.match('a{,2}', 'aaa').group(), re.match('a{,}', 'aaa').group(), "
       "re.findall(r'\\s', '\\x1c\\x85 '), re.findall(r'\\v', 'a\\x0bv'), "
       "re.search(r'\\N{LATIN SMALL LETTER E WITH ACUTE}', 'caf\u00e9').span(), re.search('\\\\u00e9|\\\\U0001F600', "
       "'\U0001F600').span(), re.compile('(?x)a # c').match('a').group(), re.match('(?x) a  b # c', 'ab').span(), "
       "re.match('a{x}', 'a{x}').group(), re.match('(?a)\u00e9', '\u00e9').group())",
       "ok ((0, 1), None, (0, 1), ['', ''], 'aa', 'aaa', ['\\x1c', '\\x85', ' '], ['\\x0b'], (3, 4), (0, 1), 'a', "
       "(0, 2), 'a{x}', '\u00e9')"},
      {"import re\n(re.search(r'[\\S]+', ' ab ').group(), re.search(r'[^\\Sa]', 'ab c').span(), "
       "re.search(r'[a\\S]+', '  xa ').group(), re.findall(r'[^\\s]', 'a b'), re.findall('[]a]', 'a]'), "
       "re.findall('[[:a]', '[:a'), re.findall(r'[\\d-]', '1-x'), re.search(r'(?<=(a))b', 'ab').span(1), "
       "re.findall(r'\\b\\w+\\b', 'h\u00e9llo w\u00f6rld'), re.sub('(?P<n>b)', r'[\\g<n>]', 'abc'), "
       "re.findall('(a)(b)?', 'a'), re.findall('(a)|b', 'ab'), re.split('(,)', 'a,b'), "
       "re.match('(?i:A)b', 'ab').group(), re.match('(?i)(?-i:A)', 'a'), re.match(r'(?P<q>a)(?P=q)', 'aa').span())",
       "ok ('ab', (2, 3), 'xa', ['a', 'b'], ['a', ']'], ['[', ':', 'a'], ['1', '-'], (0, 1), ['h\u00e9llo', "
       "'w\u00f6rld'], 'a[b]c', [('a', '')], ['a', ''], ['a', 'b'], 'ab', None, (0, 2))"},
      {with_err(
           "[err(lambda: re.compile(p)) for p in ['a(?i)b', '(?C1)a', '(*LIMIT_MATCH=1)a', 'a)', '[a', '*', 'a\\\\', "
           "'a{3,2}', r'\\x1', r'\\U00110000', r'\\N{LATIN', '(?P<1>a)', '(?P=zz)', '(?R)', '(?1)', '(?&n)', "
           "'(?<n>a)', '(?P>n)', '(?|a)', r'\\K', r'\\R', r'\\p{L}', r'\\Qa', 'a**', '(?L)a', r'(a\\1)', "
           "r'\\2(a)(b)', '[z-a]', '(?#x', '(' * 251 + ')' * 251]]"),
       "ok [\"re.PatternError('Parsing error at position 1: General parsing error: global flags not at the start of "
       "the "
       "expression')\", \"re.PatternError('Parsing error at position 0: Unknown group flag: (?C')\", "
       "\"re.PatternError('Parsing error at position 1: Target of repeat operator is invalid')\", "
       "\"re.PatternError('Parsing error at position 1: General parsing error: unbalanced parenthesis')\", "
       "\"re.PatternError('Parsing error at position 0: Invalid character class')\", "
       "\"re.PatternError('Parsing error at position 0: Target of repeat operator is invalid')\", "
       "\"re.PatternError('Parsing error at position 1: Backslash without following character')\", "
       "\"re.PatternError('Parsing error at position 1: Invalid repeat syntax')\", "
       "\"re.PatternError('Parsing error at position 0: Invalid hex escape')\", "
       "\"re.PatternError('Parsing error at position 0: Invalid codepoint for hex or unicode escape')\", "
       "\"re.PatternError('Parsing error at position 0: Unicode escape not closed')\", "
       "\"re.PatternError('Parsing error at position 0: Could not parse group name')\", "
       "\"re.PatternError('Error compiling regex: Invalid group name in back reference: zz')\", "
       "\"re.PatternError('Parsing error at position 0: Unknown group flag: (?R')\", "
       "\"re.PatternError('Parsing error at position 0: Unknown group flag: (?1')\", "
       "\"re.PatternError('Parsing error at position 0: Unknown group flag: (?&')\", "
       "\"re.PatternError('Parsing error at position 0: Unknown group flag: (?<n')\", "
       "\"re.PatternError('Parsing error at position 0: Unknown group flag: (?P>')\", "
       "\"re.PatternError('Parsing error at position 0: Unknown group flag: (?|')\", "
       "\"re.PatternError('Parsing error at position 0: Invalid escape: \\\\\\\\K')\", "
       "\"re.PatternError('Parsing error at position 0: Invalid escape: \\\\\\\\R')\", "
       "\"re.PatternError('Parsing error at position 0: Invalid escape: \\\\\\\\p')\", "
       "\"re.PatternError('Parsing error at position 0: Invalid escape: \\\\\\\\Q')\", "
       "\"re.PatternError('Parsing error at position 2: General parsing error: multiple repeat')\", "
       "'re.PatternError(\"Parsing error at position 2: General parsing error: bad inline flags: cannot use \\'L\\' "
       "flag "
       "with a str pattern\")', "
       "\"re.PatternError('Parsing error at position 2: General parsing error: cannot refer to an open group')\", "
       "\"re.PatternError('Parsing error at position 0: General parsing error: invalid group reference 2')\", "
       "\"re.PatternError('Parsing error at position 1: General parsing error: bad character range z-a')\", "
       "\"re.PatternError('Parsing error at position 0: General parsing error: missing ), unterminated comment')\", "
       "\"re.PatternError('Parsing error at position 250: Pattern too deeply nested')\"]"},
  });
}

// References are inserted by name or number, and one that names no group, such as \g<2> or \12
// here, inserts nothing, as does a group that did not take part. In \1a the letter is read as part
// of the reference, so the result is empty; \g<1>a keeps them apart and gives 'xa'. \0 is the
// whole match.
TEST_P(ReProgram, ReplacementTemplates) {
  // The results are reprs, so a backslash in them is doubled once by Python and again by the C++
  // literal. A dollar sign in a template is plain text: '$1' and '$$' come out unchanged. An
  // escape that is no reference, such as \n, stays a backslash and a letter.
  expect({
      {"import re\n[re.sub('(x)', t, 'x') for t in [r'\\1a', r'\\g<1>a', r'\\0\\0', '$1', r'\\g<>', r'\\g<a-b>', "
       "r'\\\\', "
       "r'\\n', r'\\g', r'a\\\\', '\\\\', r'\\g<2>', r'\\12', '$$']]",
       "ok ['', 'xa', 'xx', '$1', '${}', '${a-b}', '\\\\', '\\\\n', '\\\\g', 'a\\\\', '\\\\', '', '', '$$']"},
      {"import re\n(re.sub('(?P<w\u00e9>x)', r'\\g<w\u00e9>!', 'axb'), re.sub('(a)|b', r'[\\1]', 'ab'))",
       "ok ('ax!b', '[a][]')"},
  });
}

// Runs each TEST_P of the fixture twice and ends the test names in On or Off, so a failure shows
// which JIT mode it came from.
INSTANTIATE_TEST_SUITE_P(Jit, ReProgram, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// The full result would be 1000 * 1000 = 1,000,000 characters. The refusal comes at 200,800 bytes,
// just past the limit, so the output is charged while it grows and not once it is complete.
TEST(ReLimits, SubAndFinditerOutputsAreBoundedByTheMemoryLimit) {
  RunHarness h;
  h.memory_limit(200000);
  EXPECT_EQ(h.run("import re\nre.sub('a', 'b' * 1000, 'a' * 1000)").summary(),
            "MemoryError: memory limit exceeded: 200800 bytes > 200000 bytes");
  // The counterpart inside the limit: 1000 matches of 100 characters make 100,000, which fits in
  // 200,000 bytes, so a large result is not refused merely for its size.
  RunHarness fits;
  fits.memory_limit(200000);
  EXPECT_EQ(fits.run("import re\nlen(re.sub('a', 'b' * 100, 'a' * 1000))").summary(), "ok 100000");
}

// A search that would outlive the run ends it at the deadline, checked at
// each start position, for one search and for an iteration.
TEST(ReLimits, TheDeadlineEndsSearchesAndIterations) {
  for (const char* call : {"re.search", "re.findall", "re.sub"}) {
    RunHarness h;
    // Starts the run with 990 ms of its 1000 ms already used, leaving 10 ms, so the test reaches
    // the deadline without running for a second.
    h.time_limit_ms(1000).time_used(Duration::from_nanos(990000000));
    // No match exists, because the only 'y' follows a 'z'. Each run of 12 x's makes (x+x+)+
    // backtrack, but a run is short, so the work comes from 300,000 repetitions and not from one
    // runaway attempt. The closing 'y' matters: without one the engine could reject the subject at
    // once for lacking a required letter. re.sub needs its replacement argument slipped in before
    // the subject.
    std::string source = std::string("import re\n") + call + "(r'(x+x+)+y', " +
                         (std::string(call) == "re.sub" ? "'', " : "") + "('x' * 12 + 'z') * 300000 + 'y')";
    auto out = h.run(source);
    EXPECT_EQ(out.type, "TimeoutError") << call << ": " << out.summary();
  }
}

// (a|b)* takes the 100,000 letters before the 'c' and has to remember a way back for each of them,
// which outgrows the space the 400,000 byte limit allows. The program can catch the result as
// re.error, unlike a run that ends in a MemoryError, and the text is the same with and without the
// JIT.
TEST(ReLimits, TheHeapLimitFollowsTheMemoryLimit) {
  for (bool jit : {true, false}) {
    // This test does not use the fixture, so it turns the switch itself and must restore it after
    // the loop.
    re::set_jit_enabled(jit);
    RunHarness h;
    h.memory_limit(400000);
    EXPECT_EQ(h.run("import re\ntry:\n    r = re.search(r'(a|b)*d', 'ab' * 50000 + 'cd')\nexcept re.error as e:\n"
                    "    r = str(e)\nr")
                  .summary(),
              "ok 'Error executing regex: Max stack size exceeded for backtracking'")
        << jit;
  }
  // Reached even when an expectation above fails, since EXPECT_EQ does not leave the test.
  re::set_jit_enabled(true);
}

// A pattern whose translation would grow past anything the engine can
// hold is refused without building it.
TEST(ReLimits, ATranslationPastTheEnginesSizeIsRefused) {
  // The pattern source is 80,000 characters long. Only the error type and part of the message are
  // compared, so the reported position is not fixed here. The message is optional, and value_or
  // turns a missing one into a text that cannot contain the phrase.
  RunHarness h;
  auto out = h.run("import re\nre.compile(r'\\s' * 40000)");
  EXPECT_EQ(out.type, "re.PatternError");
  EXPECT_NE(out.message.value_or("").find("General parsing error: regular expression is too large"), std::string::npos)
      << out.summary();
}

// The engine's Unicode tables decide \w for letters assigned after them.
TEST(ReLimits, LettersAfterTheEnginesUnicodeVersionAreNotWordCharacters) {
  // Fixes the version of the engine's tables, so an upgrade of the engine fails here and points to
  // the next expectation. U+1E030 was assigned in Unicode 15.0, so tables of 14.0.0 do not know it
  // as a letter: \w finds just the 'a', and \W finds the character itself.
  EXPECT_EQ(re::engine_unicode_version(), "14.0.0");
  RunHarness h;
  EXPECT_EQ(h.run("import re\n(re.findall(r'\\w', '\\U0001E030a'), re.findall(r'\\W', '\\U0001E030'))").summary(),
            "ok (['a'], ['\U0001E030'])");
}

// What each program compiles, read from the engine's counter.
uint64_t compiles_of(const std::string& source, std::string* summary = nullptr) {
  // The counter outlives a single run, so only the difference around the run counts. Each call
  // makes a new harness, and with it an empty cache: the 'a+b' compiled by one program below is
  // compiled again by the next. Callers that leave `summary` null check the count alone.
  const uint64_t before = re::compile_count();
  RunHarness h;
  auto out = h.run(source);
  if (summary != nullptr) *summary = out.summary();
  return re::compile_count() - before;
}

// The cache key is the pattern together with its flags, and a hit must leave the engine's counter
// untouched.
TEST(RePatternCache, CompilesOncePerPatternAndFlags) {
  std::string summary;
  EXPECT_EQ(compiles_of("import re\nfor i in range(1000):\n    re.search('a+b', 'xaab')", &summary), 1u);
  EXPECT_EQ(summary, "ok None");
  // i % 2 * 2 alternates between 0 and 2 (re.I), so 1000 searches use two keys and compile twice.
  // A cache that kept only the latest pattern would compile 1000 times.
  EXPECT_EQ(compiles_of("import re\nfor i in range(1000):\n    re.search('a+b', 'xaab', i % 2 * 2)"), 2u);
  // Match and fullmatch compile their anchored programs once, kept in the record.
  EXPECT_EQ(compiles_of("import re\nfor i in range(100):\n    re.match('a', 'a')\n    re.fullmatch('a', 'a')"), 3u);
  // 4,096 bytes are cached, 4,097 compiled on every call, alike in results.
  EXPECT_EQ(compiles_of("import re\np = 'a' * 4096\nfor i in range(10):\n    re.search(p, p)", &summary), 1u);
  EXPECT_EQ(compiles_of("import re\np = 'a' * 4097\nfor i in range(10):\n    r = re.search(p, p).span()\nr", &summary),
            10u);
  // The span covers the whole subject, which shows that a pattern too long for the cache still
  // gives the right match.
  EXPECT_EQ(summary, "ok (0, 4097)");
  // re.compile shares the record's program: a second call compiles nothing.
  EXPECT_EQ(
      compiles_of("import re\nps = [re.compile('a(b)') for i in range(10)]\n[p.search('ab').span(1) for p in ps][-1]",
                  &summary),
      1u);
  // The last of the ten pattern objects still finds its group at (1, 2). The objects are separate,
  // but the program behind them is shared.
  EXPECT_EQ(summary, "ok (1, 2)");
}

// The failing pattern is counted on each of the three attempts, so the counter includes compiles
// that fail, and nothing about the failure is kept. Each attempt must raise the same message
// again, and none may find a half-made record.
TEST(RePatternCache, AFailedCompileLeavesNoEntry) {
  std::string summary;
  EXPECT_EQ(compiles_of("import re\nr = []\nfor i in range(3):\n    try:\n        re.search('(?<=a+)b', 'b')\n"
                        "    except re.error as e:\n        r += [str(e)]\nr",
                        &summary),
            3u);
  EXPECT_EQ(summary,
            "ok ['Error compiling regex: Look-behind assertion without constant size', 'Error compiling regex: "
            "Look-behind assertion without constant size', 'Error compiling regex: Look-behind assertion without "
            "constant size']");
}

// A program past what the engine can hold is refused as a pattern error.
TEST(RePatternCache, AProgramTooLargeForTheEngineIsAPatternError) {
  // A repeat count of 20000 is below PCRE2's own maximum of 65535, so the syntax is accepted. It
  // is the 20,000 copies of the group that make the compiled program too large.
  RunHarness h;
  EXPECT_EQ(h.run("import re\nre.search('(?:abc){20000}', 'x')").summary(),
            "re.PatternError: Parsing error at position 5: General parsing error: regular expression is too large");
}

// The cache lives for one stretch of the run: after a pause the pattern is
// compiled again.
TEST(RePatternCache, APauseDropsTheCache) {
  const uint64_t before = re::compile_count();
  RunHarness h;
  // `ext` is defined nowhere in the program, so reading it pauses the run for a lookup. Answering
  // with a value lets the run resume and search again after the pause.
  h.on_lookup("ext", [] { return NameLookupResult{NameLookupResult::Found{TeskObject::integer(1)}}; });
  auto out = h.run("import re\nre.search('ab', 'ab')\nre.search('ab', 'ab')\nx = ext\nre.search('ab', 'xab').span()");
  EXPECT_EQ(out.summary(), "ok (1, 3)");
  EXPECT_EQ(out.pauses.size(), 1u);
  // The first two searches share one compile, and the search after the pause needs another. A
  // count of 1 would mean that the cache had survived the pause, and 3 that it did not work within
  // a stretch.
  EXPECT_EQ(re::compile_count() - before, 2u);
}

// The re and json modules keep their states in the machine side by side:
// each finds its own again within a stretch, and a pause drops both.
TEST(RePatternCache, KeepsItsStateBesideJsons) {
  const uint64_t before = re::compile_count();
  RunHarness h;
  // Makes `f` a host function, so calling it in the program pauses the run between the two halves.
  h.input("f", TeskObject::function(TeskFunction{"f", std::nullopt}));
  h.on_call_return("f", [] { return TeskObject::none(); });
  auto out = h.run(
      "import json, re\na = json.loads('\"abc\"')\nre.search('ab', 'ab')\nb = json.loads('\"abc\"')\n"
      "re.search('ab', 'ab')\nf()\nc = json.loads('\"abc\"')\nm = re.search('ab', 'xab')\n"
      "d = json.loads('\"abc\"')\n(a is b, b is c, c is d, m.span())");
  // Object identity stands in for a counter on the json side: equal strings loaded within one
  // stretch are the same object (a is b, c is d), and across the pause they are not (b is c). The
  // calls to the two modules alternate, so a state overwritten by the other module would break an
  // identity or add a compile.
  EXPECT_EQ(out.summary(), "ok (True, False, True, (1, 3))");
  EXPECT_EQ(out.pauses.size(), 1u);
  // One compile before the pause and one after it, although json was used between the searches in
  // each half.
  EXPECT_EQ(re::compile_count() - before, 2u);
}

// The translator alone: the engine's text for Python's syntax.
TEST(ReTranslate, WritesTheEnginesSyntax) {
  // A Python pattern and the exact text the translator must write for it.
  struct Case {
    const char* python;
    const char* engine;
  };
  // Each result opens with a callout, and the pattern is wrapped in a group so that a top-level
  // alternation stays behind the callout. Named groups become plain ones and their references
  // numbers: (?P<n>a)(?P=n) turns into (a)\g{1}. Under (?x) the blanks and comments are removed,
  // so the flag itself is not passed on. The \xc3\xa9 literal is split before the A because C++
  // would read that A as one more hex digit.
  const Case cases[] = {
      {"a\\Zb", "(?C255)(?:a\\zb)"},
      {"\\v", "(?C255)(?:\\x{b})"},
      {"a{,3}", "(?C255)(?:a{0,3})"},
      {"(?P<n>a)(?P=n)", "(?C255)(?:(a)\\g{1})"},
      {"(?x)a b#c\n", "(?C255)(?:ab)"},
      {"(?ims)a", "(?C255)(?:(?ims)a)"},
      {"(?au)a", "(?C255)(?:a)"},
      {"[^\\S]",
       "(?C255)(?:[\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
       "\\x{202f}\\x{205f}\\x{3000}])"},
      {"\\u00e9\\x41",
       "(?C255)(?:\xc3\xa9"
       "A)"},
      {"(?#c)(a)(?(1)b|c)", "(?C255)(?:(a)(?(1)b|c))"},
  };
  for (const Case& c : cases) {
    auto t = re::translate_pattern(c.python);
    // Must stop the test on failure, because the next line reads the translation, which exists
    // only on success.
    ASSERT_TRUE(t.ok()) << c.python << ": " << t.error().detail;
    EXPECT_EQ(t->text, c.engine) << c.python;
  }
  auto named = re::translate_pattern("(a)(?P<x>b)(?P<\xc3\xa9>c)");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->groups, 3u);
  // An ASSERT, since the lines after it index the second entry.
  ASSERT_EQ(named->names.size(), 2u);
  EXPECT_EQ(named->names[1].first, "\xc3\xa9");
  EXPECT_EQ(named->names[1].second, 3u);
}

}  // namespace
}  // namespace jeq::interp
