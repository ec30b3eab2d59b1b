// The base64 module: the RFC 4648 families, encodebytes, Base85, Z85 and
// Ascii85, their argument conversions and error texts in CPython's order,
// and the memory check of every result.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "interp/modules/codec_err.h"
#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::RunHarness;
using testing::with_codec_err;

// Every byte value, as a bytes literal.
std::string all_bytes_literal() {
  // Each byte is written as an escape, so quotes, backslashes and line breaks need no care of
  // their own. An escape is 4 characters and the terminating null makes 5, within the buffer's 8.
  std::string s = "b'";
  for (int b = 0; b < 256; ++b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", b);
    s += buf;
  }
  return s + "'";
}

// b64decode(b'YQ==YQ==') passes over the inner padding and reads on: the values 24, 16, 24, 16 of
// the four letters make 24 bits, the bytes 0x61, 0x06 and 0x10. encodebytes breaks the line after
// 57 input bytes, so of 58 x's the last stands alone as eA==. map01=b'L' turns ME01 into MEOL, 20
// bits of which the two whole bytes, 0x61 and 0x1c, are kept.
TEST(Base64, EncodersAndDecoders) {
  // The round trips take n bytes from offset 7 * n, so n = 40 reads bytes 280 to 319, inside the
  // 512 of data. d * 3 takes encodebytes past one line of 57 bytes once n reaches 20; the 120
  // bytes at n = 40 fill two lines and start a third. z85 is tried only at lengths that divide by
  // 4.
  testing::expect_programs({
      {"import base64\n(base64.b64encode(b'\\xfb\\xff'), base64.b64encode(b'\\xfb\\xff', altchars=b'-_'), "
       "base64.urlsafe_b64decode('-_8='), base64.b64decode(b'YQ==YQ=='), base64.b32encode(b'f'), "
       "base64.b16encode(b'\\xab'), base64.b85encode(b'abc', pad=True), base64.z85encode(b'abc'), "
       "base64.a85encode(b'hello world', wrapcol=5, adobe=True), base64.encodebytes(b'x' * 58)[-6:])",
       "ok (b'+/8=', b'-_8=', b'\\xfb\\xff', b'a\\x06\\x10', b'MY======', b'AB', b'VPazd', b'vpAZ', "
       "b'<~BOu\\n!rD]j\\n7BEbo\\n7~>', b'\\neA==\\n')"},
      {"import base64\n(base64.b64decode(b'YQ==\\n'), base64.encodebytes(b''), base64.b32decode(b'my======', "
       "casefold=True), base64.b32decode(b'MY======'), base64.standard_b64encode(b'ab'), "
       "base64.standard_b64decode('YWI='), base64.urlsafe_b64encode(b'\\xfb\\xff'), base64.b32hexencode(b'f'), "
       "base64.b32hexdecode(b'CO======'), base64.b16decode('aB', casefold=True), base64.decodebytes(b'YQ==\\n'), "
       "base64.b32decode(b'ME01====', map01=b'L'))",
       "ok (b'a', b'', b'f', b'f', b'YWI=', b'ab', b'-_8=', b'CO======', b'f', b'\\xab', b'a', b'a\\x1c')"},
      // Every encoder and decoder gives a new, empty bytes for empty input.
      {"import base64\nfs = [base64.b64encode, base64.b64decode, base64.standard_b64encode, "
       "base64.standard_b64decode,\n"
       "  base64.urlsafe_b64encode, base64.urlsafe_b64decode, base64.b32encode, base64.b32decode, "
       "base64.b32hexencode,\n"
       "  base64.b32hexdecode, base64.b16encode, base64.b16decode, base64.encodebytes, base64.decodebytes,\n"
       "  base64.b85encode, base64.b85decode, base64.z85encode, base64.z85decode, base64.a85encode, base64.a85decode]\n"
       "[f(b'') for f in fs] == [b''] * 20 and base64.b64decode(b'', validate=True) == b''",
       "ok True"},
      // Round trips over every length up to 40 and every byte value.
      {"import base64\ndata = " + all_bytes_literal() +
           " * 2\nok = []\nfor n in range(41):\n    d = data[7 * n:7 * n + n]\n"
           "    ok.append(base64.b64decode(base64.b64encode(d)) == d and base64.b32decode(base64.b32encode(d)) == d\n"
           "      and base64.b32hexdecode(base64.b32hexencode(d)) == d and base64.b16decode(base64.b16encode(d)) == d\n"
           "      and base64.b85decode(base64.b85encode(d)) == d and base64.a85decode(base64.a85encode(d)) == d\n"
           "      and base64.a85decode(base64.a85encode(d, foldspaces=True, wrapcol=3, adobe=True), foldspaces=True,"
           " adobe=True) == d\n"
           "      and base64.decodebytes(base64.encodebytes(d * 3)) == d * 3\n"
           "      and base64.urlsafe_b64decode(base64.urlsafe_b64encode(d)) == d)\n"
           "    if n % 4 == 0: ok.append(base64.z85decode(base64.z85encode(d)) == d)\n"
           "all(ok)",
       "ok True"},
  });
}

