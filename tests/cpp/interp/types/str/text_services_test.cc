// The text services shared by str and bytes: the limited builder, codec
// and handler names, the replace estimate, the case flips of ASCII words,
// the searches with and without deadline checks, the digit tables, and the
// method table run on a machine made here.
#include <gtest/gtest.h>

#include <random>

#include "interp/builtins/builtins.h"
#include "interp/compile/program.h"
#include "interp/heap/test_util.h"
#include "interp/modules/modules.h"
#include "interp/ops/seq.h"
#include "interp/types/str/digits.h"
#include "interp/types/str/method_runner.h"
#include "interp/types/str/str_methods.h"
#include "interp/types/text/builder.h"
#include "interp/types/text/case.h"
#include "interp/types/text/codecs.h"
#include "interp/types/text/encode.h"
#include "interp/types/text/search.h"
#include "interp/types/text/text_args.h"
#include "interp/vm/vm.h"
#include "unicode/utf8.h"

namespace jeq::interp {
namespace {

using testing::MethodRunner;

ResourceTracker memory_limited(uint64_t bytes) {
  ResourceTracker t;
  t.memory_limit = bytes;
  return t;
}

TEST(LimitedStringBuilder, ChargesGrowByDoublingAndEachIncreaseIsChecked) {
  Heap heap(memory_limited(1000));
  LimitedStringBuilder b(heap);
  std::optional<ResourceError> failure;
  for (int i = 0; i < 5000 && !failure; ++i) {
    if (auto r = b.push_str("x"); !r.ok()) failure = r.error();
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->display(), "memory limit exceeded: 1024 bytes > 1000 bytes");
  EXPECT_EQ(b.text().size(), 1024u);
  EXPECT_EQ(b.charged(), 1024u);
}

TEST(LimitedStringBuilder, ASinkRefusesEveryWriteAfterTheFirstFailure) {
  Heap heap(memory_limited(100));
  auto b = LimitedStringBuilder::with_capacity(heap, 60);
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(b->write(std::string(60, 'a')));
  EXPECT_TRUE(b->write(std::string(50, 'b')));    // the charge grows by 60, to 120
  EXPECT_FALSE(b->write(std::string(100, 'c')));  // it would grow by 120
  EXPECT_FALSE(b->write("d"));                    // refused at once, though it would fit the charge
  ASSERT_TRUE(b->error());
  EXPECT_EQ(b->error()->display(), "memory limit exceeded: 120 bytes > 100 bytes");
  EXPECT_EQ(b->text(), std::string(60, 'a') + std::string(50, 'b'));
  auto v = str_value_from_builder(heap, std::move(*b));
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().kind(), RunErrorKind::UncatchableExc);
  EXPECT_FALSE(LimitedStringBuilder::with_capacity(heap, 101).ok());
}

TEST(CodecNames, LookupAndNormalisation) {
  const struct {
    const char* name;
    std::optional<CodecChoice> expected;
  } cases[] = {
      {"utf-8", CodecChoice{Codec::Utf8, ByteOrder::Unspecified}},
      {"UTF-8", CodecChoice{Codec::Utf8, ByteOrder::Unspecified}},
      {"  utf--8 ", CodecChoice{Codec::Utf8, ByteOrder::Unspecified}},
      {"cp65001", CodecChoice{Codec::Utf8, ByteOrder::Unspecified}},
      {"US-ASCII", CodecChoice{Codec::Ascii, ByteOrder::Unspecified}},
      {"ANSI_X3.4-1968", CodecChoice{Codec::Ascii, ByteOrder::Unspecified}},
      {"utf 16 le", CodecChoice{Codec::Utf16, ByteOrder::Little}},
      {"UTF-16BE", CodecChoice{Codec::Utf16, ByteOrder::Big}},
      {"UnicodeLittleUnmarked", CodecChoice{Codec::Utf16, ByteOrder::Little}},
      {"u32", CodecChoice{Codec::Utf32, ByteOrder::Unspecified}},
      {"utf_32_be", CodecChoice{Codec::Utf32, ByteOrder::Big}},
      // A non-ASCII letter ends a run of separators but is not kept.
      {"utf\xc3\xa9-8", CodecChoice{Codec::Utf8, ByteOrder::Unspecified}},
      {"latin-1", std::nullopt},
      {"cp-65001", std::nullopt},
      {"unicode-little-unmarked", std::nullopt},
      {"", std::nullopt},
      {"utf-7", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_codec_name(c.name), c.expected) << c.name;
}

TEST(CodecNames, HandlersResolveOnceAndExactly) {
  const char* names[] = {"strict",      "ignore",          "replace",      "backslashreplace", "xmlcharrefreplace",
                         "namereplace", "surrogateescape", "surrogatepass"};
  for (int i = 0; i < 8; ++i) {
    LazyErrorHandler h(names[i]);
    auto r = h.resolve();
    ASSERT_TRUE(r.ok()) << names[i];
    EXPECT_EQ(static_cast<int>(*r), i);
  }
  LazyErrorHandler bad("Replace");
  auto r = bad.resolve();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().raise().exc.arg, "unknown error handler name 'Replace'");
}

TEST(ReplaceEstimate, CountsThePossibleReplacements) {
  const struct {
    uint64_t source, old_len, new_len;
    int64_t count;
    uint64_t estimate;
  } cases[] = {
      {10, 0, 1, -1, 21},  // 11 insertion places
      {10, 0, 2, 3, 16},   // three of them
      {200000, 1, 10, -1, 2000000},
      {200000, 1, 10, 10, 200090},
      {10, 3, 1, -1, 10},  // shrinking: the source length
      {3, 2, 2, 5, 3},     // one possible replacement
      {UINT64_MAX, 0, 2, -1, UINT64_MAX},
      {UINT64_MAX / 2, 1, 3, -1, UINT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_size_estimate(c.source, c.old_len, c.new_len, c.count), c.estimate)
        << c.source << " " << c.old_len << " " << c.new_len << " " << c.count;
  }
}

// The byte with the case of an ASCII letter changed as `flip` says.
char flipped_byte(char c, text::CaseFlip flip) {
  const bool upper = c >= 'A' && c <= 'Z';
  const bool lower = c >= 'a' && c <= 'z';
  const bool change = (upper && flip != text::CaseFlip::ToUpper) || (lower && flip != text::CaseFlip::ToLower);
  return change ? static_cast<char>(c ^ 0x20) : c;
}

TEST(TextCase, FlipsAsciiLettersAsAByteAtATimeDoes) {
  // The bytes around the letters' ranges, and bytes from 0x80 on whose low
  // seven bits are letters.
  const std::string edges = "@AZ[`az{09\x7f\xc1\xda\xe1\xfa\x80\xff";
  for (text::CaseFlip flip : {text::CaseFlip::ToLower, text::CaseFlip::ToUpper, text::CaseFlip::Swap}) {
    for (size_t n = 0; n <= 40; ++n) {
      // The first byte from 0x80 on at `high` (none at n); the others
      // ASCII, or anything for the run that does not stop.
      for (size_t high = 0; high <= n; ++high) {
        for (bool stop : {false, true}) {
          std::string in(n, '\0');
          for (size_t i = 0; i < n; ++i) {
            const char c = edges[(i * 7 + n) % edges.size()];
            in[i] = !stop || i > high || static_cast<unsigned char>(c) < 0x80 ? c : 'q';
          }
          if (high < n) in[high] = "\x80\xc3\xff"[(n + high) % 3];
          std::string out(n, '?');
          const size_t done = text::flip_ascii_case(in.data(), out.data(), n, flip, stop);
          SCOPED_TRACE("n " + std::to_string(n) + ", high " + std::to_string(high) + (stop ? ", stopping" : ""));
          if (stop && high < n) {
            // It stops before the byte, at most a word before it.
            EXPECT_LE(done, high);
            EXPECT_LT(high - done, 8u);
          } else {
            EXPECT_EQ(done, n);
          }
          for (size_t i = 0; i < done; ++i) ASSERT_EQ(out[i], flipped_byte(in[i], flip)) << "byte " << i;
        }
      }
    }
  }
}

// Every occurrence of the needle, overlapping ones included, and how many
// a left-to-right count takes, each after the last it took: the answers a
// search must agree with, by a plain scan.
struct PlainScan {
  std::vector<size_t> at;
  size_t count = 0;
};
PlainScan plain_scan(std::string_view hay, std::string_view needle) {
  PlainScan scan;
  const size_t n = needle.size();
  for (size_t i = 0; i + n <= hay.size(); ++i) {
    if (hay.compare(i, n, needle) == 0) scan.at.push_back(i);
  }
  for (size_t i = 0, next = 0; i < scan.at.size(); ++i) {
    if (scan.at[i] < next) continue;
    ++scan.count;
    next = scan.at[i] + n;
  }
  return scan;
}

TEST(TextSearch, WindowedAndWholeSearchesFindTheSameOccurrence) {
  // Unchecked or without a time limit a search runs over the whole text;
  // under a time limit far away it reads the clock before each window and
  // passes.
  const ResourceTracker unlimited;
  ResourceTracker limited;
  limited.time_limit = Duration{3600, 0};
  limited.start_clock();
  const text::TextDeadline deadlines[] = {text::TextDeadline::unchecked(), text::TextDeadline::of(unlimited),
                                          text::TextDeadline::of(limited)};
  std::mt19937_64 rng(20260611);
  for (int round = 0; round < 12; ++round) {
    const size_t h = std::uniform_int_distribution<size_t>(0, 200000)(rng);
    std::string hay(h, 'a');
    for (char& c : hay) c = rng() % 8 == 0 ? 'b' : 'a';
    const size_t n = std::uniform_int_distribution<size_t>(1, round % 4 == 0 ? 70000 : 6)(rng);
    std::string needle(n, 'a');
    for (char& c : needle) c = rng() % 3 == 0 ? 'b' : 'a';
    // Across the first window's end, where the windows overlap.
    if (h > 65536 + n) hay.replace(65536 - n / 2, n, needle);
    const PlainScan scan = plain_scan(hay, needle);
    const std::vector<size_t>& at = scan.at;
    const size_t count = scan.count;
    SCOPED_TRACE("haystack " + std::to_string(h) + ", needle " + std::to_string(n));
    for (const text::TextDeadline& deadline : deadlines) {
      auto first = text::find_first(hay, needle, deadline);
      auto last = text::find_last(hay, needle, deadline);
      auto counted = text::count_matches(hay, needle, deadline);
      ASSERT_TRUE(first.ok() && last.ok() && counted.ok());
      EXPECT_EQ(*first, at.empty() ? std::nullopt : std::optional<size_t>(at.front()));
      EXPECT_EQ(*last, at.empty() ? std::nullopt : std::optional<size_t>(at.back()));
      EXPECT_EQ(*counted, count);
    }
  }
}

// An unchecked forward search goes to each occurrence of the needle's
// first byte; where that byte turns common it hands the rest to the two-way
// search. Texts here change from a stretch where the byte is rare to one
// where it is most bytes and back, with the needle placed about the change,
// and every answer is a plain scan's.
TEST(TextSearch, TheFirstByteSkipHandsOverWhereThatByteTurnsCommon) {
  std::mt19937_64 rng(20261216);
  const auto letter = [&rng](std::string_view from) { return from[rng() % from.size()]; };
  for (int round = 0; round < 40; ++round) {
    const size_t n = std::uniform_int_distribution<size_t>(2, round % 5 == 0 ? 300 : 8)(rng);
    std::string needle(n, 'a');
    for (size_t i = 1; i < n; ++i) needle[i] = letter("ab");
    std::string hay;
    for (int stretch = 0; stretch < 3; ++stretch) {
      const size_t len = std::uniform_int_distribution<size_t>(0, 3000)(rng);
      const std::string_view from = stretch == 1 ? "aaaaaaab" : "bcdefghijklmnopqrstuvwxyz";
      for (size_t i = 0; i < len; ++i) hay += letter(from);
      if (rng() % 2 == 0) hay += needle;
    }
    const PlainScan scan = plain_scan(hay, needle);
    const std::vector<size_t>& at = scan.at;
    const size_t count = scan.count;
    SCOPED_TRACE("round " + std::to_string(round) + ", needle " + needle);
    auto first = text::find_first(hay, needle, text::TextDeadline::unchecked());
    auto counted = text::count_matches(hay, needle, text::TextDeadline::unchecked());
    ASSERT_TRUE(first.ok() && counted.ok());
    EXPECT_EQ(*first, at.empty() ? std::nullopt : std::optional<size_t>(at.front()));
    EXPECT_EQ(*counted, count);
  }
}

TEST(DigitTables, HoldTheListedSets) {
  uint64_t decimal = 0;
  uint64_t digit = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    decimal += str_impl::is_decimal_digit(cp) ? 1 : 0;
    if (str_impl::is_digit(cp)) {
      ++digit;
      if (!str_impl::is_decimal_digit(cp)) {
        EXPECT_TRUE(cp < 0x2800) << std::hex << static_cast<uint32_t>(cp);
      }
    }
  }
  EXPECT_EQ(decimal, 560u);
  // 2 + 1 + 1 + 6 + 10 + 29 + 9 + 1 + 11 + 20 extra digits.
  EXPECT_EQ(digit, 560u + 90u);
  for (char32_t cp : {U'0', U'9', U'\u0669', U'\U0001FBF9', U'\U0001E959'}) {
    EXPECT_TRUE(str_impl::is_decimal_digit(cp));
  }
  for (char32_t cp : {U'/', U':', U'\u066A', U'\U0001D7CE', U'\u00B2'}) {
    EXPECT_FALSE(str_impl::is_decimal_digit(cp));
  }
  for (char32_t cp : {U'\u00B2', U'\u2469', U'\u24FE', U'\u2793', U'\u2070'}) {
    EXPECT_TRUE(str_impl::is_digit(cp));
  }
  for (char32_t cp : {U'\u00B4', U'\u2071', U'\u2776', U'\u247D', U'\u2794'}) {
    EXPECT_FALSE(str_impl::is_digit(cp));
  }
}

