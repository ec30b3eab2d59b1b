/*
 * Checks the result value codec from both directions, by pinning exact bytes and by sending seeded
 * random values through encoding and back. Values go through a helper that measures, allocates and
 * encodes, so the size computation is tested along with the writer. Malformed inputs go through a
 * second helper that turns the outcome into message text, which is compared with the text expected
 * for a failure code. The remaining tests fix the edges: which loose encodings are accepted, which
 * fields pass without a range check, and how deep values may nest.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "store/artifact/value_codec.h"
#include "value_test_util.h"

namespace jeq::store {
namespace {

using interp::TeskObject;
using testing::same_value;
using testing::ValueGen;

// Measures first and allocates exactly that much, then requires the writer to end at the last
// byte, so a disagreement between measuring and encoding shows up in each test that calls this.
// EXPECT does not leave the function, hence the explicit return before `*n` is read; the caller
// then gets empty bytes.
Bytes encode(const TeskObject& v) {
  auto n = measure_result_value(v);
  EXPECT_TRUE(n.ok());
  if (!n.ok()) return {};
  Bytes out(*n);
  ValueArea area{out};
  auto r = encode_result_value(v, area);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(area.position, out.size());
  return out;
}

// Accepted input gives "decoded", which matches no failure message, so a test expecting a failure
// also catches input that wrongly passes.
std::string decode_failure(const Bytes& b) {
  auto r = decode_result_value(b);
  if (r.ok()) return "decoded";
  return artifact_value_error("decode", r.error()).message();
}

// Spells the prefix out by hand, so comparisons against it also check the wording that
// artifact_value_error puts in front of the failure text.
std::string decode_text(ValueCodecFailure f) {
  return "cannot decode pending result value: " + std::string(value_codec_failure_text(f));
}

// Decoding starts from the listed bytes, not from the encoder's output, so an error shared by both
// directions cannot cancel itself out.
TEST(ValueCodec, ExactBytesOfPlainValues) {
  struct Case {
    TeskObject value;
    Bytes bytes;
  };
  std::vector<Case> cases;
  cases.push_back({TeskObject::none(), {0x02}});
  cases.push_back({TeskObject::boolean(true), {0x03, 0x01}});
  cases.push_back({TeskObject::list({}), {0x09, 0x00}});
  cases.push_back({TeskObject::dict({}), {0x0C, 0x00}});
  // Integers are zigzag-mapped and then written seven bits at a time, low bits first: n becomes
  // 2n, and a negative n becomes -2n - 1. So 63 gives 126 (7E) and -64 gives 127 (7F), while 64
  // gives 128 and needs a second byte. 300 gives 600, whose low seven bits are 58, written D8 with
  // the continuation bit, followed by 04.
  cases.push_back({TeskObject::integer(0), {0x04, 0x00}});
  cases.push_back({TeskObject::integer(1), {0x04, 0x02}});
  cases.push_back({TeskObject::integer(-1), {0x04, 0x01}});
  cases.push_back({TeskObject::integer(63), {0x04, 0x7E}});
  cases.push_back({TeskObject::integer(-64), {0x04, 0x7F}});
  cases.push_back({TeskObject::integer(64), {0x04, 0x80, 0x01}});
  cases.push_back({TeskObject::integer(300), {0x04, 0xD8, 0x04}});
  // The minimum maps to 2^64 - 1, the longest case: nine bytes of FF carry 63 bits and the tenth
  // carries the last one.
  cases.push_back({TeskObject::integer(std::numeric_limits<int64_t>::min()),
                   {0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}});
  // After the sign come a count and base 2^32 digits, lowest first, so 2^32 is the two digits 0
  // and 1.
  cases.push_back({TeskObject::big_int(interp::TeskBigInt{interp::BigIntSign::Positive, {uint64_t(1) << 32}}),
                   {0x05, 0x01, 0x02, 0x00, 0x01}});
  cases.push_back({TeskObject::big_int(interp::TeskBigInt{}), {0x05, 0x00, 0x00}});
  cases.push_back({TeskObject::floating(1.0), {0x06, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}});
  // Differs from 0.0 in the sign bit alone, which is the top bit of the last byte because the
  // eight bytes are little-endian.
  cases.push_back({TeskObject::floating(-0.0), {0x06, 0, 0, 0, 0, 0, 0, 0, 0x80}});
  // A default date_time has year 1, which zigzag turns into 02; the last two zeros are the absent
  // offset and the absent zone name.
  cases.push_back({TeskObject::date_time({}), {0x10, 0x02, 1, 1, 0, 0, 0, 0x00, 0x00, 0x00}});
  interp::TeskTime t;
  t.fold = 1;
  cases.push_back({TeskObject::time(std::move(t)), {0x11, 0, 0, 0, 0x00, 0x00, 0x00, 0x01}});
  // The length counts UTF-8 bytes, not characters: two characters, three bytes.
  cases.push_back({TeskObject::string("hé"), {0x07, 0x03, 'h', 0xC3, 0xA9}});
  cases.push_back({TeskObject::exception({interp::ExcType::ValueError, "x"}), {0x14, 17, 0x01, 0x01, 'x'}});
  for (const Case& c : cases) {
    Bytes got = encode(c.value);
    EXPECT_EQ(got, c.bytes) << "kind " << int(c.value.kind());
    auto back = decode_result_value(c.bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(same_value(*back, c.value)) << "kind " << int(c.value.kind());
  }
}

TEST(ValueCodec, BigIntDigitsSplitEveryLimb) {
  // 2^64 + 3: limbs 3 and 1 give digits 3, 0, 1 (the top limb's high half is zero).
  TeskObject v = TeskObject::big_int(interp::TeskBigInt{interp::BigIntSign::Negative, {3, 1}});
  EXPECT_EQ(encode(v), (Bytes{0x05, 0xFF, 0x03, 0x03, 0x00, 0x01}));
  // A full top limb gives both halves.
  TeskObject w = TeskObject::big_int(interp::TeskBigInt{interp::BigIntSign::Positive, {0xFFFFFFFF00000002ull}});
  // The digits are 2 and FFFFFFFF; the second takes five bytes, four of FF and then 0F for its top
  // four bits.
  EXPECT_EQ(encode(w), (Bytes{0x05, 0x01, 0x02, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
}

// Different spellings of a number must decode to one form: a zero sign discards its digits (here 5
// and 7), high zero digits are dropped, and a negative sign on a zero magnitude becomes Zero. A
// sign byte of 02 is refused even with no digits after it.
TEST(ValueCodec, BigIntDecodingNormalises) {
  auto zero = decode_result_value(Bytes{0x05, 0x00, 0x02, 0x05, 0x07});
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->as_big_int().sign, interp::BigIntSign::Zero);
  EXPECT_TRUE(zero->as_big_int().magnitude.empty());

  auto five = decode_result_value(Bytes{0x05, 0x01, 0x03, 0x05, 0x00, 0x00});
  ASSERT_TRUE(five.ok());
  EXPECT_EQ(five->as_big_int().sign, interp::BigIntSign::Positive);
  EXPECT_EQ(five->as_big_int().magnitude, (std::vector<uint64_t>{5}));

  auto negative_zero = decode_result_value(Bytes{0x05, 0xFF, 0x01, 0x00});
  ASSERT_TRUE(negative_zero.ok());
  EXPECT_EQ(negative_zero->as_big_int().sign, interp::BigIntSign::Zero);

  EXPECT_EQ(decode_failure({0x05, 0x02, 0x00}), decode_text(ValueCodecFailure::InvalidValue));
}

TEST(ValueCodec, FloatBitPatternsAreKept) {
  // In order: a quiet NaN with a payload, negative infinity, a signalling NaN with a payload, and
  // the smallest subnormal. The bits are compared because a NaN never equals itself.
  for (uint64_t bits : {0x7FF8000000000001ull, 0xFFF0000000000000ull, 0x7FF4000000000abcull, 1ull}) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    auto back = decode_result_value(encode(TeskObject::floating(d)));
    ASSERT_TRUE(back.ok());
    double e = back->as_float();
    uint64_t got;
    std::memcpy(&got, &e, sizeof got);
    EXPECT_EQ(got, bits);
  }
}

TEST(ValueCodec, SeededRoundTripOverEveryKind) {
  ValueGen gen(20261214);
  for (int round = 0; round < 40; ++round) {
    for (uint32_t k = 0; k < interp::kTeskKindCount; ++k) {
      TeskObject v = gen.of_kind(static_cast<interp::TeskKind>(k), 3);
      Bytes b = encode(v);
      auto n = measure_result_value(v);
      ASSERT_TRUE(n.ok());
      EXPECT_EQ(*n, b.size());
      auto back = decode_result_value(b);
      ASSERT_TRUE(back.ok()) << "kind " << k << ": " << decode_failure(b);
      EXPECT_TRUE(same_value(*back, v)) << "kind " << k;
      // Byte equality on re-encoding shows more than same_value can: decoding has lost nothing
      // that the encoder writes.
      EXPECT_EQ(encode(*back), b);
    }
  }
}

// Tag 08 takes arbitrary bytes, while tag 07 requires UTF-8; its four bytes here are the single
// character U+1D11E.
TEST(ValueCodec, BytesNeedNotBeText) {
  auto b = decode_result_value(Bytes{0x08, 0x02, 0xFF, 0xC0});
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->text(), "\xFF\xC0");
  auto t = decode_result_value(Bytes{0x07, 0x04, 0xF0, 0x9D, 0x84, 0x9E});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->text(), "\xF0\x9D\x84\x9E");
}

// The decoder stops after one value and does not treat leftover bytes as an error.
TEST(ValueCodec, TrailingBytesInTheRangeAreIgnored) {
  auto v = decode_result_value(Bytes{0x04, 0x02, 0xFF, 0xFF});
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->as_int(), 1);
}

TEST(ValueCodec, EncodingPastTheAreaIsBufferFull) {
  TeskObject v = TeskObject::list({});
  // An empty list needs two bytes, tag and count, so one byte has room for the tag alone. This
  // shows that the encoder checks its bounds itself and does not depend on an earlier measurement.
  Bytes small(1);
  ValueArea area{small};
  auto r = encode_result_value(v, area);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(artifact_value_error("encode", r.error()).message(),
            "cannot encode pending result value: The serialize buffer is full");
}

TEST(ValueCodec, DecodeFailuresCarryTheirTexts) {
  using F = ValueCodecFailure;
  struct Case {
    Bytes input;
    F failure;
  };
  // Several rows sit just past a limit: 1D follows the cycle tag 1C, while 38 for exceptions, 33
  // for builtins and 6 for file access are the first numbers ValueGen never draws. In the u32
  // overflow a fifth byte of 10 would set bit 32, and in the u64 one a tenth byte of 02 would set
  // bit 64. The text E2 82 is also broken UTF-8, but its length is checked first, so it reports
  // the end of the buffer.
  const Case cases[] = {
      {{}, F::EndOfBuffer},
      {{0x03, 0x02}, F::InvalidBool},
      {{0x13, 0x00, 0x02}, F::InvalidOption},
      {{0x07, 0x02, 0xC3, 0x28}, F::InvalidUtf8},
      {{0x07, 0x03, 0xED, 0xA0, 0x80}, F::InvalidUtf8},        // a surrogate
      {{0x17, 0x01, 0xFF}, F::InvalidUtf8},                    // paths are texts too
      {{0x07, 0x02, 0xC0, 0x80}, F::InvalidUtf8},              // an overlong form
      {{0x07, 0x04, 0xF4, 0x90, 0x80, 0x80}, F::InvalidUtf8},  // above U+10FFFF
      {{0x07, 0x03, 0xE2, 0x82}, F::EndOfBuffer},              // a text longer than the rest
      {{0x1D}, F::InvalidValue},
      {{0x14, 38, 0x00}, F::InvalidValue},
      {{0x15, 69}, F::InvalidValue},
      {{0x15, 27, 38}, F::InvalidValue},
      {{0x16, 33}, F::InvalidValue},
      {{0x18, 0x00, 0x06, 0x00, 0x00}, F::InvalidValue},
      {{0x16, 0x80, 0x80, 0x80, 0x80, 0x10}, F::VarintOverflow},
      {{0x04, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, F::VarintOverflow},
      {{0x07, 0x05, 'a'}, F::EndOfBuffer},
      {{0x09, 0x02, 0x02}, F::EndOfBuffer},
  };
  for (const Case& c : cases) {
    // The leading `::` is needed because plain `testing` would find jeq::store::testing here.
    EXPECT_EQ(decode_failure(c.input), decode_text(c.failure)) << ::testing::PrintToString(c.input);
  }
  // The table takes its expected texts from the codec's own function, so these literals are what
  // actually pins the wording.
  EXPECT_EQ(decode_failure({}), "cannot decode pending result value: Hit the end of buffer, expected more data");
  EXPECT_EQ(decode_failure({0x03, 0x02}), "cannot decode pending result value: Found a bool that wasn't 0 or 1");
  EXPECT_EQ(decode_text(F::InvalidValue),
            "cannot decode pending result value: value failed its own decoding step: unknown tag, member out of "
            "range, invalid sign, or nesting deeper than 1024 levels");
  EXPECT_EQ(decode_text(F::VarintOverflow),
            "cannot decode pending result value: variable-length integer did not terminate within its width");
}

TEST(ValueCodec, VarintWidthsAndRedundantContinuation) {
  // A u32 (here a builtin member) with a fifth byte of 0F parses, then fails its range check.
  EXPECT_EQ(decode_failure({0x16, 0x80, 0x80, 0x80, 0x80, 0x0F}), decode_text(ValueCodecFailure::InvalidValue));
  // A u32 field that takes any value: the microsecond of a time.
  auto t = decode_result_value(Bytes{0x11, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x00, 0x00});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->as_time().microsecond, 0xFFFFFFFFu);
  EXPECT_EQ(decode_failure({0x11, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0x00}),
            decode_text(ValueCodecFailure::VarintOverflow));
  // Padded varints are accepted, so decoding and encoding again need not return the input bytes:
  // 80 00 reads as 0, which is written as 00.
  auto zero = decode_result_value(Bytes{0x04, 0x80, 0x00});
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->as_int(), 0);
  auto tag = decode_result_value(Bytes{0x82, 0x00});  // tag 2 written in two bytes
  ASSERT_TRUE(tag.ok());
  EXPECT_EQ(tag->kind(), interp::TeskKind::None);
  // A tenth byte of 1 is the top bit of a u64.
  auto cycle = decode_result_value(Bytes{0x1C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00});
  ASSERT_TRUE(cycle.ok());
  EXPECT_EQ(cycle->as_cycle().id, std::numeric_limits<uint64_t>::max());
}

// Month 13 and day 40 come through unchanged, so code that reads a decoded date cannot assume it
// names a real day.
TEST(ValueCodec, CalendarFieldsAreNotRangeChecked) {
  auto d = decode_result_value(Bytes{0x0F, 0x02, 13, 40});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->as_date().month, 13);
  EXPECT_EQ(d->as_date().day, 40);
}

// Wraps None in `depth` lists from the inside out with a loop, so building the value needs no
// recursion.
TeskObject nested_lists(size_t depth) {
  TeskObject v = TeskObject::none();
  for (size_t i = 0; i < depth; ++i) {
    std::vector<TeskObject> items;
    items.push_back(std::move(v));
    v = TeskObject::list(std::move(items));
  }
  return v;
}

TEST(ValueCodec, NestingIsCappedAt1024Levels) {
  TeskObject ok = nested_lists(1024);
  Bytes b = encode(ok);
  // Each list costs a tag and a count of 1, and the None inside costs one byte: 2049 in all.
  EXPECT_EQ(b.size(), 1024 * 2 + 1);
  auto back = decode_result_value(b);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(same_value(*back, ok));

  TeskObject deep = nested_lists(1025);
  auto n = measure_result_value(deep);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(artifact_value_error("size", n.error()).message(),
            "cannot size pending result value: value failed its own decoding step: unknown tag, member out of "
            "range, invalid sign, or nesting deeper than 1024 levels");
  // 1025 lists would need 2051 bytes, so 4096 leaves room to spare and the failure must come from
  // the depth check, not from a full buffer.
  Bytes area(4096);
  ValueArea a{area};
  auto e = encode_result_value(deep, a);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), ValueCodecFailure::InvalidValue);

  // A dict, a class type and a class instance count as levels too.
  Bytes dicts;
  // One dict holding one pair: the key is None and the value is whatever follows, which is the
  // next dict. The final 02 is the innermost value.
  for (int i = 0; i < 1025; ++i) dicts.insert(dicts.end(), {0x0C, 0x01, 0x02});
  dicts.push_back(0x02);
  EXPECT_EQ(decode_failure(dicts), decode_text(ValueCodecFailure::InvalidValue));
}

// Thread entry point. `arg` is a string owned by the creating thread, which must keep it alive
// until the join.
void* decode_deep(void* arg) {
  auto* out = static_cast<std::string*>(arg);
  Bytes input;
  input.reserve(200001);
  for (int i = 0; i < 100000; ++i) input.insert(input.end(), {0x09, 0x01});
  input.push_back(0x02);
  *out = decode_failure(input);
  return nullptr;
}

TEST(ValueCodec, HostileNestingFailsOnASmallStack) {
  // A 1 MiB stack shared by 100,000 levels leaves about ten bytes a level, too little for a call
  // frame, so a decoder that recursed without a limit would crash here instead of returning a
  // failure.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
  std::string result;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, decode_deep, &result), 0);
  // The join must come before `result` is read, since the thread writes to it.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(result, decode_text(ValueCodecFailure::InvalidValue));
}

}  // namespace
}  // namespace jeq::store
