// The json module: dumps with its options and refusals, loads with its
// decode errors, and the string cache that lives for one stretch of a run.
#include <gtest/gtest.h>

#include <string>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;
using testing::RunHarness;
using testing::RunOutcome;

// err(f) gives str(e) of the exceptions these programs expect.
std::string with_err(const std::string& body) {
  // The body is appended at column zero after this prelude, so it must start with an unindented
  // statement, and its last expression is the program's result. Each except clause puts the kind
  // in front of the message, which lets one expected list tell a TypeError from a ValueError. An
  // exception outside these four kinds ends the program.
  return "import json\n"
         "def err(f):\n"
         "    try:\n"
         "        return f()\n"
         "    except ValueError as e:\n"
         "        return 'ValueError: ' + str(e)\n"
         "    except TypeError as e:\n"
         "        return 'TypeError: ' + str(e)\n"
         "    except OverflowError as e:\n"
         "        return 'OverflowError: ' + str(e)\n"
         "    except RecursionError as e:\n"
         "        return 'RecursionError: ' + str(e)\n" +
         body;
}

// The expected text is the repr of the result, so a backslash in the JSON appears doubled there
// and doubles once more in the C++ literal. Keys are sorted by their Python values, before they
// become text: 2 comes before 10, although the text "10" would sort before "2".
TEST(JsonDumps, LayoutsAndTexts) {
  // With ensure_ascii a character past U+FFFF becomes two escapes: U+1F600 less 0x10000 is 0xF600,
  // whose upper ten bits give d83d and lower ten bits give de00. An indent of True counts as 1. An
  // empty container writes no line break, so an indent of 10**18 costs nothing there. -(2**63) is
  // the lowest indent that is still accepted.
  expect_programs({
      {"import json\njson.dumps({'b': 1, 'a': [1, 2.5e16, None]}, indent=2, sort_keys=True)",
       "ok '{\\n  \"a\": [\\n    1,\\n    2.5e+16,\\n    null\\n  ],\\n  \"b\": 1\\n}'"},
      {"import json\n(json.dumps([1e16, 0.00001, 123.0, -0.0, '\u00e9\U0001F600', True, None]), "
       "json.dumps({2: 'x', 10: 'y'}, sort_keys=True, separators=(',', ':')), json.dumps('\u00e9', "
       "ensure_ascii=False))",
       "ok ('[1e+16, 1e-05, 123.0, -0.0, \"\\\\u00e9\\\\ud83d\\\\ude00\", true, null]', '{\"2\":\"x\",\"10\":\"y\"}', "
       "'\"\u00e9\"')"},
      // Indents: zero, negative and False break lines without indenting; a str is repeated per level.
      {"import json\n[json.dumps([1, [2]], indent=i) for i in (0, -3, False, True, '\\t')]",
       "ok ['[\\n1,\\n[\\n2\\n]\\n]', '[\\n1,\\n[\\n2\\n]\\n]', '[\\n1,\\n[\\n2\\n]\\n]', "
       "'[\\n 1,\\n [\\n  2\\n ]\\n]', '[\\n\\t1,\\n\\t[\\n\\t\\t2\\n\\t]\\n]']"},
      {"import json\n(json.dumps([], indent=4), json.dumps({}, indent=4, sort_keys=True), json.dumps([], "
       "indent=10**18),"
       " json.dumps([1], indent=-(2**63)))",
       "ok ('[]', '{}', '[]', '[\\n1\\n]')"},
      // Keys: numbers, None and bools are quoted texts; big ints are written whole.
      {"import json\n(json.dumps({3: 2, 2.5: 3, None: 4, True: 5, False: 6, 10**20: 7, float('nan'): 8}), "
       "json.dumps({(1, 2): 1, 'a': 2}, skipkeys=True), json.dumps([10**30, -10**19, float('inf'), float('-inf')]))",
       "ok ('{\"3\": 2, \"2.5\": 3, \"null\": 4, \"true\": 5, \"false\": 6, \"100000000000000000000\": 7, \"NaN\": "
       "8}', "
       "'{\"a\": 2}', '[1000000000000000000000000000000, -10000000000000000000, Infinity, -Infinity]')"},
      // Escapes: the table's short forms, other controls as \u, U+007F only with ensure_ascii.
      {"import json\n(json.dumps('\"\\\\\\b\\f\\n\\r\\t\\x01\\x7f/'), json.dumps('\\x7f\u00e9', ensure_ascii=False), "
       "json.dumps('a\\x00b', ensure_ascii=False))",
       "ok ('\"\\\\\"\\\\\\\\\\\\b\\\\f\\\\n\\\\r\\\\t\\\\u0001\\\\u007f/\"', '\"\\x7f\u00e9\"', '\"a\\\\u0000b\"')"},
      // One list twice side by side is no cycle; a tuple is an array; a one-character result is interned.
      {"import json\nx = [1]\n(json.dumps([x, x]), json.dumps((1, (2,))), json.dumps(1) is json.dumps(1), "
       "json.dumps({'a': {'b': []}}, separators=[';', '='], indent=1))",
       "ok ('[[1], [1]]', '[1, [2]]', True, '{\\n \"a\"={\\n  \"b\"=[]\\n }\\n}')"},
  });
}