using testing::deadline_passed;

// How one str method ended: "ok", or the exception's name.
std::string outcome(MethodRunner& run, std::string_view text, StaticString m, ArgValues args) {
  return run.outcome(run.call(text, m, std::move(args)));
}

Value str_arg(MethodRunner& run, std::string text) { return *str_value_from_text(run.heap(), std::move(text)); }

TEST(StrMethodsOnAMachine, SplitChecksTheDeadlineBeforeEvery64thPiece) {
  // Only the pieces are checked: by a separator, whose search makes no
  // check, and by white space.
  for (const char* sep : {",", " "}) {
    SCOPED_TRACE(std::string("separator '") + sep + "'");
    std::string pieces_63 = "a";
    for (int i = 1; i < 63; ++i) pieces_63 += std::string(sep) + "a";
    std::string pieces_200 = pieces_63;
    for (int i = 63; i < 200; ++i) pieces_200 += std::string(sep) + "a";
    auto split = [&](MethodRunner& run, const std::string& text) {
      return outcome(run, text, StaticString::Split, *sep == ' ' ? ArgValues() : ArgValues::one(str_arg(run, sep)));
    };
    {
      MethodRunner run(deadline_passed());
      EXPECT_EQ(split(run, pieces_63), "ok");
      EXPECT_EQ(split(run, pieces_200), "uncatchable TimeoutError");
    }
    MethodRunner unlimited{ResourceTracker{}};
    EXPECT_EQ(split(unlimited, pieces_200), "ok");
  }
}

