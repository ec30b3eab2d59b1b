// The binascii module: hexadecimal with separators, base64 lines, CRC-32
// (the table method against the plain 4-bit algorithm) and their errors.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "interp/modules/codec_err.h"
#include "interp/modules/codecs.h"
#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::with_codec_err;

// Runs small Python programs through the interpreter and compares the printed outcome, then checks
// the C++ CRC routine directly. Each pair holds a source and its expected text, which starts with
// "ok" when the last expression yields a value. The error programs go through with_codec_err,
// whose err() turns an exception into text, so many failures fit in one list. The unit test at the
// end holds modules::crc32_update against the slow crc32_four_bits on random data and against two
// fixed values.
TEST(Binascii, Results) {
  testing::expect_programs({
      {"import binascii\n(binascii.hexlify(b'\\x01\\x02\\x03', '-', 2), binascii.hexlify(b'\\x01\\x02\\x03', '-', -2), "
       "binascii.unhexlify('ABcd'), binascii.b2a_base64(b''), binascii.a2b_base64('YQ=='), "
       "binascii.crc32(b'123456789'), binascii.crc32(b'6789', binascii.crc32(b'12345')), binascii.crc32(b'', -1))",
       "ok (b'01-0203', b'0102-03', b'\\xab\\xcd', b'\\n', b'a', 3421780262, 3421780262, 4294967295)"},
      {"import binascii\nd = b'\\x01\\x02\\x03'\n(binascii.hexlify(d, '-', 0), binascii.hexlify(d, '-', 5), "
       "binascii.b2a_hex(d, b'\\xff'), binascii.hexlify(b'', ':'), binascii.hexlify(d), "
       "binascii.hexlify(b'\\0\\1\\2\\3\\4\\5\\6', sep=':', bytes_per_sep=3), "
       "binascii.b2a_hex(b'\\0\\1\\2\\3\\4\\5\\6', ':', -3), "
       "binascii.hexlify(d, ':', True), binascii.a2b_hex(b'00fF'), binascii.unhexlify(''), "
       "binascii.b2a_base64(b'', newline=False), binascii.b2a_base64(b'ab'), binascii.a2b_base64(b'YQ==\\n'), "
       "binascii.a2b_base64('YWI=', strict_mode=True), binascii.crc32(b''), binascii.crc32(b'', 2**64 + 5), "
       "binascii.crc32(b'', -2**70 - 1), binascii.crc32(b'a', True), binascii.crc32(b'x' * 1000))",
       "ok (b'010203', b'010203', b'01\\xff02\\xff03', b'', b'010203', b'00:010203:040506', "
       "b'000102:030405:06', b'01:02:03', b'\\x00\\xff', b'', b'', b'YWI=\\n', b'a', b'ab', 0, 5, 4294967295, "
       "2679148245, 994167270)"},
  });
}

// Several calls are wrong in two ways, which pins the order of the checks: hexlify(5, '--') must
// complain of the separator length and not of the int, unhexlify('0g1') of the odd length and not
// of the g, crc32('x', 1.5) of the float start and not of the str. The lambdas delay each call
// until err() can catch it.
TEST(Binascii, ErrorsInTheirOrder) {
  testing::expect_programs({
      {with_codec_err(
           "class Point:\n    pass\n"
           "[err(lambda: binascii.hexlify(b'', None)), err(lambda: binascii.hexlify(b'', '\u00e9')), "
           "err(lambda: binascii.hexlify(b'', [1])), err(lambda: binascii.hexlify(b'', '-', 2**40)), "
           "err(lambda: binascii.hexlify(b'', '-', bytes_per_sep=2.5)), "
           "err(lambda: binascii.hexlify(5, '--')), err(lambda: binascii.hexlify('x')), "
           "err(lambda: binascii.unhexlify('0g')), err(lambda: binascii.unhexlify('0g1')), "
           "err(lambda: binascii.unhexlify()), err(lambda: binascii.unhexlify('a', 'b')), "
           "err(lambda: binascii.a2b_hex(x='0')), err(lambda: binascii.a2b_hex('\u00e90')), "
           "err(lambda: binascii.a2b_base64(None)), err(lambda: binascii.a2b_base64(b'YQ', strict_mode=True)), "
           "err(lambda: binascii.crc32(b'x', 1.5)), err(lambda: binascii.crc32('x', 1.5)), "
           "err(lambda: binascii.crc32('x')), err(lambda: binascii.crc32(Point())), "
           "err(lambda: binascii.b2a_base64(Point()))]"),
       "ok [\"TypeError: object of type 'NoneType' has no len()\", 'ValueError: sep must be ASCII.', "
       "'TypeError: sep must be str or bytes.', 'OverflowError: signed integer is greater than maximum', "
       "\"TypeError: 'float' object cannot be interpreted as an integer\", 'ValueError: sep must be length 1.', "
       "\"TypeError: a bytes-like object is required, not 'str'\", 'Error: Non-hexadecimal digit found', "
       "'Error: Odd-length string', 'TypeError: binascii.unhexlify() takes exactly one argument (0 given)', "
       "'TypeError: binascii.unhexlify() takes exactly one argument (2 given)', "
       "'TypeError: binascii.a2b_hex() takes no keyword arguments', "
       "'ValueError: string argument should contain only ASCII characters', "
       "\"TypeError: argument should be bytes, buffer or ASCII string, not 'NoneType'\", "
       "'Error: Incorrect padding', \"TypeError: 'float' object cannot be interpreted as an integer\", "
       "\"TypeError: 'float' object cannot be interpreted as an integer\", "
       "\"TypeError: a bytes-like object is required, not 'str'\", "
       "\"TypeError: a bytes-like object is required, not 'Point'\", "
       "\"TypeError: a bytes-like object is required, not 'Point'\"]"},
  });
}

