/*
 * Feeds hand-made message bodies to decode_value and checks the value or the exact error text that
 * comes out. Bodies are written as hex or put together from single fields, so they can hold what
 * the encoder would not write: missing fields, values out of range, wrong wire types, unknown
 * fields. Many tests run a table of bodies against expected messages, and where a body breaks two
 * rules the message shows which one is checked first. The last two tests cover the memory budget,
 * which lasts across calls until it is reset, and the limit on nesting.
 */
#include <gtest/gtest.h>

#include "engine/proto/value_codec.h"
#include "proto_fixture.h"

namespace jeq::engine::testing {
namespace {

class ValueDecode : public ::testing::Test {
 protected:
  // Without the reset, the charges of earlier tests would count against this one.
  void SetUp() override { reset_decode_budget(); }

  // The error text of a body that must fail.
  static std::string failure(const Bytes& body) {
    // A body that decodes after all gives "(decoded)", so the caller's comparison fails with a
    // readable text.
    auto r = decode_value(body);
    if (r.ok()) return "(decoded)";
    return r.error().display();
  }
  // For bodies that must decode to a value. A failure or a missing kind is recorded without
  // stopping, since gtest's fatal assertions cannot be used in a function that returns a value;
  // None stands in for the result.
  static TeskObject value(const Bytes& body) {
    auto r = decode_value(body);
    if (!r.ok()) {
      ADD_FAILURE() << r.error().display();
      return TeskObject::none();
    }
    if (!r->has_value()) {
      ADD_FAILURE() << "no kind";
      return TeskObject::none();
    }
    return std::move(**r);
  }
};

// Each failure of decode_value tested here begins with this text, so the tables list only the part
// after it.
const std::string kPrefix = "failed to decode Protobuf message: ";
const Bytes kId16 = Bytes(16, 0xAB);
// One byte short of a uuid, to reach the length check.
const Bytes kId15 = Bytes(15, 0xAB);

TEST_F(ValueDecode, LastKindFieldWins) {
  // 28 02 is field 5, the zigzag integer 1, and 20 01 is field 4, true. Both set the kind, and the
  // later one counts.
  const TeskObject v = value(hex("28 02 20 01"));
  EXPECT_EQ(v.kind(), TeskKind::Bool);
  EXPECT_TRUE(v.as_bool());
  // Two lists are not merged: the second replaces the first.
  const TeskObject l = value(cat({ld(11, ld(1, vi(5, 2))), ld(11, Bytes{})}));
  // Ordinary protobuf parsing would merge the two messages and keep the integer from the first.
  EXPECT_TRUE(l.items().empty());
}

TEST_F(ValueDecode, KindlessMessages) {
  // 52 is field 10, while FA 01 and F8 01 are field 31 with two different wire types. None of them
  // names a kind, so the message decodes as if it were empty.
  for (const char* body : {"", "52 00", "FA 01 00", "F8 01 01"}) {
    auto r = decode_value(hex(body));
    ASSERT_TRUE(r.ok()) << body;
    EXPECT_FALSE(r->has_value()) << body;
  }
  // Where a value is required, the missing kind fails.
  EXPECT_EQ(failure(hex("5A 02 0A 00")), kPrefix + "missing required field TeskObject.kind");
  // The list element holds only the unknown field 10, which counts as having no kind.
  EXPECT_EQ(failure(hex("5A 04 0A 02 52 00")), kPrefix + "missing required field TeskObject.kind");
  EXPECT_EQ(failure(ld(13, ld(3, Bytes{}))), kPrefix + "missing required field TeskObject.kind");
}

TEST_F(ValueDecode, PairChecksInOrder) {
  // None is field 2 with an empty body, 12 00. The ld(1, ...) or ld(2, ...) around it below makes
  // it the key or the value of a pair.
  const Bytes none = ld(2, Bytes{});
  // A pair with neither part reports the key. A part that is present but has no kind gives a
  // different error from one that is absent.
  const struct {
    Bytes pair;
    const char* text;
  } cases[] = {
      {ld(2, none), "missing required field Pair.key"},
      {ld(1, none), "missing required field Pair.value"},
      {Bytes{}, "missing required field Pair.key"},
      {cat({ld(1, Bytes{}), ld(2, none)}), "missing required field TeskObject.kind"},
      {cat({ld(1, none), ld(2, Bytes{})}), "missing required field TeskObject.kind"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(ld(14, ld(1, c.pair))), kPrefix + c.text);
  // Entries keep their wire order, duplicates included.
  const TeskObject d =
      value(ld(14, cat({ld(1, cat({ld(1, vi(5, 2)), ld(2, none)})), ld(1, cat({ld(1, vi(5, 2)), ld(2, vi(4, 1))}))})));
  // The key is the integer 1 both times. Keeping both entries leaves the question of duplicates to
  // whoever uses the value.
  ASSERT_EQ(d.pairs().size(), 2u);
  EXPECT_EQ(d.pairs()[1].value.kind(), TeskKind::Bool);
}

TEST_F(ValueDecode, DateChecks) {
  // D0 0F is 80 + 15 * 128 = 2000, a leap year because 400 divides it, so 29 February is accepted.
  EXPECT_EQ(value(hex("8A 01 07 08 D0 0F 10 02 18 1D")).as_date().day, 29);
  // In the first body EC 0E is 108 + 14 * 128 = 1900, which is divisible by 100 but not by 400 and
  // has no 29 February. The second leaves out the year, which then reads as 0 and is refused. The
  // DateTime rows show that its date part obeys the same rules.
  const struct {
    Bytes body;
    const char* text;
  } cases[] = {
      {hex("8A 01 07 08 EC 0E 10 02 18 1D"), "invalid value for Date.day: 29 is outside the range 1..=28"},
      {hex("8A 01 04 10 01 18 01"), "invalid value for Date.year: 0 is outside the range 1..=9999"},
      {ld(17, cat({vi(1, int32_bits(-4)), vi(2, 1), vi(3, 1)})),
       "invalid value for Date.year: -4 is outside the range 1..=9999"},
      {ld(17, cat({vi(1, 2023), vi(2, 13), vi(3, 1)})), "invalid value for Date.month: 13 is outside the range 1..=12"},
      {ld(17, cat({vi(1, 2023), vi(2, 4), vi(3, 31)})), "invalid value for Date.day: 31 is outside the range 1..=30"},
      {ld(19, cat({vi(1, 2023), vi(2, 2), vi(3, 29)})),
       "invalid value for DateTime.day: 29 is outside the range 1..=28"},
      {ld(19, cat({vi(1, 2023), vi(2, 2), vi(3, 1), vi(4, 24)})),
       "invalid value for DateTime.hour: 24 is outside the range 0..=23"},
      {ld(19, cat({vi(1, 2023), vi(2, 2), vi(3, 1), vi(7, 1000000)})),
       "invalid value for DateTime.microsecond: 1000000 exceeds maximum 999999"},
      {ld(19, cat({vi(1, 2023), vi(2, 2), vi(3, 1), vi(8, 86400)})),
       "invalid value for DateTime.offset_seconds: 86400 is outside the range -86399..=86399"},
      // The zone-name rule comes before the date.
      {ld(19, ld(9, "UTC")), "invalid value for DateTime.timezone_name: timezone_name requires offset_seconds"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.body), kPrefix + c.text);
}

TEST_F(ValueDecode, TimeChecks) {
  // The first body has hour 25 as well as a name without an offset, and the error is about the
  // name, so that rule is checked first. In the second, C0 84 3D is 1000000, one past the largest
  // microsecond.
  const struct {
    Bytes body;
    const char* text;
  } cases[] = {
      {hex("92 01 07 08 19 32 03 55 54 43"),
       "invalid value for Time.timezone_name: timezone_name requires offset_seconds"},
      {hex("92 01 04 20 C0 84 3D"), "invalid value for Time.microsecond: 1000000 exceeds maximum 999999"},
      {hex("92 01 02 38 02"), "invalid value for Time.fold: 2 is outside the range 0..=1"},
      {hex("92 01 02 10 3C"), "invalid value for Time.minute: 60 is outside the range 0..=59"},
      // Read as unsigned 32-bit numbers: the low 32 bits of the varint.
      {ld(18, vi(3, 0xFFFFFFFFull)), "invalid value for Time.second: 4294967295 is outside the range 0..=59"},
      {ld(18, vi(5, int32_bits(-86400))),
       "invalid value for Time.offset_seconds: -86400 is outside the range -86399..=86399"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.body), kPrefix + c.text);
  // An offset without a name, and a present zero offset, are aware times.
  const TeskObject t = value(ld(18, vi(5, 0)));
  // The optional holds 0; a time without any offset would have an empty optional, and this
  // comparison would fail.
  EXPECT_EQ(t.as_time().offset_seconds, 0);
  EXPECT_FALSE(t.as_time().timezone_name.has_value());
}

TEST_F(ValueDecode, ZoneAndDeltaChecks) {
  // 80 A3 05 is 0 + 35 * 128 + 5 * 16384 = 86400. Offsets are plain varints, not zigzag like the
  // integers of field 5.
  EXPECT_EQ(failure(hex("AA 01 04 08 80 A3 05")),
            kPrefix + "invalid value for TimeZone.offset_seconds: 86400 is outside the range -86399..=86399");
  // The lowest offset allowed, passed through our own encoder and back.
  EXPECT_EQ(value(encoded(TeskObject::time_zone({-86399, std::string("x")}))).as_time_zone().offset_seconds, -86399);
  // Nine FF bytes and 01 are -1 as a 64-bit varint. Seconds are read as signed, so the message
  // says -1 and not a huge number.
  EXPECT_EQ(failure(hex("A2 01 0B 10 FF FF FF FF FF FF FF FF FF 01")),
            kPrefix + "invalid value for TimeDelta.seconds: -1 is outside the normalized range 0..86400");
  // The range in the message leaves out its upper end: 999999 is the largest value accepted.
  EXPECT_EQ(failure(ld(20, vi(3, 1000000))),
            kPrefix + "invalid value for TimeDelta.microseconds: 1000000 is outside the normalized range 0..1000000");
  // Days alone carry the sign of a negative duration. The seconds are absent here and read as 0.
  const TeskObject d = value(ld(20, vi(1, int32_bits(-5))));
  EXPECT_EQ(d.as_time_delta().days, -5);
  EXPECT_EQ(d.as_time_delta().seconds, 0u);
}

TEST_F(ValueDecode, BigIntMagnitudes) {
  // Field 1 is the negative flag. Without a magnitude it is ignored, so there is no negative zero.
  const TeskObject zero = value(hex("32 02 08 01"));
  EXPECT_EQ(zero.as_big_int().sign, interp::BigIntSign::Zero);
  EXPECT_TRUE(zero.as_big_int().magnitude.empty());
  // The magnitude is big-endian and may start with zeros: 00 00 01 becomes the single limb 1.
  const TeskObject one = value(hex("32 05 12 03 00 00 01"));
  EXPECT_EQ(one.kind(), TeskKind::BigInt);  // stays a big int though it fits 64 bits
  EXPECT_EQ(one.as_big_int().sign, interp::BigIntSign::Positive);
  EXPECT_EQ(one.as_big_int().magnitude, std::vector<uint64_t>{1});
  const TeskObject neg_zero = value(hex("32 06 08 01 12 02 00 00"));
  EXPECT_EQ(neg_zero.as_big_int().sign, interp::BigIntSign::Zero);
  // Bytes are grouped into limbs from the end: the last eight, 02 to 09, form the low limb, and
  // the 01 left over forms the next. Limbs are stored low first, the reverse of the wire order.
  const TeskObject wide = value(ld(6, cat({vi(1, 1), ld(2, hex("01 02 03 04 05 06 07 08 09"))})));
  EXPECT_EQ(wide.as_big_int().sign, interp::BigIntSign::Negative);
  EXPECT_EQ(wide.as_big_int().magnitude, (std::vector<uint64_t>{0x0203040506070809ull, 1}));
}

TEST_F(ValueDecode, FileModes) {
  // 72 2B is "r+", an update mode, and those are refused on the way in.
  EXPECT_EQ(failure(hex("E2 01 04 12 02 72 2B")), kPrefix + "invalid file mode r+");
  // A missing mode reads as the empty string, which names no access and is refused too; there is
  // no default.
  EXPECT_EQ(failure(hex("E2 01 00")), kPrefix + "invalid file mode ");
  EXPECT_EQ(failure(ld(28, ld(2, "rx"))), kPrefix + "invalid file mode rx");
  // 74 72 is "tr": the letter for text or binary may come before the access letter.
  const TeskObject tr = value(hex("E2 01 04 12 02 74 72"));
  EXPECT_EQ(tr.as_file_handle().mode, (interp::FileMode{interp::FileAccess::Read, false}));
  const TeskObject br = value(ld(28, cat({ld(1, "/p"), ld(2, "ba"), vi(3, UINT64_MAX)})));
  EXPECT_EQ(br.as_file_handle().mode, (interp::FileMode{interp::FileAccess::Append, true}));
  // The position takes any unsigned 64-bit number, up to the largest.
  EXPECT_EQ(br.as_file_handle().position, UINT64_MAX);
}

TEST_F(ValueDecode, TypeConversion) {
  // Field 3 is the origin, and 1 means builtin. The name decides what the type becomes: the name
  // of an exception gives an exception type, other known names a bare type.
  const TeskObject exc = value(ld(23, cat({ld(1, "ValueError"), vi(3, 1)})));
  EXPECT_EQ(exc.as_type().code(), interp::kTeskTypeException);
  EXPECT_EQ(exc.as_type().exc(), interp::ExcType::ValueError);
  // Field 4 is set here and does no harm on a builtin, unlike an id or attrs, which are refused
  // below.
  const TeskObject bare = value(ld(23, cat({ld(1, "dict_keys"), vi(3, 1), vi(4, 1)})));
  EXPECT_EQ(bare.as_type().display(), "dict_keys");
  // Origin 3 is a host class. Its attrs are present but empty, which is allowed.
  const TeskObject host = value(ld(23, cat({ld(1, "H"), ld(2, ld(1, kId16)), vi(3, 3), ld(5, Bytes{})})));
  EXPECT_EQ(host.as_type().class_type().origin, interp::ClassOrigin::Host);
  EXPECT_TRUE(host.as_type().class_type().attrs.empty());

  // Origins 2 and 3 need an id of exactly 16 bytes. An id message that is present but empty counts
  // as a uuid of 0 bytes, not as a missing id. An absent origin has an error of its own, apart
  // from unknown numbers such as 5 and -1.
  const struct {
    Bytes type;
    const char* text;
  } cases[] = {
      {cat({ld(1, "valueerror"), vi(3, 1)}), "unknown type name valueerror"},
      {cat({ld(1, "int"), ld(2, ld(1, kId16)), vi(3, 1)}),
       "invalid value for Type: a builtin type must not carry an id"},
      {cat({ld(1, "int"), vi(3, 1), ld(5, Bytes{})}), "invalid value for Type: a builtin type must not carry attrs"},
      {cat({ld(1, "C"), vi(3, 2)}), "invalid value for Type: a class type must carry an id"},
      {cat({ld(1, "C"), ld(2, ld(1, kId15)), vi(3, 2)}), "invalid value for Type.id: uuid must be 16 bytes, got 15"},
      {cat({ld(1, "C"), ld(2, Bytes{}), vi(3, 3)}), "invalid value for Type.id: uuid must be 16 bytes, got 0"},
      {cat({ld(1, "C"), vi(3, 5)}), "invalid value for Type.origin: unknown origin 5"},
      {vi(3, int32_bits(-1)), "invalid value for Type.origin: unknown origin -1"},
      {ld(1, "int"), "invalid value for Type: origin must be specified"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(ld(23, c.type)), kPrefix + c.text);
}

TEST_F(ValueDecode, ClassInstanceConversion) {
  const Bytes cls = cat({ld(1, "C"), ld(2, ld(1, kId16)), vi(3, 2)});
  // One attribute: the string "x" as key and the integer 1 as value.
  const Bytes attr = ld(1, cat({ld(1, ld(8, "x")), ld(2, vi(5, 2))}));
  const TeskObject ok = value(ld(24, cat({ld(1, cls), ld(2, ld(1, kId16)), ld(3, attr), ld(3, attr)})));
  // Unlike a repeated kind, where the last one replaces the others, the attrs of one instance add
  // up.
  EXPECT_EQ(ok.as_class_instance().attrs.size(), 2u);  // two attrs fields are concatenated
  EXPECT_EQ(ok.as_class_instance().type.name, "C");

  // All three parts must be present, attrs even when empty. The third row has a 15-byte id and no
  // attrs, and the missing attrs are what it reports, so that check comes before the length of the
  // id.
  const struct {
    Bytes body;
    const char* text;
  } cases[] = {
      {cat({ld(1, cat({ld(1, "int"), vi(3, 1)})), ld(2, ld(1, kId16)), ld(3, Bytes{})}),
       "invalid value for ClassInstance.type: must be a class type, not a builtin"},
      {cat({ld(1, cls), ld(2, ld(1, kId16))}), "missing required field ClassInstance.attrs"},
      {cat({ld(1, cls), ld(2, ld(1, kId15))}), "missing required field ClassInstance.attrs"},
      {cat({ld(1, cls), ld(3, Bytes{})}), "missing required field ClassInstance.instance_id"},
      {cat({ld(2, ld(1, kId16)), ld(3, Bytes{})}), "missing required field ClassInstance.type"},
      {cat({ld(1, cls), ld(2, ld(1, kId15)), ld(3, Bytes{})}),
       "invalid value for ClassInstance.instance_id: uuid must be 16 bytes, got 15"},
      {cat({ld(1, vi(3, 7)), ld(2, ld(1, kId16)), ld(3, Bytes{})}), "invalid value for Type.origin: unknown origin 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(ld(24, c.body)), kPrefix + c.text);
}

TEST_F(ValueDecode, NamesMustMatchExactly) {
  // Matching respects case: "ValueError" would be accepted here.
  EXPECT_EQ(failure(ld(22, ld(1, "valueerror"))), kPrefix + "unknown exception type valueerror");
  EXPECT_EQ(failure(ld(22, Bytes{})), kPrefix + "unknown exception type ");
  // 6C 65 6E 6E is "lenn"; a name that only begins with a known one is not enough.
  EXPECT_EQ(failure(hex("D2 01 04 6C 65 6E 6E")), kPrefix + "unknown builtin function lenn");
  const TeskObject e = value(ld(22, cat({ld(1, "json.JSONDecodeError"), ld(2, "")})));
  EXPECT_EQ(e.as_exception().exc_type, interp::ExcType::JsonDecodeError);
  // The message is present and empty. Had it been dropped, the optional would be empty and not
  // equal to an empty string.
  EXPECT_EQ(e.as_exception().message, std::string());
  EXPECT_EQ(value(ld(26, "object.__setattr__")).as_builtin_function(), interp::BuiltinFunctionKind::ObjectSetattr);
}

TEST_F(ValueDecode, WireFailuresNameTheirField) {
  // A failure inside a message such as Date names that message and its field, while one in the
  // value's own fields is reported as TeskObject.kind. C3 28 is a lead byte without its
  // continuation, and ED A0 80 encodes a surrogate, which UTF-8 forbids. In the last row the list
  // claims 2 bytes but its element claims 3 more; the bytes are there in the input, so this is not
  // an underflow.
  const struct {
    Bytes body;
    const char* text;
  } cases[] = {
      {ld(17, ld(2, "x")), "Date.month: invalid wire type: LengthDelimited (expected Varint)"},
      {vi(8, 1), "TeskObject.kind: invalid wire type: Varint (expected LengthDelimited)"},
      {ld(8, hex("C3 28")), "TeskObject.kind: invalid string value: data is not UTF-8 encoded"},
      {ld(18, ld(6, hex("ED A0 80"))), "Time.timezone_name: invalid string value: data is not UTF-8 encoded"},
      {vi(7, 1), "TeskObject.kind: invalid wire type: Varint (expected SixtyFourBit)"},
      {hex("39 00 00"), "TeskObject.kind: buffer underflow"},
      {hex("42 05 61"), "TeskObject.kind: buffer underflow"},
      {hex("28"), "TeskObject.kind: invalid varint"},
      // A field running past the end of its message.
      {hex("5A 02 0A 03 42 01 61"), "delimited length exceeded"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.body), kPrefix + c.text);
  // Bytes need not be UTF-8.
  EXPECT_EQ(value(ld(9, hex("C3 28"))).text(), "\xC3\x28");
}

TEST_F(ValueDecode, UnknownFieldsAreSkipped) {
  // Unknown fields stand both between the known ones and after the value. 25 is field 4 with four
  // fixed bytes, and F9 01 is field 31 with eight; the wire type alone says how much to skip.
  const Bytes body = cat({ld(17, cat({vi(1, 2024), hex("25 01 02 03 04"), vi(2, 2), ld(9, "zz"), vi(3, 29)})),
                          hex("F9 01 00 00 00 00 00 00 00 00")});
  EXPECT_EQ(value(body).as_date().month, 2);
  // A group inside a kind message is skipped up to its end.
  const Bytes group = cat({hex("4B"), vi(1, 5), ld(2, "g"), hex("4C")});
  // 4B opens a group as field 9 and 4C closes it. The varint and the string between them belong to
  // the group, so that 5 must not be taken for the year.
  EXPECT_EQ(value(ld(17, cat({group, vi(1, 2024), vi(2, 1), vi(3, 1)}))).as_date().year, 2024);
}

TEST_F(ValueDecode, EveryValueIsCharged) {
  constexpr uint64_t kNones = 10;
  std::vector<TeskObject> items;
  for (uint64_t i = 0; i < kNones; ++i) items.push_back(TeskObject::none());
  const Bytes body = encoded(TeskObject::list(std::move(items)));
  // Each value costs 72, and the list counts as one too: 11 * 72 = 792.
  const uint64_t cost = 72 * (kNones + 1);

  reset_decode_budget(cost);
  ASSERT_TRUE(decode_value(body).ok());
  // A budget of exactly the cost is enough and is used up to the last unit.
  EXPECT_EQ(decode_budget_left(), 0u);

  reset_decode_budget(cost - 1);
  // With 791 units the last charge no longer fits, so the whole body fails.
  EXPECT_EQ(failure(body), kPrefix + "frame exceeds decode memory budget");
  // A failed frame does not give its charges back.
  EXPECT_LT(decode_budget_left(), cost - 1);
}

TEST_F(ValueDecode, RecursionBudgetCountsEveryMessage) {
  // Each list level costs two levels: the ItemList and the element's message.
  auto nested = [](int levels, Bytes v = ld(2, Bytes{})) {
    // Wraps from the inside out: each turn makes the value so far the only element, field 1, of a
    // new list, field 11.
    for (int i = 0; i < levels; ++i) v = ld(11, ld(1, v));
    return v;
  };
  // The None at the bottom opens one message more: `levels` lists open all
  // the budget allows.
  const int levels = kRecursionBudget / 2;
  // One list fewer leaves two levels of the budget unused by lists, which is room for the None's
  // own message.
  EXPECT_TRUE(decode_value(nested(levels - 1)).ok());
  EXPECT_EQ(failure(nested(levels)), kPrefix + "TeskObject.kind: recursion limit reached");
  // An empty list at the same depth fails where its ItemList begins.
  EXPECT_EQ(failure(nested(levels, ld(11, Bytes{}))), kPrefix + "recursion limit reached");
}

}  // namespace
}  // namespace jeq::engine::testing