// Five data characters, as in YWJjZ, leave 6 bits over, too few for a byte, so this is reported as
// a wrong count and not as missing padding; YQ, with two, only lacks its pads. unhexlify('0g1')
// reports the odd length although g is no digit either: the length is tested first.
TEST(Base64, Base64DecoderStatesAndErrors) {
  // Y!Q=x= decodes because without validate the stray ! is skipped and a single = after two
  // characters does not close the group: x still joins it, giving 0x61 and 0x0c. With
  // validate=True, leading, broken and excess padding each have their own text. A str altchars of
  // length 2 passes the length test and fails only when used as bytes, while 5 already fails at
  // len().
  testing::expect_programs({
      {with_codec_err(
           "[err(lambda: base64.b64decode(b'YQ')), err(lambda: base64.b64decode(b'YWJjZ')), "
           "err(lambda: base64.b64decode(b'YQ==YQ==', validate=True)), err(lambda: base64.b64decode('\u00e9')), "
           "err(lambda: base64.b64encode(b'', altchars=b'-')), err(lambda: base64.b32decode(b'MY=====A')), "
           "err(lambda: base64.b85decode(b'ab\"')), err(lambda: base64.a85decode(b'!z')), "
           "err(lambda: binascii.unhexlify('0g1')), err(lambda: binascii.hexlify(5, '--')), "
           "err(lambda: binascii.crc32('x'))]"),
       "ok ['Error: Incorrect padding', 'Error: Invalid base64-encoded string: number of data characters (5) cannot "
       "be 1 more than a multiple of 4', 'Error: Excess data after padding', 'ValueError: string argument should "
       "contain only ASCII characters', \"AssertionError: b'-'\", 'Error: Non-base32 digit found', "
       "'ValueError: bad base85 character at position 2', 'ValueError: z inside Ascii85 5-tuple', "
       "'Error: Odd-length string', 'ValueError: sep must be length 1.', "
       "\"TypeError: a bytes-like object is required, not 'str'\"]"},
      {with_codec_err(
           "[err(lambda: base64.b64encode(b'', altchars='-_')), err(lambda: base64.b64encode(b'', altchars=5)), "
           "err(lambda: base64.b64decode(b'YQ==\\n', validate=True)), "
           "err(lambda: base64.b64decode(b'YQ===', validate=True)), "
           "err(lambda: base64.b64decode(b'=YQ==', validate=True)), "
           "err(lambda: base64.b64decode(b'YQ=Q', validate=True)), "
           "err(lambda: base64.b64decode(b'Y=', validate=True)), err(lambda: base64.b64decode(b'Y')), "
           "err(lambda: base64.b64decode(5)), err(lambda: base64.decodebytes('YQ==')), "
           "err(lambda: base64.encodebytes('x')), "
           "err(lambda: base64.b64decode(b'', altchars=b'\\xff')), "
           "err(lambda: base64.b64decode(b'', altchars=b'a\\xe9\\xff')), "
           "err(lambda: base64.b64encode('x')), err(lambda: base64.b64encode(b'', altchars=b'abc'))]"),
       "ok [\"TypeError: a bytes-like object is required, not 'str'\", \"TypeError: object of type 'int' has no "
       "len()\", 'Error: Only base64 data is allowed', 'Error: Excess padding not allowed', 'Error: Leading "
       "padding not allowed', 'Error: Discontinuous padding not allowed', 'Error: Invalid base64-encoded string: "
       "number of data characters (1) cannot be 1 more than a multiple of 4', 'Error: Invalid base64-encoded "
       "string: number of data characters (1) cannot be 1 more than a multiple of 4', \"TypeError: argument should "
       "be a bytes-like object or ASCII string, not 'int'\", 'TypeError: expected bytes-like object, not str', "
       "'TypeError: expected bytes-like object, not str', \"AssertionError: '\ufffd'\", \"AssertionError: "
       "'a\ufffd\ufffd'\", \"TypeError: a bytes-like object is required, not 'str'\", \"AssertionError: b'abc'\"]"},
      // Decoding goes on past a completed pad run; altchars mapping to the
      // same byte lets "/" win; "+" and "/" keep their meaning.
      {"import base64\n(base64.b64decode(b'YQ==YQ'), base64.b64decode(b'Y!Q=x=', ), "
       "base64.b64decode(b'--8=', altchars=b'--'), base64.b64decode(b'+/8=', altchars=b'-_'), "
       "base64.b64decode(b'YQ=\\n=', validate=False), base64.b64decode('YWJj', validate=True))",
       "ok (b'a\\x06\\x10', b'a\\x0c', b'\\xff\\xff', b'\\xfb\\xff', b'a', b'abc')"},
  });
}