// Each refusal runs inside its own lambda, so one failing call does not stop the others, and the
// order of the expected list is the order of the calls.
TEST(JsonDumps, RefusedOptionsAndValues) {
  // The indents 2**63 and -(2**63) - 1 lie one step outside the signed 64-bit range. Separators
  // are unpacked into exactly two values and the item separator is checked first: [1, 2] complains
  // about argument 6, while (',', 2) passes that check and fails on argument 5. 10**5000 has 5001
  // digits, over the limit of 4300, and is refused both as a value and as a key.
  expect_programs({
      {with_err(
           "from collections import deque\nx = []\nx.append(x)\n"
           "d = {}\nd['d'] = d\n"
           "[err(lambda: json.dumps(1, indent=1.5)), err(lambda: json.dumps(1, indent=2**63)),"
           " err(lambda: json.dumps(1, indent=-(2**63) - 1)),"
           " err(lambda: json.dumps(1, separators=[1, 2])), err(lambda: json.dumps(1, separators=(',', 2))),"
           " err(lambda: json.dumps(1, separators=(',',))), err(lambda: json.dumps(1, separators=(',', ':', ' '))),"
           " err(lambda: json.dumps(1, separators=',:')),"
           " err(lambda: json.dumps(float('nan'), allow_nan=False)),"
           " err(lambda: json.dumps({float('-inf'): 1}, allow_nan=False)),"
           " err(lambda: json.dumps(x)), err(lambda: json.dumps(d)), err(lambda: json.dumps({(1, 2): 1})),"
           " err(lambda: json.dumps(deque())), err(lambda: json.dumps(b'x')),"
           " err(lambda: json.dumps({1, 2})), err(lambda: json.dumps({1: 1, 'a': 2}, sort_keys=True)),"
           " err(lambda: json.dumps(10**5000)), err(lambda: json.dumps({10**5000: 1})),"
           " err(lambda: json.dumps()), err(lambda: json.dumps(1, 2)), err(lambda: json.dumps(1, indnt=2))]"),
       "ok ['TypeError: indent must be None, an integer or a string', "
       "'OverflowError: Python int too large to convert to C ssize_t', "
       "'OverflowError: Python int too large to convert to C ssize_t', "
       "'TypeError: make_encoder() argument 6 must be str, not int', "
       "'TypeError: make_encoder() argument 5 must be str, not int', "
       "'ValueError: not enough values to unpack (expected 2, got 1)', "
       "'ValueError: too many values to unpack (expected 2, got 3)', "
       "'TypeError: cannot unpack non-iterable str object', "
       "'ValueError: Out of range float values are not JSON compliant: nan', "
       "'ValueError: Out of range float values are not JSON compliant: -inf', "
       "'ValueError: Circular reference detected', 'ValueError: Circular reference detected', "
       "'TypeError: keys must be str, int, float, bool or None, not tuple', "
       "'TypeError: Object of type deque is not JSON serializable', "
       "'TypeError: Object of type bytes is not JSON serializable', "
       "'TypeError: Object of type set is not JSON serializable', "
       "\"TypeError: '<' not supported between instances of 'str' and 'int'\", "
       "'ValueError: Exceeds the limit (4300 digits) for integer string conversion; use sys.set_int_max_str_digits() "
       "to increase the limit', "
       "'ValueError: Exceeds the limit (4300 digits) for integer string conversion; use sys.set_int_max_str_digits() "
       "to increase the limit', "
       "\"TypeError: dumps() missing 1 required positional argument: 'obj'\", "
       "'TypeError: dumps() takes 1 positional argument but 2 were given', "
       "\"TypeError: JSONEncoder.__init__() got an unexpected keyword argument 'indnt'\"]"},
  });
}