TEST(StrMethodsOnAMachine, SearchesPartitionsAndReplaceMakeNoDeadlineCheck) {
  // Unlike those of bytes, which end at a passed time limit, a str's
  // searches and replacements run to the end: their time is linear in the
  // text.
  using S = StaticString;
  MethodRunner run(deadline_passed());
  const struct {
    S method;
    const char* arg;
  } searching[] = {{S::Find, "bc"},  {S::Rfind, "c"},     {S::Index, "a"},      {S::Count, "abc"},   {S::Split, ","},
                   {S::Rsplit, ","}, {S::Partition, ","}, {S::Rpartition, "b"}, {S::Startswith, "a"}};
  for (const auto& c : searching) {
    EXPECT_EQ(outcome(run, "a,bc", c.method, ArgValues::one(str_arg(run, c.arg))), "ok")
        << static_string_text(c.method);
  }
  auto replace = [&](std::string text, std::string old, std::string with, std::optional<int64_t> count) {
    std::vector<Value> args = {str_arg(run, std::move(old)), str_arg(run, std::move(with))};
    if (count) args.push_back(Value::integer(*count));
    return outcome(run, text, S::Replace, ArgValues::from_vec(testing::values(run.heap(), std::move(args))));
  };
  EXPECT_EQ(replace("abc", "x", "y", 0), "ok");
  EXPECT_EQ(replace("abc", "b", "y", std::nullopt), "ok");
  std::string chars_200;
  for (int i = 0; i < 200; ++i) chars_200 += "\xc3\xa9";
  EXPECT_EQ(replace(chars_200, "", "-", std::nullopt), "ok");
  std::string matches_200;
  for (int i = 0; i < 200; ++i) matches_200 += "ab";
  EXPECT_EQ(replace(matches_200, "b", "y", std::nullopt), "ok");
}