// A named tuple is named by its own type name, not as a tuple.
TEST(Binascii, NamedTupleDataIsNamedByItsType) {
  std::vector<TeskObject> xy;
  xy.push_back(TeskObject::integer(1));
  xy.push_back(TeskObject::integer(2));
  testing::RunHarness h;
  // The program defines no Point class, so the name in the messages can only come from this host
  // value.
  h.input("p", TeskObject::named_tuple(TeskNamedTuple{"Point", {"x", "y"}, std::move(xy)}));
  EXPECT_EQ(h.run(with_codec_err("[err(lambda: binascii.hexlify(p)), err(lambda: binascii.a2b_base64(p))]")).summary(),
            "ok [\"TypeError: a bytes-like object is required, not 'Point'\", "
            "\"TypeError: argument should be bytes, buffer or ASCII string, not 'Point'\"]");
}

// The CRC exactly as the reference describes it: two 4-bit steps per byte
// through the 16-entry table of the reflected polynomial.
uint32_t crc32_four_bits(uint32_t crc, std::string_view data) {
  uint32_t table[16];
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t c = i;
    // One round per bit of the index. For i = 1 the low bit is set once, giving 0xEDB88320, and
    // three plain shifts then leave 0x1DB71064.
    for (int k = 0; k < 4; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(table[1], 0x1DB71064u);
  // Undoes the inversion made on return, so the result for one piece can be the start value for
  // the next.
  uint32_t c = ~crc;
  // Unsigned, or a byte of 0x80 and above could be sign-extended and flip the upper 24 bits too.
  for (unsigned char b : data) {
    c ^= b;
    // The low half of the byte goes first. For the byte 0xFF and start 0, c is 0xFFFFFF00, then
    // 0x0FFFFFF0, then 0x00FFFFFF, and the result is 0xFF000000.
    c = (c >> 4) ^ table[c & 15];
    c = (c >> 4) ^ table[c & 15];
  }
  return ~c;
}

TEST(BinasciiUnit, TableCrcEqualsTheFourBitAlgorithm) {
  // A fixed seed repeats the same inputs on every run, so a failing round number can be
  // reproduced.
  std::mt19937_64 rng(39);
  for (int round = 0; round < 400; ++round) {
    std::string data(rng() % 300, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const auto start = static_cast<uint32_t>(rng());
    // Every offset, so the word loop meets every alignment and tail.
    const size_t skip = data.empty() ? 0 : rng() % data.size();
    const std::string_view view = std::string_view(data).substr(skip);
    ASSERT_EQ(modules::crc32_update(start, view), crc32_four_bits(start, view)) << round;
  }
  // Fixed values catch a mistake that both implementations might share; this one is the 3421780262
  // of the program test.
  EXPECT_EQ(modules::crc32_update(0, "123456789"), 0xCBF43926u);
  EXPECT_EQ(modules::crc32_update(0xFFFFFFFFu, ""), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace jeq::interp
