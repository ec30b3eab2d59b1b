// The bytes method table: dispatch for literal and heap receivers, binding
// and refusals, fromhex on the type, hex, and the fresh-result rule.
#include "interp/types/str/str_test_util.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;
using testing::with_msg;

// One program calls many methods, so a fault in the shared dispatch shows up beside the results of
// the others. fromhex is reached both through the type and through an instance, and the instance's
// own content plays no part: `b'xyz'.fromhex('41')` gives `b'A'`.
TEST(BytesMethods, TheMethodsHexAndFromhexTogether) {
  // Matches are taken without overlap from the side the method starts on, so `aaa` cut at `aa`
  // leaves the rest behind the cut for split and before it for rsplit. With rsplit(None, 1) the
  // trailing spaces go, but the part left uncut keeps its leading ones. Replacing an empty pattern
  // fills each gap, 3 in `ab`, so the count 5 is not used up. A negative start counts from the
  // end: -2 in 6 bytes begins at 4 and finds c at 5.
  expect_programs({
      {R"((b'abc'.hex(':'), b'\x01\x02\x03'.hex(':', 2), b'\x01\x02\x03'.hex(':', -2), b'\x01\x02\x03'.hex(b':'), )"
       R"(b'\x01\x02\x03'.hex(':', 0), b'\x01'.hex(None, 'x'), bytes.fromhex(' 41\u3000 42'), b'xyz'.fromhex('41'), )"
       R"(b'hello world3x'.title(), b'a'.center(4), b'+x'.zfill(3), b'aaa'.rsplit(b'aa'), b'aaa'.split(b'aa'), )"
       R"(b'  a b  '.rsplit(None, 1), b'a\x85b'.split(), b'\n\n'.splitlines(), b'abcbd'.rpartition(b'b'), )"
       R"(b'ab'.replace(b'', b'-', 5), b'abc'.replace(old=b'a', new=b'b'), b''.replace(b'', b'x'), )"
       R"(b'abc'.find(b'', 10), b'abcabc'.count(b'', 4, 1), b'abcabc'.find(b'c', -2), b'\x85a\x85'.strip(), )"
       R"(b'abcba'.strip(b'abcdefghijklmnopq'), b'ab'.removeprefix(b'abc')))",
       R"(ok ('61:62:63', '01:0203', '0102:03', '01:02:03', '010203', '01', b'AB', b'A', b'Hello World3X', )"
       R"(b' a  ', b'+0x', [b'a', b''], [b'', b'a'], [b'  a', b'b'], [b'a\x85b'], [b'', b''], (b'abc', b'b', b'd'), )"
       R"(b'-a-b-', b'bbc', b'x', 3, 1, 5, b'\x85a\x85', b'', b'ab'))"},
  });
}

