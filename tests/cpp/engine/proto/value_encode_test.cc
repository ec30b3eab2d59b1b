/*
 * Checks the encoding of TeskObject values byte for byte, and back again. A table of golden bodies
 * pins exact wire bytes, and its entries are encoded, measured and decoded against them. Generated
 * values of each kind then make the same round trip, where the encoder, the length calculation and
 * the decoder are checked only against each other. Separate tests cover float bits, file mode
 * texts, appending to a used buffer and very deep nesting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/proto/value_codec.h"
#include "proto_fixture.h"

namespace jeq::engine::testing {
namespace {

TeskObject str(std::string s) { return TeskObject::string(std::move(s)); }

// Digits are 64 bits wide and run from least to most significant, so {0, 1} stands for 0 + 1 *
// 2^64.
TeskObject big(interp::BigIntSign sign, std::vector<uint64_t> digits) {
  return TeskObject::big_int(interp::TeskBigInt{sign, std::move(digits)});
}

struct Golden {
  const char* name;
  TeskObject value;
  const char* body;
};

// Bodies follow the protobuf wire rules. A key is (field << 3) | wire type, so 5A is field 11 with
// a length, and fields from 16 up need a two-byte key such as 82 01.
std::vector<Golden> golden_bodies() {
  std::vector<Golden> g;
  g.push_back({"True", TeskObject::boolean(true), "20 01"});
  g.push_back({"False", TeskObject::boolean(false), "20 00"});
  g.push_back({"int -1", TeskObject::integer(-1), "28 01"});
  g.push_back({"int 1", TeskObject::integer(1), "28 02"});
  // Integers are zigzag-coded: 300 becomes 600, whose low seven bits (58 hex) plus the
  // continuation bit give D8, and 600 >> 7 leaves 04.
  g.push_back({"int 300", TeskObject::integer(300), "28 D8 04"});
  // Zigzag maps the smallest integer to 2^64 - 1, which takes the longest varint, ten bytes.
  g.push_back({"INT64_MIN", TeskObject::integer(INT64_MIN), "28 FF FF FF FF FF FF FF FF FF 01"});
  g.push_back({"float 1.5", TeskObject::floating(1.5), "39 00 00 00 00 00 00 F8 3F"});
  // The magnitude is big-endian without leading zeros: 2^64 is 01 and eight zero bytes, nine in
  // all.
  g.push_back({"big -2^64", big(interp::BigIntSign::Negative, {0, 1}), "32 0D 08 01 12 09 01 00 00 00 00 00 00 00 00"});
  g.push_back({"big 0", big(interp::BigIntSign::Zero, {}), "32 03 12 01 00"});
  // No digits and a single zero digit both give one zero byte, so same_value has to accept either
  // form after decoding.
  g.push_back({"big 0 with a zero digit", big(interp::BigIntSign::Zero, {0}), "32 03 12 01 00"});
  g.push_back({"ellipsis", TeskObject::ellipsis(), "0A 00"});
  g.push_back({"None", TeskObject::none(), "12 00"});
  g.push_back({"NotImplemented", TeskObject::not_implemented(), "1A 00"});
  g.push_back({"[]", TeskObject::list({}), "5A 00"});
  g.push_back({"frozenset()", TeskObject::frozen_set({}), "82 01 00"});
  {
    std::vector<TeskObject> items;
    items.push_back(str("a"));
    g.push_back({"['a']", TeskObject::list(std::move(items)), "5A 05 0A 03 42 01 61"});
  }
  {
    std::vector<TeskPair> pairs;
    pairs.push_back({str("k"), TeskObject::integer(1)});
    g.push_back({"{'k': 1}", TeskObject::dict(std::move(pairs)), "72 0B 0A 09 0A 03 42 01 6B 12 02 28 02"});
  }
  g.push_back({"date 2024-02-29", TeskObject::date({2024, 2, 29}), "8A 01 07 08 E8 0F 10 02 18 1D"});
  {
    interp::TeskTime t;
    t.hour = 12;
    t.minute = 30;
    // The offset is set to zero rather than absent, so it is written as 28 00.
    t.offset_seconds = 0;
    t.timezone_name = "UTC";
    g.push_back({"time 12:30 UTC", TeskObject::time(std::move(t)), "92 01 0B 08 0C 10 1E 28 00 32 03 55 54 43"});
  }
  // Minus one second is -1 day plus 86399 seconds. The negative day count is sent as two's
  // complement, not zigzag, and so fills ten bytes.
  g.push_back({"timedelta -1 s", TeskObject::time_delta({-1, 86399, 0}),
               "A2 01 0F 08 FF FF FF FF FF FF FF FF FF 01 10 FF A2 05"});
  g.push_back(
      {"timezone -18000", TeskObject::time_zone({-18000, std::nullopt}), "AA 01 0B 08 B0 F3 FE FF FF FF FF FF FF 01"});
  // Here a zero offset is left out, unlike the one in a time, and the message is empty.
  g.push_back({"timezone 0", TeskObject::time_zone({0, std::nullopt}), "AA 01 00"});
  g.push_back({"file /w/a.txt rb 5", TeskObject::file_handle({"/w/a.txt", {interp::FileAccess::Read, true}, 5}),
               "E2 01 10 0A 08 2F 77 2F 61 2E 74 78 74 12 02 72 62 18 05"});
  g.push_back(
      {"file text mode 0", TeskObject::file_handle({"", {interp::FileAccess::Append, false}, 0}), "E2 01 03 12 01 61"});
  g.push_back({"ValueError('x')", TeskObject::exception({interp::ExcType::ValueError, std::string("x")}),
               "B2 01 0F 0A 0A 56 61 6C 75 65 45 72 72 6F 72 12 01 78"});
  g.push_back({"type int", TeskObject::type(interp::TeskType::bare(4)), "BA 01 07 0A 03 69 6E 74 18 01"});
  g.push_back({"builtin len", TeskObject::builtin_function(interp::BuiltinFunctionKind::Len), "D2 01 03 6C 65 6E"});
  g.push_back({"empty str", str(""), "42 00"});
  g.push_back({"cycle", TeskObject::cycle({0, ""}), "F2 01 00"});
  {
    interp::TeskClassInstance ci;
    ci.type = sample_class("C", 1, false);
    ci.instance_id.fill(2);
    g.push_back({"instance without attributes", TeskObject::class_instance(std::move(ci)),
                 "C2 01 31"
                 " 0A 19 0A 01 43 12 12 0A 10 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 18 02"
                 " 12 12 0A 10 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02"
                 " 1A 00"});
  }
  return g;
}

TEST(ValueEncode, GoldenBodies) {
  for (const Golden& g : golden_bodies()) {
    SCOPED_TRACE(g.name);
    const Bytes want = hex(g.body);
    const Bytes got = encoded(g.value);
    EXPECT_EQ(spaced_hex(got), spaced_hex(want));
    EXPECT_EQ(encoded_len(g.value), want.size());
    auto back = decode_value(want);
    ASSERT_TRUE(back.ok()) << back.error().display();
    // Decoding can succeed and still yield no value, so the inner optional is checked before
    // **back reads it.
    ASSERT_TRUE(back->has_value());
    EXPECT_TRUE(same_value(**back, g.value));
  }
}

TEST(ValueEncode, EncodeAppends) {
  Bytes out = {0xAA};
  encode(TeskObject::boolean(true), out);
  EXPECT_EQ(spaced_hex(out), "AA 20 01");
}

TEST(ValueEncode, FloatsKeepTheirBits) {
  // Bits are compared because == can't do it: -0.0 equals 0.0, and a NaN doesn't equal itself.
  for (double d : {-0.0, std::numeric_limits<double>::infinity(), std::nan("0x12345")}) {
    auto back = decode_value(encoded(TeskObject::floating(d)));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(std::bit_cast<uint64_t>((*back)->as_float()), std::bit_cast<uint64_t>(d));
  }
}

TEST(ValueEncode, UpdateModesAreWritten) {
  const std::pair<interp::FileMode, const char*> modes[] = {
      {{interp::FileAccess::ReadUpdate, false}, "r+"},   {{interp::FileAccess::ReadUpdate, true}, "rb+"},
      {{interp::FileAccess::WriteUpdate, false}, "w+"},  {{interp::FileAccess::WriteUpdate, true}, "wb+"},
      {{interp::FileAccess::AppendUpdate, false}, "a+"}, {{interp::FileAccess::AppendUpdate, true}, "ab+"},
      {{interp::FileAccess::Write, true}, "wb"},         {{interp::FileAccess::Append, true}, "ab"},
  };
  for (const auto& [mode, text] : modes) EXPECT_EQ(file_mode_text(mode), text);
}

TEST(ValueEncode, SeededValuesOfEveryKindRoundTrip) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    // One generator serves all kinds of a seed, so to reproduce a failure start from its seed and
    // keep the order of kinds.
    ValueGenerator gen(seed);
    for (uint32_t k = 0; k < interp::kTeskKindCount; ++k) {
      const TeskObject v = gen.of_kind(static_cast<TeskKind>(k), 3);
      const Bytes body = encoded(v);
      ASSERT_EQ(body.size(), encoded_len(v)) << "seed " << seed << " kind " << k;
      auto back = decode_value(body);
      ASSERT_TRUE(back.ok()) << "seed " << seed << " kind " << k << ": " << back.error().display();
      ASSERT_TRUE(back->has_value());
      EXPECT_EQ((*back)->kind(), v.kind());
      EXPECT_TRUE(same_value(**back, v)) << "seed " << seed << " kind " << k;
    }
  }
}

// A value deeper than any native stack is measured and written without recursion.
TEST(ValueEncode, DeepValuesNeedNoNativeStack) {
  constexpr int kDepth = 200000;
  TeskObject v = TeskObject::none();
  for (int i = 0; i < kDepth; ++i) {
    std::vector<TeskObject> items;
    // Each step moves the value so far into a new container, which keeps building linear. The last
    // container is destroyed at this same depth when the test ends.
    items.push_back(std::move(v));
    v = i % 2 ? TeskObject::list(std::move(items)) : TeskObject::tuple(std::move(items));
  }
  const uint64_t n = encoded_len(v);
  const Bytes body = encoded(v);
  EXPECT_EQ(body.size(), n);
  // Decoding stops at the recursion budget instead.
  auto back = decode_value(body);
  // The body is well formed; its depth alone makes the decoder refuse it.
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error().description(), "recursion limit reached");
}

}  // namespace
}  // namespace jeq::engine::testing