// The good dumps([1]) between the two failures is what proves the depth is given back: if the
// first error left its levels counted, this shallow call would fail as well. Lists, tuples and
// dict values are each tried, so a container kind that failed to unwind would show up.
TEST(JsonDumps, NestingPastTheRecursionLimitRestoresTheDepth) {
  for (const char* nest : {"x = [x]", "x = (x,)", "x = {'k': x}"}) {
    RunHarness h;
    // The nest statement becomes the loop's body, which is why the text before it ends in four
    // spaces. No recursion limit is set here, so 2000 levels must exceed the harness's default.
    const RunOutcome r = h.run(with_err(std::string("x = 1\nfor i in range(2000):\n    ") + nest +
                                        "\n(err(lambda: json.dumps(x)), json.dumps([1]), err(lambda: json.dumps(x)))"));
    EXPECT_EQ(r.summary(),
              "ok ('RecursionError: maximum recursion depth exceeded', '[1]', "
              "'RecursionError: maximum recursion depth exceeded')")
        << nest;
  }
  // Just below the limit the text is written whole.
  RunHarness h;
  // The limit has to be set before the run. 200 admits the 199 lists of the next program.
  h.recursion_limit(200);
  // The 199 lists around the number 1 give 199 opening brackets, one digit and 199 closing
  // brackets, so 399 characters.
  EXPECT_EQ(h.run("import json\nx = 1\nfor i in range(199):\n    x = [x]\nlen(json.dumps(x))").summary(), "ok 399");
}

// The summary of a run under a memory limit of 1000000 bytes.
std::string under_memory_limit(const std::string& source) {
  // Each call has a harness of its own, so memory used by one program does not count against the
  // next.
  RunHarness h;
  h.memory_limit(1000000);
  return h.run(source).summary();
}

// Tests compare this prefix and leave the rest of the message open. A run that ends in an uncaught
// exception has a summary of its type, a colon and the message, whereas a successful one starts
// with "ok".
constexpr std::string_view kMemoryError = "MemoryError: memory limit exceeded: ";

// The programs leave the MemoryError uncaught, so it becomes the summary of the run.
TEST(JsonDumps, OutputAndIndentStayWithinTheMemoryLimit) {
  // The first two need a huge indent for a non-empty list. In the third the input is small, since
  // the list refers to one string of 100000 characters 20 times, but the output would need more
  // than 2000000 characters, twice the limit.
  for (const char* source :
       {"import json\njson.dumps([[1]], indent=10**18)", "import json\njson.dumps([[1]], indent=10**9)",
        "import json\njson.dumps(['x' * 100000] * 20)"}) {
    EXPECT_TRUE(under_memory_limit(source).starts_with(kMemoryError)) << source;
  }
  // The same indent passes with an empty list, because the indent text is not built until a line
  // has to be broken.
  EXPECT_EQ(under_memory_limit("import json\njson.dumps([], indent=10**18)"), "ok '[]'");
  // Without a configured limit the built-in ceiling refuses the indent.
  RunHarness h;
  EXPECT_TRUE(h.run("import json\njson.dumps([[1]], indent=10**18)").summary().starts_with(kMemoryError));
}

