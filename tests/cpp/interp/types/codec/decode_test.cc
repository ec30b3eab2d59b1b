// The decoders over their inputs: error sites, reasons and positions, the
// handlers' actions, byte-order marks, the details of the error, and the
// memory maximum.
#include <gtest/gtest.h>

#include <string>

#include "interp/types/codec/decode.h"
#include "interp/types/text/codecs.h"

namespace jeq::interp {
namespace {

using namespace std::string_literals;

// "ok <text>", or "<Type>: <message>" with " @start-end" when the error
// carries Unicode details.
std::string decoded(Heap& heap, std::string_view encoding, const std::string& input, std::string_view errors) {
  // The name is resolved first, to a codec and a byte order, so an unknown spelling is reported
  // here and never reaches decode_bytes.
  const auto codec = normalize_codec_name(encoding);
  if (!codec) return "no codec";
  auto r = decode_bytes(heap, *codec, input, errors);
  if (r.ok()) return "ok " + *r;
  const RunError& e = r.error();
  // Internal errors are told apart before raise() is read below, since they are described by their
  // own text and not by an exception.
  if (e.kind() == RunErrorKind::Internal) return "internal " + e.internal_text();
  std::string out = std::string(exc_type_name(e.raise().exc.exc_type)) + ": " + e.raise().exc.arg.value_or("");
  // The details hold a half-open range while the message names the last bad byte, so bytes 1 and 2
  // read "position 1-2" in the message and "@1-3" here.
  if (const UnicodeErrorData* u = e.raise().exc.data.as_unicode()) {
    out += " @" + std::to_string(u->start) + "-" + std::to_string(u->end);
  }
  // The suffix lets a row tell an error that a program could catch from one that ends the run,
  // such as the memory errors further down.
  if (e.kind() == RunErrorKind::UncatchableExc) out += " (uncatchable)";
  return out;
}

// One row of a table, compared as text with what decoded() returns.
struct Case {
  const char* encoding;
  // A std::string, so that inputs may hold zero bytes. Such rows need the s suffix on the literal;
  // a plain literal would be cut at its first zero byte.
  std::string input;
  const char* errors;
  std::string expected;
};

// Runs the rows in order on one heap. Some literals in the tables are split because a hex escape
// takes in the hex digits that follow it: "\x82a" would be one escape, not the byte 82 and then
// 'a'.
void expect_cases(const std::vector<Case>& cases) {
  Heap heap;
  for (const Case& c : cases) {
    // A failure names the codec, the handler and the input's size, since the raw bytes may not be
    // printable.
    EXPECT_EQ(decoded(heap, c.encoding, c.input, c.errors), c.expected)
        << c.encoding << " " << c.errors << " input of " << c.input.size() << " bytes";
  }
  // Failed decodings must give back what they reserved just as successful ones do, so the count is
  // taken once after the whole table.
  EXPECT_EQ(heap.account().live(), 0u);
}

// Rows ending in this text carry no " @start-end", because the refusal is a NotImplementedError
// without Unicode details.
const std::string kSurrogateText =
    "the 'surrogatepass' error handler is not supported by Tesk for decoding: Tesk strings cannot contain the lone "
    "surrogate characters it produces";
const std::string kEscapeText =
    "the 'surrogateescape' error handler is not supported by Tesk for decoding: Tesk strings cannot contain the "
    "lone surrogate characters it produces";

// A site is the longest run that could still begin a valid sequence, and at least one byte. The
// second byte's range depends on the first: after ed it ends at 9f, so ed a0 80 fails after one
// byte, and after f4 it ends at 8f, so f4 90 does too. The bytes c0 and f5 can start no sequence
// at all.
TEST(DecodeUtf8, SitesAreMaximalSubpartsWithTheirReasons) {
  const std::string cut_at_end = "'utf-8' codec can't decode bytes in position 1-2: unexpected end of data @1-3";
  // The reason depends on where a sequence stops. In "ab\xf0\x9f\x98" the bytes 2 to 4 are a sound
  // beginning cut by the end of the input, so the reason is "unexpected end of data" at @2-5; e2
  // 82 followed by 'a' is a bad continuation instead.
  expect_cases({
      {"utf-8", "", "strict", "ok "},
      {"utf-8", "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80", "strict",
       "ok h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"utf-8", "\xff", "strict",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte @0-1"},
      {"utf-8", "a\xe2\x82", "strict", "UnicodeDecodeError: " + cut_at_end},
      // A cut sequence that does not reach the end is a bad continuation.
      {"utf-8",
       "\xe2\x82"
       "a",
       "strict",
       "UnicodeDecodeError: 'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte @0-2"},
      {"utf-8", "\xed\xa0\x80", "strict",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte @0-1"},
      {"utf-8", "ab\xf0\x9f\x98", "strict",
       "UnicodeDecodeError: 'utf-8' codec can't decode bytes in position 2-4: unexpected end of data @2-5"},
      // Overlong forms and values above U+10FFFF.
      {"utf-8", "\xc0\x80", "strict",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte @0-1"},
      {"utf-8", "\xe0\x80\x80", "strict",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xe0 in position 0: invalid continuation byte @0-1"},
      {"utf-8", "\xf4\x90\x80\x80", "strict",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte @0-1"},
      {"utf-8", "\xf5\x80", "strict",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xf5 in position 0: invalid start byte @0-1"},
      {"utf-8", "x\x80", "strict",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0x80 in position 1: invalid start byte @1-2"},
  });
}

// The handler is applied once for each site, not for each byte: e2 82 before 'a' gives one
// replacement mark. backslashreplace still writes out each byte of the site, so the same input
// gives two escapes.
TEST(DecodeUtf8, HandlersActOnEachSite) {
  // In the long row the sites are f1 80 80, e1 80, c2, 80, 80 and bf, which makes six marks.
  // Handler names are matched by case, so 'Replace' is unknown. surrogateescape is refused at a
  // plain bad byte such as ff, where surrogatepass falls back to the strict error.
  expect_cases({
      {"utf-8",
       "\xe2\x82"
       "a",
       "replace",
       "ok \xef\xbf\xbd"
       "a"},
      {"utf-8",
       "\xe2\x82"
       "a",
       "backslashreplace", "ok \\xe2\\x82a"},
      {"utf-8",
       "\xe2\x82"
       "a",
       "ignore", "ok a"},
      {"utf-8",
       "a\xf1\x80\x80\xe1\x80\xc2"
       "b\x80"
       "c\x80\xbf"
       "d",
       "replace",
       "ok a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
       "b\xef\xbf\xbd"
       "c\xef\xbf\xbd\xef\xbf\xbd"
       "d"},
      {"utf-8", "\xff\xfe", "backslashreplace", "ok \\xff\\xfe"},
      {"utf-8", "\xed\xa0\x80", "surrogatepass", "NotImplementedError: " + kSurrogateText},
      // Only an encoded surrogate, whole, is refused; other sites are strict.
      {"utf-8", "\xed\xa0", "surrogatepass",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte @0-1"},
      {"utf-8", "\xff", "surrogatepass",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte @0-1"},
      {"utf-8", "\xff", "surrogateescape", "NotImplementedError: " + kEscapeText},
      {"utf-8", "\xff", "xmlcharrefreplace",
       "TypeError: don't know how to handle UnicodeDecodeError in error callback"},
      {"utf-8", "\xff", "namereplace", "TypeError: don't know how to handle UnicodeDecodeError in error callback"},
      // The handler name is read only at a bad sequence.
      {"utf-8", "\xff", "bogus", "LookupError: unknown error handler name 'bogus'"},
      {"utf-8", "abc", "bogus", "ok abc"},
      {"utf-8", "\xff", "Replace", "LookupError: unknown error handler name 'Replace'"},
  });
}

// The two bytes of an encoded é are two sites here, so strict names only the first, c3, and ignore
// has to drop both for the text to come out clean.
TEST(DecodeAscii, BytesFrom0x80AreSitesOfOneByte) {
  // Seventy sound bytes put the first site at position 70, which shows that the position is
  // counted over the whole input and not from the start of some shorter run.
  const std::string long_ascii(70, 'q');
  expect_cases({
      {"ascii", "", "strict", "ok "},
      {"ascii", long_ascii, "strict", "ok " + long_ascii},
      {"ascii",
       "\x80"
       "abc",
       "surrogatepass",
       "UnicodeDecodeError: 'ascii' codec can't decode byte 0x80 in position 0: ordinal not in range(128) @0-1"},
      {"ascii", long_ascii + "\xc3\xa9", "strict",
       "UnicodeDecodeError: 'ascii' codec can't decode byte 0xc3 in position 70: ordinal not in range(128) @70-71"},
      {"ascii",
       "a\x80"
       "b\xff"
       "c",
       "replace",
       "ok a\xef\xbf\xbd"
       "b\xef\xbf\xbd"
       "c"},
      {"ascii",
       "a\x80"
       "b\xff"
       "c",
       "backslashreplace", "ok a\\x80b\\xffc"},
      {"ascii", long_ascii + "\xc3\xa9" + long_ascii, "ignore", "ok " + long_ascii + long_ascii},
      {"ascii", "\xc3\xa9", "surrogateescape", "NotImplementedError: " + kEscapeText},
  });
}

// The four reasons separate the ways a unit can fail: an odd byte at the end is "truncated data",
// a high surrogate at the end is "unexpected end of data", a high one before an ordinary unit is
// "illegal UTF-16 surrogate", and a low one on its own is "illegal encoding". Without a mark,
// 'utf-16' is read as little-endian.
TEST(DecodeUtf16, MarksOrdersAndSurrogates) {
  // The bytes 3d d8 00 de (3d is '=') give the units d83d and de00, so the character is 0x10000 +
  // (0x3d << 10) + 0x200 = 0x1f600. In the last row only the first d800 is replaced: decoding
  // resumes two bytes on, where the second d800 can still pair with dc00 to give U+10000.
  expect_cases({
      {"utf-16", "", "strict", "ok "},
      {"utf-16", "\xff\xfe", "strict", "ok "},
      {"utf-16-le", "\xff\xfe", "strict", "ok \xef\xbb\xbf"},
      {"utf-16-be", "\xfe\xff", "strict", "ok \xef\xbb\xbf"},
      {"utf-16",
       "\xfe\xff\x00"
       "a\x00\xe9"s,
       "strict", "ok a\xc3\xa9"},
      {"utf-16", "a\x00\xac\x20"s, "strict", "ok a\xe2\x82\xac"},
      {"utf-16-le", "=\xd8\x00\xde"s, "strict", "ok \xf0\x9f\x98\x80"},
      {"utf-16-be", "\xd8=\xde\x00"s, "strict", "ok \xf0\x9f\x98\x80"},
      // Positions count the mark; the message names the order in use.
      {"utf-16",
       "\xff\xfe"
       "a\x00"
       "b"s,
       "strict", "UnicodeDecodeError: 'utf-16-le' codec can't decode byte 0x62 in position 4: truncated data @4-5"},
      {"utf-16", "\xfe\xff\xd8\x00"s, "strict",
       "UnicodeDecodeError: 'utf-16-be' codec can't decode bytes in position 2-3: unexpected end of data @2-4"},
      {"utf-16",
       "\xff\xfe"
       "a\x00"
       "b"s,
       "replace", "ok a\xef\xbf\xbd"},
      {"utf-16",
       "\xff\xfe"
       "a\x00"
       "b"s,
       "surrogatepass",
       "UnicodeDecodeError: 'utf-16-le' codec can't decode byte 0x62 in position 4: truncated data @4-5"},
      {"utf-16-le",
       "\x00\xd8"
       "a\x00"s,
       "strict",
       "UnicodeDecodeError: 'utf-16-le' codec can't decode bytes in position 0-1: illegal UTF-16 surrogate @0-2"},
      {"utf-16-le",
       "\x00\xd8"
       "a\x00"s,
       "ignore", "ok a"},
      {"utf-16-le",
       "\x00\xd8"
       "a\x00"s,
       "surrogatepass", "NotImplementedError: " + kSurrogateText},
      {"utf-16-le",
       "\x00\xdc"
       "a\x00"s,
       "strict", "UnicodeDecodeError: 'utf-16-le' codec can't decode bytes in position 0-1: illegal encoding @0-2"},
      {"utf-16-le",
       "\x00\xdc"
       "a\x00"s,
       "backslashreplace", "ok \\x00\\xdca"},
      {"utf-16-le", "\x00\xdc"s, "surrogatepass", "NotImplementedError: " + kSurrogateText},
      // A high surrogate cut by the end takes the rest, and ends the decoding.
      {"utf-16-le",
       "\x00\xd8"
       "a"s,
       "backslashreplace", "ok \\x00\\xd8\\x61"},
      {"utf-16-le",
       "\x00\xd8"
       "a"s,
       "strict",
       "UnicodeDecodeError: 'utf-16-le' codec can't decode bytes in position 0-2: unexpected end of data @0-3"},
      {"utf-16-le", "\x00\xd8"s, "surrogatepass", "NotImplementedError: " + kSurrogateText},
      {"utf-16-le", "\x00\xd8\x00\xd8\x00\xdc"s, "replace", "ok \xef\xbf\xbd\xf0\x90\x80\x80"},
  });
}

// surrogatepass is refused only for a code point in the surrogate range. A value past the maximum,
// such as 0x110000, stays a strict error under it, as the two rows for the same four bytes show.
TEST(DecodeUtf32, MarksOrdersAndRange) {
  // Four bytes make a unit, and a shorter tail is a single site: after the mark (0-3) and 'a'
  // (4-7) the two bytes left are reported at 8-9. The unit ffffffff yields one replacement mark,
  // and decoding goes on with the next four bytes.
  expect_cases({
      {"utf-32", "", "strict", "ok "},
      {"utf-32", "\xff\xfe\x00\x00"s, "strict", "ok "},
      {"utf-32-le", "\xff\xfe\x00\x00"s, "strict", "ok \xef\xbb\xbf"},
      {"utf-32", "\x00\x00\xfe\xff\x00\x01\xf6\x00"s, "strict", "ok \xf0\x9f\x98\x80"},
      {"utf-32", "a\x00\x00\x00"s, "strict", "ok a"},
      {"utf-32-be",
       "\x00\x00\x00"
       "a"s,
       "strict", "ok a"},
      {"utf-32-le", "\x00\x00\x11\x00"s, "strict",
       "UnicodeDecodeError: 'utf-32-le' codec can't decode bytes in position 0-3: code point not in range(0x110000) "
       "@0-4"},
      {"utf-32-le", "\x00\x00\x11\x00"s, "surrogatepass",
       "UnicodeDecodeError: 'utf-32-le' codec can't decode bytes in position 0-3: code point not in range(0x110000) "
       "@0-4"},
      {"utf-32-be", "\x00\x00\xd8\x00"s, "strict",
       "UnicodeDecodeError: 'utf-32-be' codec can't decode bytes in position 0-3: code point in surrogate code point "
       "range(0xd800, 0xe000) @0-4"},
      {"utf-32-be", "\x00\x00\xd8\x00"s, "surrogatepass", "NotImplementedError: " + kSurrogateText},
      {"utf-32",
       "\xff\xfe\x00\x00"
       "a\x00\x00\x00"
       "b\x00"s,
       "strict", "UnicodeDecodeError: 'utf-32-le' codec can't decode bytes in position 8-9: truncated data @8-10"},
      {"utf-32-le",
       "a\x00\x00\x00"
       "b"s,
       "backslashreplace", "ok a\\x62"},
      {"utf-32-le",
       "\xff\xff\xff\xff"
       "a\x00\x00\x00"s,
       "replace",
       "ok \xef\xbf\xbd"
       "a"},
  });
}

TEST(DecodeErrors, SitesFarIntoTheInputKeepTheirPositions) {
  // Past the decoders' internal buffers: ASCII blocks, then a bad unit.
  std::string utf16;
  // The s suffix keeps the zero byte, so each turn adds two bytes. The text then takes 20000
  // bytes, which is where the bad unit starts.
  for (int i = 0; i < 10000; ++i) utf16 += "a\x00"s;
  std::string utf32;
  // The character U+00E9 is outside ASCII, so this input takes another route than the run of 'a'
  // above; at four bytes each the bad unit starts at 40000.
  for (int i = 0; i < 10000; ++i) utf32 += "\xe9\x00\x00\x00"s;
  // Serves both as the expected text of the UTF-16 input and as the clean run before a bad UTF-8
  // byte.
  const std::string ascii(10000, 'a');
  // With 16383 letters in front, e2 is the last byte of the first slice and 82 the first of the
  // next. Taken alone, the first slice would seem to end in a cut sequence, so the decoder has to
  // carry the byte over: the euro sign must come out whole, and a cut sequence must keep the
  // position 16383, counted from the start of the input.
  expect_cases({
      {"utf-16-le",
       utf16 + "\x00\xdc"
               "b\x00"s,
       "replace",
       "ok " + ascii +
           "\xef\xbf\xbd"
           "b"},
      {"utf-16-le", utf16 + "\x00\xdc"s, "strict",
       "UnicodeDecodeError: 'utf-16-le' codec can't decode bytes in position 20000-20001: illegal encoding "
       "@20000-20002"},
      {"utf-32-le", utf32 + "\x00\x00\x11\x00"s, "strict",
       "UnicodeDecodeError: 'utf-32-le' codec can't decode bytes in position 40000-40003: code point not in "
       "range(0x110000) @40000-40004"},
      {"utf-8", ascii + "\xff", "strict",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 10000: invalid start byte @10000-10001"},
      // Sequences that straddle the 16384-byte slices the input is read in.
      {"utf-8", std::string(16383, 'a') + "\xe2\x82\xac\xff", "backslashreplace",
       "ok " + std::string(16383, 'a') + "\xe2\x82\xac\\xff"},
      {"utf-8", std::string(16383, 'a') + "\xe2\x82", "strict",
       "UnicodeDecodeError: 'utf-8' codec can't decode bytes in position 16383-16384: unexpected end of data "
       "@16383-16385"},
      {"utf-8",
       std::string(16383, 'a') + "\xe2\x82"
                                 "b",
       "strict",
       "UnicodeDecodeError: 'utf-8' codec can't decode bytes in position 16383-16384: invalid continuation byte "
       "@16383-16385"},
      {"ascii", std::string(16384, 'a') + "b\x80", "strict",
       "UnicodeDecodeError: 'ascii' codec can't decode byte 0x80 in position 16385: ordinal not in range(128) "
       "@16385-16386"},
  });
}

TEST(DecodeErrors, DetailsAreAttachedUpTo65536Bytes) {
  Heap heap;
  // The two sizes are the largest input that keeps its details and the first that does not.
  for (const size_t n : {size_t{65536}, size_t{65537}}) {
    // The bad byte comes last, so its position is n - 1 and the exclusive end equals n.
    const std::string input = std::string(n - 1, 'a') + "\xff";
    // decode_bytes is called directly, with a codec built by hand, because decoded() would flatten
    // the error to text and lose the fields checked below.
    auto r = decode_bytes(heap, {Codec::Utf8, ByteOrder::Unspecified}, input, "strict");
    ASSERT_FALSE(r.ok());
    const SimpleException& e = r.error().raise().exc;
    // The message is the same on both sides of the bound; only the attached details depend on the
    // size.
    EXPECT_EQ(e.arg,
              "'utf-8' codec can't decode byte 0xff in position " + std::to_string(n - 1) + ": invalid start byte");
    const UnicodeErrorData* u = e.data.as_unicode();
    if (n > 65536) {
      EXPECT_EQ(u, nullptr);
      // Beyond the bound there are no details, so the checks below would read through a null
      // pointer.
      continue;
    }
    // ASSERT rather than EXPECT, because the lines that follow dereference u.
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->encoding, "utf-8");
    // The error carries the entire input, not just the bad byte. std::get also checks that the
    // object is held as raw bytes, and throws if it is held in another form.
    EXPECT_EQ(std::get<std::vector<uint8_t>>(u->object), std::vector<uint8_t>(input.begin(), input.end()));
    EXPECT_EQ(u->start, n - 1);
    EXPECT_EQ(u->end, n);
    EXPECT_EQ(u->reason, "invalid start byte");
  }
}

TEST(DecodeErrors, TheOutputIsCheckedAgainstTheMemoryMaximum) {
  ResourceTracker limited;
  // Set before the Heap is constructed from this tracker.
  limited.memory_limit = 1000;
  Heap heap(limited);
  // The input's length is reserved first; escapes grow past it.
  EXPECT_EQ(decoded(heap, "utf-8", std::string(2000, 'a'), "strict"),
            "MemoryError: memory limit exceeded: 2000 bytes > 1000 bytes (uncatchable)");
  // The 300 bad bytes become 300 escapes of four characters, and the whole text of 1200 characters
  // is expected back, not an error.
  EXPECT_EQ(
      decoded(heap, "utf-8", std::string(300, '\xff'), "backslashreplace"), "ok " + [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "\\xff";
        return s;
      }());
  std::string low_surrogates;
  // Each turn adds one lone low surrogate, dc00 in little-endian order, so the input has 600 bytes
  // and 300 sites.
  for (int i = 0; i < 300; ++i) low_surrogates += "\x00\xdc"s;
  // Each site turns into eight characters, "\x00\xdc", so the text would need 2400 bytes. The
  // refusal comes on the way there, at a request for 1200 bytes, which is twice the input's
  // length.
  EXPECT_EQ(decoded(heap, "utf-16-le", low_surrogates, "backslashreplace"),
            "MemoryError: memory limit exceeded: 1200 bytes > 1000 bytes (uncatchable)");
  // The two refused decodings must have released their buffers as well as the successful one.
  EXPECT_EQ(heap.account().live(), 0u);
}

}  // namespace
}  // namespace jeq::interp