// Base32 input must come in groups of eight, so MY alone is short. Pads are taken off only at the
// end; MY=====A ends in A, so its = signs stay and are refused as digits. M with seven pads holds
// 5 bits, less than a byte, and its padding is therefore refused.
TEST(Base64, Base32AndBase16Errors) {
  // b16decode tests the digits before the length, the reverse of unhexlify: 0g1 breaks both rules
  // and here gives the digit error, while a lone 0 gives the length error. 0 and 1 are accepted in
  // base32 only by way of map01, and the base32hex alphabet ends at V, so W fails there.
  testing::expect_programs({
      {with_codec_err("[err(lambda: base64.b32decode(b'MY')), err(lambda: base64.b32decode(b'========')), "
                      "err(lambda: base64.b32decode(b'MY=====A')), err(lambda: base64.b32decode(b'M=======')), "
                      "err(lambda: base64.b32decode(b'mY======')), err(lambda: base64.b32encode('x')), "
                      "err(lambda: base64.b16decode(b'ab')), err(lambda: base64.b16decode(b'abc', casefold=True)), "
                      "err(lambda: base64.b16decode(b'0g1')), err(lambda: base64.b16decode(b'0')), "
                      "err(lambda: base64.b32decode(b'MY======', map01=b'ab')), "
                      "err(lambda: base64.b32hexdecode(b'W0======')), err(lambda: base64.b32decode(b'01======'))]"),
       "ok ['Error: Incorrect padding', 'Error: Incorrect padding', 'Error: Non-base32 digit found', "
       "'Error: Incorrect padding', 'Error: Non-base32 digit found', \"TypeError: memoryview: a bytes-like object "
       "is required, not 'str'\", 'Error: Non-base16 digit found', 'Error: Odd-length string', "
       "'Error: Non-base16 digit found', 'Error: Odd-length string', \"AssertionError: 'ab'\", "
       "'Error: Non-base32 digit found', 'Error: Non-base32 digit found']"},
  });
}

// An Ascii85 group of n characters stands for n - 1 bytes: one zero byte is !!, a lone ! decodes
// to nothing, and z appears just for a full group of four zeros, which pad=True makes from one
// byte. wrapcol is raised to at least 1, or to 2 with adobe, which keeps ~> whole; -5, True and
// nan all give one character per line, and 10**30 has to work although it fits no machine integer.
TEST(Base64, Codecs85) {
  // A short group is filled up with the highest digit, so b85decode(b'~') becomes five digits of
  // 84, that is 85**5 - 1 = 4437053124, above the 4294967295 that four bytes hold; uuuuu is the
  // same value in Ascii85. ignorechars is looked at only for a character that is no digit, so the
  // str 'x' goes unnoticed with abcde but fails at the space in 'ab c'.
  testing::expect_programs({
      {"import base64\n(base64.b85encode(b'abc'), base64.b85decode(b'VPaz'), base64.a85encode(b'abc'), "
       "base64.a85encode(b'\\0'), base64.a85encode(b'\\0', pad=True), base64.a85encode(b'    ', foldspaces=True), "
       "base64.a85encode(b'\\0' * 4, pad=True, foldspaces=True), base64.a85encode(b'', adobe=True, wrapcol=1), "
       "base64.a85encode(b'x' * 40, wrapcol=10**30), base64.a85encode(b'ab', wrapcol=True), "
       "base64.a85encode(b'abcd', wrapcol=-5), base64.a85encode(b'abcd', wrapcol=float('nan')), "
       "base64.a85decode(b'z'), base64.a85decode(b'<~>', adobe=True), base64.a85decode(b'~>', adobe=True), "
       "base64.a85decode(b'y', foldspaces=True), base64.a85decode(b'@:\\nE^'), base64.a85decode(b'!'), "
       "base64.a85decode(b'@:xE^', ignorechars=b'x'))",
       "ok (b'VPaz', b'abc', b'@:E^', b'!!', b'z', b'y', b'z', b'<~\\n~>', "
       "b'" +
           std::string("G^+IXG^+IXG^+IXG^+IXG^+IXG^+IXG^+IXG^+IXG^+IXG^+IX") +
           "', b'@\\n:\\nB', b'@\\n:\\nE\\n_\\nW', b'@\\n:\\nE\\n_\\nW', b'\\x00\\x00\\x00\\x00', b'', b'', b'    ', "
           "b'abc', b'', b'abc')"},
      {with_codec_err(
           "[err(lambda: base64.b85decode(b'~')), err(lambda: base64.z85decode(b'ab\"')), "
           "err(lambda: base64.b85decode(b'ab\"')), err(lambda: base64.z85decode(b'%')), "
           "err(lambda: base64.a85encode(b'x', wrapcol=2.5)), err(lambda: base64.a85encode(b'x', wrapcol='x')), "
           "err(lambda: base64.a85decode(b'y')), err(lambda: base64.a85decode(b'!y', foldspaces=True)), "
           "err(lambda: base64.a85decode(b'<~abc', adobe=True)), err(lambda: base64.a85decode(b'uuuuu')), "
           "err(lambda: base64.a85decode(b'ab\\x0c')), err(lambda: base64.a85decode(b'\\xff')), "
           "err(lambda: base64.a85decode(b'ab c', ignorechars='x')), base64.a85decode(b'abcde', ignorechars='x'), "
           "err(lambda: base64.b85encode('x')), err(lambda: base64.a85encode('x')), "
           "err(lambda: base64.z85encode('x'))]"),
       "ok ['ValueError: base85 overflow in hunk starting at byte 0', 'ValueError: bad z85 character at position 2', "
       "'ValueError: bad base85 character at position 2', 'ValueError: z85 overflow in hunk starting at byte 0', "
       "\"TypeError: 'float' object cannot be interpreted as an integer\", \"TypeError: '>' not supported between "
       "instances of 'str' and 'int'\", 'ValueError: Non-Ascii85 digit found: y', 'ValueError: y inside Ascii85 "
       "5-tuple', \"ValueError: Ascii85 encoded byte sequences must end with b'~>'\", 'ValueError: Ascii85 "
       "overflow', 'ValueError: Non-Ascii85 digit found: \\x0c', 'ValueError: Non-Ascii85 digit found: \u00ff', "
       "\"TypeError: 'in <string>' requires string as left operand, not int\", b'\\xc9\\x89\\xa3\\xa2', "
       "\"TypeError: memoryview: a bytes-like object is required, not 'str'\", \"TypeError: memoryview: a "
       "bytes-like object is required, not 'str'\", \"TypeError: memoryview: a bytes-like object is required, "
       "not 'str'\"]"},
  });
}