TEST(StrEncodeDetails, AreDroppedAboveTheObjectLimit) {
  Heap heap{ResourceTracker{}};
  for (size_t size : {size_t{100}, kMaxUnicodeErrorObject + 1}) {
    const std::string text = std::string(size - 2, 'a') + "\xc3\xa9";
    auto r = encode_str(heap, CodecChoice{Codec::Ascii, ByteOrder::Unspecified}, text, "strict");
    ASSERT_FALSE(r.ok());
    const SimpleException& e = r.error().raise().exc;
    EXPECT_EQ(e.exc_type, ExcType::UnicodeEncodeError);
    EXPECT_EQ(e.arg, "'ascii' codec can't encode character '\\xe9' in position " + std::to_string(size - 2) +
                         ": ordinal not in range(128)");
    const UnicodeErrorData* d = e.data.as_unicode();
    if (size > kMaxUnicodeErrorObject) {
      EXPECT_EQ(d, nullptr);
      continue;
    }
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->start, size - 2);
    EXPECT_EQ(d->end, size - 1);
  }
}

// A code unit at a time, as the codecs define it.
std::string naive_wide(std::u32string_view chars, int unit, bool big, bool bom) {
  std::string out;
  auto put = [&](uint32_t u, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((u >> (big ? 8 * (bytes - 1 - i) : 8 * i)) & 0xFF);
  };
  if (bom) put(0xFEFF, unit);
  for (char32_t cp : chars) {
    if (unit == 4 || cp < 0x10000) {
      put(cp, unit);
    } else {
      put(0xD800 + ((cp - 0x10000) >> 10), 2);
      put(0xDC00 + ((cp - 0x10000) & 0x3FF), 2);
    }
  }
  return out;
}