// The exact texts matter because programs can read them, and with several faults in one call they
// also show which check runs first. `find('a', '0')` has a wrong needle and a wrong index, and the
// index is reported; `find('a')` alone complains about the needle.
TEST(BytesMethods, ArgumentErrorsNameTheMethod) {
  // startswith refuses the int at index 1 although `b'a'` at index 0 already matches, so a match
  // must not end the check of the tuple early. For hex, a count of 2**31 fails as too large for a
  // C int while 2**64 fails as too large for ssize_t: the number passes the wider conversion first
  // and the narrower one second. A separator of the wrong type is a TypeError, but one of the
  // right type with a wrong length or a non-ASCII character is a ValueError.
  expect_programs({
      {with_msg(
           R"([msg(lambda: b'abc'.casefold(), AttributeError), msg(lambda: b'abc'.upper(1), TypeError), )"
           R"(msg(lambda: b'abc'.find(b'a', start=0), TypeError), msg(lambda: b'abc'.strip(chars=b'a'), TypeError), )"
           R"(msg(lambda: b'abc'.find('a'), TypeError), msg(lambda: b'abc'.find(97), TypeError), )"
           R"(msg(lambda: b'abc'.find('a', '0'), TypeError), msg(lambda: b'abc'.rindex(b'x'), ValueError), )"
           R"(msg(lambda: b'abc'.startswith((b'a', 1)), TypeError), msg(lambda: b'a,b'.split(b''), ValueError), )"
           R"(msg(lambda: b'ab'.ljust(3, b'xy'), TypeError), msg(lambda: b'-'.join([b'a', 1]), TypeError), )"
           R"(msg(lambda: b'\x01'.hex('é'), ValueError), msg(lambda: b'\x01'.hex(sep=':'), NotImplementedError), )"
           R"(msg(lambda: bytes.fromhex('4 1'), ValueError), msg(lambda: bytes.fromhex('4'), ValueError), )"
           R"(msg(lambda: bytes.fromhex([1]), TypeError)])"),
       R"(ok ["'bytes' object has no attribute 'casefold'", 'bytes.upper() takes no arguments (1 given)', )"
       R"('bytes.find() takes no keyword arguments', 'bytes.strip expected at most 1 argument, got 0', )"
       R"("a bytes-like object is required, not 'str'", 'a bytes-like object is required', )"
       R"('slice indices must be integers or None or have an __index__ method', 'subsection not found', )"
       R"('startswith first arg must be bytes or a tuple of bytes, not tuple containing int at index 1', )"
       R"('empty separator', 'bytes.ljust() argument 2 must be a byte string of length 1, not bytes of length 2', )"
       R"('sequence item 1: expected a bytes-like object, int found', 'sep must be a single ASCII character', )"
       R"('bytes.hex() does not yet support keyword arguments', )"
       R"('non-hexadecimal number found in fromhex() arg at position 1', )"
       R"('fromhex() arg must contain an even number of hexadecimal digits', )"
       R"('fromhex() argument must be str, not list'])"},
      // Names inside the table's range that are no bytes methods, and names
      // outside it, fail alike.
      {with_msg(R"([msg(lambda: b'abc'.encode(), AttributeError), msg(lambda: b'abc'.keepends(), AttributeError), )"
                R"(msg(lambda: b'abc'.expandtabs(), AttributeError), msg(lambda: b'abc'.append(1), AttributeError), )"
                R"(msg(lambda: b'abc'.zork(), AttributeError), msg(lambda: (b'a' * 2).isdecimal(), AttributeError), )"
                R"(msg(lambda: bytes.zork('41'), AttributeError)])"),
       R"(ok ["'bytes' object has no attribute 'encode'", "'bytes' object has no attribute 'keepends'", )"
       R"("'bytes' object has no attribute 'expandtabs'", "'bytes' object has no attribute 'append'", )"
       R"("'bytes' object has no attribute 'zork'", "'bytes' object has no attribute 'isdecimal'", )"
       R"("type object 'bytes' has no attribute 'zork'"])"},
      {with_msg(
           R"([msg(lambda: b'abc'.upper(x=1), TypeError), msg(lambda: b'abc'.find(), TypeError), )"
           R"(msg(lambda: b'abc'.find(b'a', 0, 1, 2), TypeError), msg(lambda: b'abc'.strip(b'a', b'b'), TypeError), )"
           R"(msg(lambda: b'abc'.partition(sep=b'a'), TypeError), msg(lambda: b'abc'.partition(b'a', b'b'), TypeError), )"
           R"(msg(lambda: b'abc'.zfill(width=3), TypeError), msg(lambda: b'abc'.zfill(3, x=1), TypeError), )"
           R"(msg(lambda: b'abc'.center(), TypeError), msg(lambda: b'abc'.center(1, b'x', 2), TypeError), )"
           R"(msg(lambda: b'a b'.split(maxsplit=None), TypeError), msg(lambda: b'abc'.replace(b'a', b'x', None), TypeError), )"
           R"(msg(lambda: b'abc'.replace('a', b'x'), TypeError), msg(lambda: b'abc'.strip('a'), TypeError), )"
           R"(msg(lambda: b'abc'.ljust(5, 'x'), TypeError), msg(lambda: b'abc'.center(5, 1), TypeError), )"
           R"(msg(lambda: b'abc'.endswith('c'), TypeError), msg(lambda: b'abc'.endswith(None), TypeError), )"
           R"(msg(lambda: bytes.fromhex(), TypeError), msg(lambda: b'x'.hex(5), TypeError), )"
           R"(msg(lambda: b'x'.hex('ab'), ValueError), msg(lambda: b'x'.hex(':', 2**31), OverflowError), )"
           R"(msg(lambda: b'x'.hex(':', 2**64), OverflowError), msg(lambda: b'x'.hex(':', 'a'), TypeError)])"),
       R"(ok ['bytes.upper() takes no keyword arguments', 'bytes.find expected at least 1 argument, got 0', )"
       R"('bytes.find expected at most 3 arguments, got 4', 'bytes.strip expected at most 1 argument, got 2', )"
       R"('bytes.partition() takes exactly one argument (0 given)', )"
       R"('bytes.partition() takes exactly one argument (2 given)', )"
       R"('bytes.zfill() takes exactly one argument (0 given)', 'bytes.zfill() takes exactly one argument (1 given)', )"
       R"('bytes.center expected at least 1 argument, got 0', 'bytes.center expected at most 2 arguments, got 3', )"
       R"("'NoneType' object cannot be interpreted as an integer", )"
       R"("'NoneType' object cannot be interpreted as an integer", "a bytes-like object is required, not 'str'", )"
       R"("a bytes-like object is required, not 'str'", "a bytes-like object is required, not 'str'", )"
       R"('a bytes-like object is required', 'endswith first arg must be bytes or a tuple of bytes, not str', )"
       R"('endswith first arg must be bytes or a tuple of bytes, not NoneType', )"
       R"('bytes.fromhex() takes exactly one argument (0 given)', 'sep must be str or bytes', )"
       R"('sep must be a single ASCII character', 'Python int too large to convert to C int', )"
       R"('Python int too large to convert to C ssize_t', "'str' object cannot be interpreted as an integer"])"},
  });
}