// The char value counts characters from zero and the column counts from one. In '["é", x]' the x
// is char 6 and column 7, although é takes two bytes in UTF-8, so byte offsets have to be turned
// into character offsets.
TEST(JsonLoads, DecodeErrors) {
  expect_programs({
      {"import json\ndef err(s):\n    try:\n        return json.loads(s)\n    except json.JSONDecodeError as e:\n"
       "        return str(e)\n"
       "[err(''), err('[1, 2'), err('[1,]'), err('{\"a\" 1}'), err('[\"\u00e9\", x]'), err('\"abc'), err('1 2'), "
       "err('[' * 201 + ']' * 201)]",
       "ok ['Expecting value: line 1 column 1 (char 0)', \"Expecting ',' delimiter: line 1 column 6 (char 5)\", "
       "'Illegal trailing comma before end of array: line 1 column 3 (char 2)', "
       "\"Expecting ':' delimiter: line 1 column 6 (char 5)\", 'Expecting value: line 1 column 7 (char 6)', "
       "'Unterminated string starting at: line 1 column 1 (char 0)', 'Extra data: line 1 column 3 (char 2)', "
       "'recursion limit exceeded: line 1 column 201 (char 200)']"},
      {"import json\ndef err(s):\n    try:\n        return json.loads(s)\n    except ValueError as e:\n"
       "        return str(e)\n"
       "[err('   '), err('\\n'), err('{\"a\": 1,}'), err('{\"a\": 1 ,  }'), err('\"a\\\\x\"'), err('\"\\\\u12x4\"'),"
       " err('{'), err('{1: 2}'), err('{\"a\": 1, 2}'), err('[1 2]'), err('{\"a\": 1 2}'), err('tru'), err('trux'),"
       " err('-'), err('1.'), err('1e+'), err('NaX'), err('\"a\\x01\"'), err('\"\\\\ud800\"'),"
       " err('\"\\\\ud800\\\\u0041\"'), err('\"\\\\udc00\"'), err('\"\\\\u12'),"
       " err('[\"\u00e9\u00e9\",\\n \"\u00e9\" x]'), err(b'[\"\\xff\"]')]",
       "ok ['Expecting value: line 1 column 4 (char 3)', 'Expecting value: line 2 column 1 (char 1)', "
       "'Illegal trailing comma before end of object: line 1 column 8 (char 7)', "
       "'Illegal trailing comma before end of object: line 1 column 9 (char 8)', "
       "'Invalid \\\\escape: line 1 column 3 (char 2)', 'Invalid \\\\uXXXX escape: line 1 column 3 (char 2)', "
       "\"Expecting ',' delimiter: line 1 column 2 (char 1)\", "
       "'Expecting property name enclosed in double quotes: line 1 column 2 (char 1)', "
       "'Expecting property name enclosed in double quotes: line 1 column 10 (char 9)', "
       "\"Expecting ',' delimiter: line 1 column 4 (char 3)\", \"Expecting ',' delimiter: line 1 column 9 (char 8)\", "
       "'Expecting value: line 1 column 4 (char 3)', 'expected ident: line 1 column 4 (char 3)', "
       "'invalid number: line 1 column 2 (char 1)', 'invalid number: line 1 column 3 (char 2)', "
       "'invalid number: line 1 column 4 (char 3)', 'invalid number: line 1 column 3 (char 2)', "
       "'control character (\\\\u0000-\\\\u001F) found while parsing a string: line 1 column 3 (char 2)', "
       "'lone leading surrogate in hex escape: line 1 column 8 (char 7)', "
       "'lone leading surrogate in hex escape: line 1 column 14 (char 13)', "
       "'invalid unicode code point: line 1 column 8 (char 7)', 'unexpected end of hex escape: line 1 column 6 (char "
       "5)', "
       "\"Expecting ',' delimiter: line 2 column 6 (char 12)\", 'invalid unicode code point: line 1 column 3 (char "
       "2)']"},
  });
}