// With the time limit used up, a85decode checks it before every 64th byte
// that goes to the ignorechars test. The run itself checks the deadline as
// it ends, so what was printed tells whether the call finished.
TEST(Base64, A85DecodeChecksTheTimeLimit) {
  // 63 spaces stop short of a 64th byte, so the call finishes and prints b'' before the run's own
  // check raises; 64 spaces reach it, and nothing is printed.
  for (const int spaces : {63, 64}) {
    RunHarness h;
    // 5 seconds are used of a limit of 1 second, so the first check made fails.
    h.time_limit_ms(1000).time_used(Duration{5, 0});
    // A literal: building the text by repetition would meet the deadline first.
    auto out = h.run("import base64\nprint(base64.a85decode(b'" + std::string(spaces, ' ') + "'))");
    EXPECT_EQ(out.type, "TimeoutError") << out.summary();
    EXPECT_EQ(out.printed, spaces == 63 ? "b''\n" : "") << spaces;
  }
}

// Every codec checks its result's size against the memory limit first.
TEST(Base64, ResultsAreCheckedAgainstTheMemoryLimit) {
  // The size in each error is that of the result alone. For hexlify 800000 digits and 399999
  // separators make 1199999; 420000 bytes make 525000 Ascii85 characters, and 524999 line breaks
  // between them bring 1049999. Base64 gives 4 for 3, so 900000 becomes 1200000, and base85 gives
  // 5 for 4, so 1125000. The first case passes because 300000 of input and 600000 of result stay
  // under the limit together.
  const std::vector<testing::ProgramCase> cases = {
      // The input counts against the limit too.
      {"import base64\nlen(base64.b16encode(b'x' * 300000))", "ok 600000"},
      {"import base64\nbase64.b16encode(b'x' * 600000)",
       "MemoryError: memory limit exceeded: 1200000 bytes > 1000000 bytes"},
      {"import binascii\nbinascii.hexlify(b'x' * 400000, '-')",
       "MemoryError: memory limit exceeded: 1199999 bytes > 1000000 bytes"},
      {"import base64\nbase64.a85encode(b'x' * 420000, wrapcol=1)",
       "MemoryError: memory limit exceeded: 1049999 bytes > 1000000 bytes"},
      {"import base64\nbase64.b64encode(b'x' * 900000)",
       "MemoryError: memory limit exceeded: 1200000 bytes > 1000000 bytes"},
      {"import base64\nbase64.b85encode(b'x' * 900000)",
       "MemoryError: memory limit exceeded: 1125000 bytes > 1000000 bytes"},
  };
  // The second argument is the memory limit in bytes, the figure that the error texts repeat.
  testing::expect_programs(cases, 1000000);
}

}  // namespace
}  // namespace jeq::interp