TEST(StrEncodeWide, AgreesWithAUnitAtATimeAroundEveryRunLength) {
  Heap heap{ResourceTracker{}};
  const std::u32string others[] = {U"\u00e9", U"\u20ac", U"\U0001F600", U"\u00e9\U0001F600"};
  const std::pair<Codec, int> codecs[] = {{Codec::Utf16, 2}, {Codec::Utf32, 4}};
  const ByteOrder orders[] = {ByteOrder::Unspecified, ByteOrder::Little, ByteOrder::Big};
  for (size_t run = 0; run <= 19; ++run) {
    for (const auto& other : others) {
      std::u32string chars;
      for (size_t i = 0; i < run; ++i) chars += static_cast<char32_t>('a' + i % 26);
      chars += other;
      for (size_t i = 0; i < run / 2; ++i) chars += U'z';
      std::string text;
      for (char32_t cp : chars) {
        char buf[4];
        text.append(buf, unicode::utf8_encode(cp, buf));
      }
      for (const auto& [codec, unit] : codecs) {
        for (ByteOrder order : orders) {
          auto r = encode_str(heap, CodecChoice{codec, order}, text, "strict");
          ASSERT_TRUE(r.ok());
          EXPECT_EQ(*r, naive_wide(chars, unit, order == ByteOrder::Big, order == ByteOrder::Unspecified))
              << "run " << run << ", unit " << unit;
        }
      }
    }
  }
}

// The result is written a slice of the text at a time: characters of two,
// three and four bytes starting just before, on and after each slice's end,
// over texts of several slices, come out as a unit at a time writes them.
TEST(StrEncodeWide, AgreesAcrossTheSlicesItIsWrittenIn) {
  Heap heap{ResourceTracker{}};
  const std::pair<Codec, int> codecs[] = {{Codec::Utf16, 2}, {Codec::Utf32, 4}};
  for (size_t lead = 4090; lead <= 4097; ++lead) {
    for (char32_t other : {U'\u00e9', U'\u20ac', U'\U0001F600'}) {
      std::u32string chars(lead, U'a');
      for (int i = 0; i < 3000; ++i) chars += i % 3 == 0 ? other : U'b';
      chars += std::u32string(lead, U'c');
      std::string text;
      for (char32_t cp : chars) {
        char buf[4];
        text.append(buf, unicode::utf8_encode(cp, buf));
      }
      for (const auto& [codec, unit] : codecs) {
        for (ByteOrder order : {ByteOrder::Unspecified, ByteOrder::Big}) {
          auto r = encode_str(heap, CodecChoice{codec, order}, text, "strict");
          ASSERT_TRUE(r.ok());
          EXPECT_EQ(*r, naive_wide(chars, unit, order == ByteOrder::Big, order == ByteOrder::Unspecified))
              << "lead " << lead << ", unit " << unit;
        }
      }
    }
  }
}

}  // namespace
}  // namespace jeq::interp