// A repeated key keeps its first place in the dict but takes the last value, so "a" stays in front
// of "n" and holds the list. NaN is recognised by being unequal to itself.
TEST(JsonLoads, ValuesNumbersAndInputs) {
  // Integers on both sides of the signed 64-bit bounds must come back exact. -0 is the int 0 while
  // -0.0 keeps its sign, and 1e400 becomes inf rather than an error. 200 nested arrays are the
  // deepest accepted. The limit of 4300 counts digits without the sign, so a minus and 4300 ones
  // load and print as 4301 characters.
  expect_programs({
      {"import json\nx = json.loads('{\"a\": 1, \"a\": [2, 3.5, \"ab\", \"ab\"], \"n\": NaN, \"big\": "
       "123456789012345678901234567890}')\n(x['a'], x['a'][2] is x['a'][3], x['n'] != x['n'], x['big'], list(x))",
       "ok ([2, 3.5, 'ab', 'ab'], True, True, 123456789012345678901234567890, ['a', 'n', 'big'])"},
      {"import json\njson.loads(' [true, false, null, -0, -0.0, 1E2, 2.5e-3, -Infinity, Infinity, 1e400, -1e400, "
       "1e-400,"
       " 9223372036854775807, 9223372036854775808, -9223372036854775808, -9223372036854775809, \"\", \"x\","
       " \"\\\\u00e9\\\\ud83d\\\\ude00\\\\n\\\\/\", {}, [], {\"k\": {\"k\": []}}] ')",
       "ok [True, False, None, 0, -0.0, 100.0, 0.0025, -inf, inf, inf, -inf, 0.0, 9223372036854775807, "
       "9223372036854775808, -9223372036854775808, -9223372036854775809, '', 'x', '\u00e9\U0001F600\\n/', {}, [], "
       "{'k': {'k': []}}]"},
      {"import json\n(json.loads(b'{\"\\xc3\\xa9\": [1]}'), json.loads('[' * 200 + ']' * 200) is not None,"
       " json.loads(json.dumps({'t': '\u00e9\\u2028\\x00'})))",
       "ok ({'\u00e9': [1]}, True, {'t': '\u00e9\\u2028\\x00'})"},
      {with_err("[err(lambda: json.loads(5)), err(lambda: json.loads(None)), err(lambda: json.loads()),"
                " err(lambda: json.loads('1', 2)), err(lambda: json.loads('1' * 4301)), err(lambda: json.loads('[' + "
                "'1' * 4301 + ']')),"
                " len(str(json.loads('-' + '1' * 4300))), err(lambda: json.loads('1' * 4300 + '.5') > 0)]"),
       "ok ['TypeError: the JSON object must be str, bytes or bytearray, not int', "
       "'TypeError: the JSON object must be str, bytes or bytearray, not NoneType', "
       "\"TypeError: loads() missing 1 required positional argument: 's'\", "
       "'TypeError: loads() takes 1 positional argument but 2 were given', "
       "'ValueError: Exceeds the limit (4300 digits) for integer string conversion: value has 4301 digits; "
       "use sys.set_int_max_str_digits() to increase the limit', "
       "'ValueError: Exceeds the limit (4300 digits) for integer string conversion: value has 4301 digits; "
       "use sys.set_int_max_str_digits() to increase the limit', 4301, True]"},
  });
}

// The documents themselves fit within the limit; what exceeds it is the decoded value on top of
// them, so the check has to happen while loads builds its result.
TEST(JsonLoads, ContainersAndStringsAreCheckedAgainstTheMemoryLimit) {
  // In the last program s is cleared so that its 300000 characters are released before loading.
  // The document then holds about 600000 characters and the two decoded strings add 300000 each,
  // which passes 1000000.
  for (const char* source : {"import json\njson.loads('[' + '0,' * 100000 + '0]')",
                             "import json\njson.loads('{' + ','.join(f'\"{i}\": 0' for i in range(30000)) + '}')",
                             "import json\ns = 'x' * 300000\ndoc = json.dumps([s, s])\ns = None\njson.loads(doc)"}) {
    EXPECT_TRUE(under_memory_limit(source).starts_with(kMemoryError)) << source;
  }
  // A list of 20001 zeros fits, so the limit does not refuse large lists as such.
  EXPECT_EQ(under_memory_limit("import json\nlen(json.loads('[' + '0,' * 20000 + '0]'))"), "ok 20001");
}

// The decode error's details: the document is kept up to 65536 bytes.
TEST(JsonLoads, DecodeErrorData) {
  RunHarness audit;  // installs the leak audit of finished runs
  // The two sizes lie on either side of 65536, so one error carries its document and the other
  // goes without it.
  for (const size_t spaces : {size_t{2}, size_t{70000}}) {
    const std::string source = "import json\njson.loads(' ' * " + std::to_string(spaces) + " + '\\n[x]')";
    // The program is compiled and started by hand because the test reads the fields of the
    // exception, which a summary text does not show.
    auto program = CompiledProgram::compile(source, "test.py", {});
    ASSERT_TRUE(program.ok());
    PrintWriter print = PrintWriter::disabled();
    RunProgress done = run_start(std::move(*program), {}, ResourceTracker{}, print);
    const TeskException* e = done.get<TeskException>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->exc_type, ExcType::JsonDecodeError);
    const JsonErrorData* data = e->data.as_json();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->msg, "Expecting value");
    // The spaces fill positions 0 to spaces - 1, the newline follows at spaces, the bracket at
    // spaces + 1 and the x at spaces + 2. With two spaces that is 4.
    EXPECT_EQ(data->pos, spaces + 2);
    EXPECT_EQ(data->lineno, 2u);
    // The bracket is column 1 of the second line and the x column 2, whatever the number of spaces
    // on the first line.
    EXPECT_EQ(data->colno, 2u);
    // Position, line and column are still right when the document is dropped: the 70000 spaces run
    // passes the checks above without a doc.
    EXPECT_EQ(data->doc.has_value(), spaces < 65536);
    if (data->doc) {
      EXPECT_EQ(*data->doc, std::string(spaces, ' ') + "\n[x]");
    }
  }
}