// Identity is what counts here: a method that changes nothing must still hand back a new object,
// so returning the receiver as a shortcut would break these cases even though the contents are
// equal. This reaches into containers too, as with the first item of split() and of partition(),
// and holds for two empty results.
TEST(BytesMethods, ResultsAreNewObjectsAndHeapReceiversAnswerAsLiterals) {
  // The concatenation and the repetition build their receivers while the program runs, in contrast
  // to the plain literal beside them, and both kinds must split alike. In the fromhex case the
  // tab, the newline and the no-break space `\xa0` are all skipped between pairs, leaving the
  // three bytes 0a, 0b and ff.
  expect_programs({
      {"x = b'abc'\n(x.strip() is x, x.strip() == x)", "ok (False, True)"},
      {"x = b'ab' + b'c'\n(x.strip() is x, x.center(1) is x, x.zfill(0) is x, x.replace(b'z', b'y') is x, "
       "x.removeprefix(b'') is x, b''.strip() is b''.strip(), x.split()[0] is x, x.partition(b'z')[0] is x)",
       "ok (False, False, False, False, False, False, False, False)"},
      // One table for literal and heap receivers.
      {"x = b'a,b' + b',c'\n(x.split(b','), x.upper(), x.find(b'c'), x.hex(), x.fromhex('00'), "
       "(b'a' * 3).count(b'a'), b'a,b,c'.split(b','))",
       "ok ([b'a', b'b', b'c'], b'A,B,C', 4, '612c622c63', b'\\x00', 3, [b'a', b'b', b'c'])"},
      {"bytes.fromhex('0a 0B\\t\\nff\\xa0')", "ok b'\\n\\x0b\\xff'"},
  });
}

// The sign of the count picks the end from which groups are measured, and the short group falls at
// the other end. For 4 bytes, 3 gives `01-020304` and -3 gives `010203-04`. A count above the
// length leaves no place for a separator.
TEST(BytesHex, GroupsFromEitherEnd) {
  expect_programs({
      {"(b'\\x01\\x02\\x03'.hex(':', 1), b'\\x01\\x02\\x03'.hex(':'), b'\\x01\\x02\\x03\\x04'.hex('-', 3), "
       "b'\\x01\\x02\\x03\\x04'.hex('-', -3), b'\\x01\\x02'.hex(':', 5), b''.hex(':', 2), b''.hex(), "
       "b'\\x01'.hex(None, 2**80), b'\\xff\\x00'.hex(), b'\\x01\\x02'.hex(b'|', True))",
       "ok ('01:02:03', '01:02:03', '01-020304', '010203-04', '0102', '', '', '01', 'ff00', '01|02')"},
      {"(bytes.fromhex(''), bytes.fromhex('  '), bytes.fromhex('AbcD'), b'\\x00\\xff'.hex() == "
       "bytes.fromhex('00ff').hex())",
       "ok (b'', b'', b'\\xab\\xcd', True)"},
      {with_msg("[msg(lambda: bytes.fromhex('4 '), ValueError), msg(lambda: bytes.fromhex('é4'), ValueError), "
                "msg(lambda: bytes.fromhex('\\u3000 41x'), ValueError), msg(lambda: bytes.fromhex(b'41'), TypeError), "
                "msg(lambda: bytes.fromhex('41 4'), ValueError)]"),
       "ok ['non-hexadecimal number found in fromhex() arg at position 1', "
       "'non-hexadecimal number found in fromhex() arg at position 0', "
       "'non-hexadecimal number found in fromhex() arg at position 4', "
       "'fromhex() argument must be str, not bytes', "
       "'fromhex() arg must contain an even number of hexadecimal digits']"},
  });
}

// Pairs of ASCII digits and ASCII spaces are read two and one at a time;
// every other character one at a time. The positions in the errors count
// characters across both, whichever reading meets the fault.
TEST(BytesHex, FromhexPositionsAcrossPairsAndOtherCharacters) {
  expect_programs({
      {"cases = ['0a1B 2c g1', '0a1B2\\u00e9', '0a  1Bz', '0a\\u30001B 4', 'ab cd ef 0', '\\u00e90a', "
       "'0a\\u00e9', ' 0a x', '0aGG', '0a1B \\u3000 2c\\t3D\\n4e\\u20285f', '0a1b2', 'a 0']\n"
       "out = []\nfor c in cases:\n    try:\n        out.append(bytes.fromhex(c))\n"
       "    except ValueError as e:\n        out.append(str(e))\nout",
       "ok ['non-hexadecimal number found in fromhex() arg at position 8', "
       "'non-hexadecimal number found in fromhex() arg at position 5', "
       "'non-hexadecimal number found in fromhex() arg at position 6', "
       "'fromhex() arg must contain an even number of hexadecimal digits', "
       "'fromhex() arg must contain an even number of hexadecimal digits', "
       "'non-hexadecimal number found in fromhex() arg at position 0', "
       "'non-hexadecimal number found in fromhex() arg at position 2', "
       "'non-hexadecimal number found in fromhex() arg at position 4', "
       "'non-hexadecimal number found in fromhex() arg at position 2', b'\\n\\x1b,=N_', "
       "'fromhex() arg must contain an even number of hexadecimal digits', "
       "'non-hexadecimal number found in fromhex() arg at position 1']"},
  });
}

}  // namespace
}  // namespace jeq::interp
