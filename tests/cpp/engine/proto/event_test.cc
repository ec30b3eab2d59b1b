#include <gtest/gtest.h>

#include "engine/proto/event.h"
#include "proto_fixture.h"

namespace jeq::engine::testing {
namespace {

const std::string kPrefix = "failed to decode Protobuf message: ";

class EventDecode : public ::testing::Test {
 protected:
  void SetUp() override { reset_decode_budget(); }

  static ChildEvent event(const Bytes& body) {
    auto r = ChildEvent::decode(body);
    if (!r.ok()) {
      ADD_FAILURE() << r.error().display();
      return {};
    }
    return std::move(*r);
  }
  static std::string failure(const Bytes& body) {
    auto r = ChildEvent::decode(body);
    return r.ok() ? "(decoded)" : r.error().display();
  }
};

TEST_F(EventDecode, EmptyBody) {
  const ChildEvent e = event({});
  EXPECT_FALSE(e.kind.has_value());
  EXPECT_EQ(e.total_execution_micros, 0u);
  EXPECT_FALSE(e.max_duration_micros || e.restored_script_name || e.max_suspensions);
}

TEST_F(EventDecode, TopLevelFields) {
  const ChildEvent e = event(cat({vi(20, 7), vi(21, 0), ld(22, "s"), vi(23, 9), ld(10, Bytes{})}));
  EXPECT_EQ(e.total_execution_micros, 7u);
  EXPECT_EQ(e.max_duration_micros, 0u);
  EXPECT_EQ(e.restored_script_name, "s");
  EXPECT_EQ(e.max_suspensions, 9u);
  EXPECT_EQ(e.kind_field(), 10u);
}

TEST_F(EventDecode, CompleteWithoutAndWithAnEmptyValue) {
  const ChildEvent without = event(hex("32 00"));
  ASSERT_NE(without.as<CompleteEvent>(), nullptr);
  EXPECT_FALSE(without.as<CompleteEvent>()->value.present);
  const ChildEvent empty = event(hex("32 02 0A 00"));
  EXPECT_TRUE(empty.as<CompleteEvent>()->value.present);
  EXPECT_FALSE(empty.as<CompleteEvent>()->value.object.has_value());
  const ChildEvent value = event(hex("32 04 0A 02 28 54"));
  EXPECT_EQ(value.as<CompleteEvent>()->value.object->as_int(), 42);
}

TEST_F(EventDecode, MergeRules) {
  // Packed and unpacked ids, mixed.
  EXPECT_EQ(event(hex("2A 06 0A 02 01 02 08 03")).as<ResolveFuturesEvent>()->pending_call_ids,
            (std::vector<uint32_t>{1, 2, 3}));
  // Any non-zero varint is true.
  const ChildEvent e1 = event(hex("1A 05 9A 01 02 10 02"));
  const auto* mkdir = e1.as<OsCallEvent>();
  ASSERT_TRUE(mkdir && mkdir->call);
  EXPECT_TRUE(std::get<WireMkdir>(mkdir->call->payload).parents);
  EXPECT_FALSE(std::get<WireMkdir>(mkdir->call->payload).exist_ok);
  // A later member replaces an earlier one; the same member merges.
  const ChildEvent e2 = event(hex("1A 0A 08 07 12 01 61 72 03 0A 01 62"));
  const auto* os = e2.as<OsCallEvent>();
  EXPECT_EQ(os->call_id, 7u);
  EXPECT_EQ(os->call->field, 14u);
  EXPECT_EQ(std::get<WireTextWrite>(os->call->payload).path, "b");
  const ChildEvent e3 = event(hex("1A 06 12 01 61 12 01 62"));
  const auto* twice = e3.as<OsCallEvent>();
  EXPECT_EQ(std::get<std::string>(twice->call->payload), "b");
  const ChildEvent e4 = event(cat({ld(3, cat({ld(14, ld(1, "p")), ld(14, ld(2, "d"))}))}));
  const auto* merged = e4.as<OsCallEvent>();
  EXPECT_EQ(std::get<WireTextWrite>(merged->call->payload).path, "p");
  EXPECT_EQ(std::get<WireTextWrite>(merged->call->payload).data, "d");
  // Two Print members merge; a later different kind replaces them.
  const ChildEvent print = event(cat({ld(1, vi(1, 1)), ld(1, ld(2, "hi"))}));
  EXPECT_EQ(print.as<PrintEvent>()->stream, 1);
  EXPECT_EQ(print.as<PrintEvent>()->text, "hi");
  EXPECT_EQ(event(cat({ld(1, ld(2, "hi")), ld(10, Bytes{})})).kind_field(), 10u);
  // The low 32 bits of a stream.
  EXPECT_EQ(event(ld(1, vi(1, 4294967297ull))).as<PrintEvent>()->stream, 1);
  // An Error whose only field is field 2 has no exception.
  EXPECT_FALSE(event(ld(7, ld(2, "x"))).as<ErrorEvent>()->exception.has_value());
}

TEST_F(EventDecode, UnknownFieldsAndGroupsAreSkipped) {
  const Bytes field99 = cat({hex("98 06 FF 01"), hex("99 06 01 02 03 04 05 06 07 08"), hex("9A 06 02 AA BB"),
                             hex("9D 06 01 02 03 04")});
  const Bytes group = cat({hex("2B"), hex("33"), vi(1, 1), hex("34"), ld(2, "g"), hex("2C")});
  const ChildEvent e = event(cat({field99, ld(1, cat({group, ld(2, "ok")})), field99}));
  EXPECT_EQ(e.as<PrintEvent>()->text, "ok");
}

TEST_F(EventDecode, ExactTexts) {
  const struct {
    Bytes body;
    const char* text;
  } cases[] = {
      {hex("0A 04 12 02 C3 28"), "Print.text: ChildEvent.kind: invalid string value: data is not UTF-8 encoded"},
      {cat({ld(2, ld(5, Bytes(15, 1)))}),
       "ChildEvent.kind: invalid value for FunctionCall.object_id: uuid must be 16 bytes, got 15"},
      {hex("32 0C 0A 0A 8A 01 07 08 EC 0E 10 02 18 1D"),
       "Complete.value: ChildEvent.kind: invalid value for Date.day: 29 is outside the range 1..=28"},
      {hex("0A 02 10 01"), "Print.text: ChildEvent.kind: invalid wire type: Varint (expected LengthDelimited)"},
      {hex("00"), "invalid tag value: 0"},
      {hex("0E"), "invalid wire type value: 6"},
      {hex("80 80 80 80 80 80 80 80 80 80 01"), "invalid varint"},
      {hex("80"), "invalid varint"},
      {hex("A0 80 80 80 80 80 80 80 80 02"), "invalid varint"},
      {hex("80 80 80 80 80 01"), "invalid key value: 34359738368"},
      {hex("0A 05 00"), "ChildEvent.kind: buffer underflow"},
      {hex("9A 06 05 00"), "buffer underflow"},
      {hex("0A 02 12 05 61 62 63 64 65"), "ChildEvent.kind: delimited length exceeded"},
      {hex("9C 06"), "unexpected end group tag"},
      {hex("9B 06 A4 06"), "unexpected end group tag"},
      {hex("9B 06"), "invalid varint"},
      // Arguments and keyword pairs must name kinds; FunctionCall adds no names of its own.
      {ld(2, ld(2, Bytes{})), "ChildEvent.kind: missing required field TeskObject.kind"},
      {ld(2, ld(3, ld(2, hex("12 00")))), "ChildEvent.kind: missing required field Pair.key"},
      {ld(2, ld(3, ld(1, hex("12 00")))), "ChildEvent.kind: missing required field Pair.value"},
      {ld(2, ld(3, cat({ld(1, hex("12 00")), ld(2, Bytes{})}))), "ChildEvent.kind: missing required field TeskObject.kind"},
      {ld(2, ld(3, cat({ld(1, hex("12 00")), ld(2, ld(17, Bytes{}))}))),
       "Pair.value: ChildEvent.kind: invalid value for Date.year: 0 is outside the range 1..=9999"},
      {ld(3, ld(15, ld(1, hex("C3 28")))),
       "TextWrite.path: OsCall.call: ChildEvent.kind: invalid string value: data is not UTF-8 encoded"},
      {ld(3, ld(24, ld(1, ld(2, hex("FF"))))),
       "TimeZone.name: DateTimeNow.tz: OsCall.call: ChildEvent.kind: invalid string value: data is not UTF-8 encoded"},
      {cat({ld(3, hex("08"))}), "OsCall.call_id: ChildEvent.kind: invalid varint"},
      {ld(20, "x"), "ChildEvent.total_execution_micros: invalid wire type: LengthDelimited (expected Varint)"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.body), kPrefix + c.text) << spaced_hex(c.body);
}

TEST_F(EventDecode, RecursionBudget) {
  auto groups = [](int depth) {
    Bytes b;
    for (int i = 0; i < depth; ++i) b.insert(b.end(), {0x9B, 0x06});
    for (int i = 0; i < depth; ++i) b.insert(b.end(), {0x9C, 0x06});
    return b;
  };
  EXPECT_EQ(failure(groups(100)), "(decoded)");
  EXPECT_EQ(failure(groups(101)), kPrefix + "recursion limit reached");
  // One level less inside a kind member, two inside an OsCall payload.
  EXPECT_EQ(failure(ld(1, groups(99))), "(decoded)");
  EXPECT_EQ(failure(ld(1, groups(100))), kPrefix + "ChildEvent.kind: recursion limit reached");
  EXPECT_EQ(failure(ld(3, ld(14, groups(98)))), "(decoded)");
  EXPECT_EQ(failure(ld(3, ld(14, groups(99)))), kPrefix + "OsCall.call: ChildEvent.kind: recursion limit reached");
}

TEST(OsCallMembers, MapToTheirFunctions) {
  const std::pair<uint32_t, uint8_t> table[] = {
      {2, 0},   {3, 1},   {4, 2},   {5, 3},   {6, 4},   {7, 5},   {8, 6},   {9, 7},
      {10, 8},  {11, 9},  {12, 16}, {13, 17}, {14, 10}, {15, 11}, {16, 12}, {17, 13},
      {18, 14}, {19, 15}, {20, 18}, {21, 19}, {22, 20}, {23, 21}, {24, 22},
  };
  for (const auto& [field, code] : table) {
    EXPECT_EQ(static_cast<int>(os_function_of_member(field)), code) << field;
    EXPECT_EQ(member_of_os_function(static_cast<interp::OsFunction>(code)), field);
  }
}

}  // namespace
}  // namespace jeq::engine::testing