// The cache makes equal short strings one object while one stretch of the
// run lasts; a pause drops it.
TEST(JsonStringCache, LivesForOneStretch) {
  // Sharing ends between 64 and 65 characters: the string of 64 is one object in both results, the
  // one of 65 is equal but separate. Dict keys share with list items, as "ab" shows.
  expect_programs({
      {"import json\na = json.loads('[\"ab\", \"' + 'x' * 64 + '\", \"' + 'y' * 65 + '\"]')\n"
       "b = json.loads('{\"ab\": [\"' + 'x' * 64 + '\", \"' + 'y' * 65 + '\"]}')\n"
       "(a[0] is list(b)[0], a[1] is b['ab'][0], a[2] is b['ab'][1], a[2] == b['ab'][1])",
       "ok (True, True, False, True)"},
  });
  // Calling f pauses the run and the registered callback resumes it with None, which splits the
  // program into two stretches.
  RunHarness h;
  h.input("f", TeskObject::function(TeskFunction{"f", std::nullopt}));
  h.on_call_return("f", [] { return TeskObject::none(); });
  const RunOutcome r = h.run(
      "import json\na = json.loads('\"abc\"')\nb = json.loads('\"abc\"')\nf()\nc = json.loads('\"abc\"')\n"
      "(a is b, a is c, a == c)");
  // a and b are loaded before the pause and are one object. c is loaded after it, so it is equal
  // to a but a new object, even though a itself is still alive.
  EXPECT_EQ(r.summary(), "ok (True, False, True)");
  // The pause count confirms that f really left the run; without a pause the identity results
  // would not say anything about dropping the cache.
  ASSERT_EQ(r.pauses.size(), 1u);
}

// The run is driven by hand so that the heap can be inspected while the program is paused.
TEST(JsonStringCache, APausedRunHoldsNoCache) {
  RunHarness audit;  // installs the leak audit of finished runs
  // The result of loads is discarded at once, so the cache is the one place that could still hold
  // the decoded string. The source literal does not match the search, because its text includes
  // the brackets and quotes.
  auto program = CompiledProgram::compile("import json\njson.loads('[\"cached text\"]')\nf()\n1", "test.py", {"f"});
  ASSERT_TRUE(program.ok());
  PrintWriter print = PrintWriter::disabled();
  std::vector<TeskObject> inputs;
  // The inputs are given in the order of the names passed to compile, here the single name f.
  inputs.push_back(TeskObject::function(TeskFunction{"f", std::nullopt}));
  RunProgress progress = run_start(std::move(*program), std::move(inputs), ResourceTracker{}, print);
  // The heap can be read through paused() below because the run is known to have stopped at the
  // call.
  ASSERT_NE(progress.get<FunctionCallPause>(), nullptr);
  Heap& heap = progress.paused()->heap();
  // Ids run from 1 up to, but not including, next_id, and those no longer live are skipped before
  // get is called.
  for (uint64_t id = 1; id < heap.next_id(); ++id) {
    if (!heap.is_live(id)) continue;
    // The pointer is null for a heap value that is not a str, which the check accepts.
    const HeapStr* s = heap.get(id).get<HeapStr>();
    EXPECT_TRUE(s == nullptr || s->text != "cached text") << "the cache's str outlived the pause";
  }
  // The run is resumed to its end so that the leak audit sees a finished run. This moves progress
  // away, and the heap reference is not used after it.
  RunProgress done =
      apply_os_call_result(std::move(progress), ExternalResult{ExternalResult::Return{TeskObject::none()}}, print);
  ASSERT_NE(done.get<RunComplete>(), nullptr);
}

}  // namespace
}  // namespace jeq::interp
