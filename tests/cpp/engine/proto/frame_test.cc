/*
 * Tests the steps a frame body passes through: a prescan finds the event kind and refuses
 * malformed top-level fields, the kind's size cap is applied, and then the body is decoded. The
 * outcome is an event, a body over its cap or a failure with its text. The cases pin the exact
 * texts, the cap edges and the fresh memory budget a body starts with.
 */
#include <gtest/gtest.h>

#include "engine/proto/frame.h"
#include "proto_fixture.h"

namespace jeq::engine::testing {
namespace {

// The values differ so that a wrong lookup shows: 100 for kind 1, 200 for 2 and 3, 300 for 6, 400
// for 7 and 50 for the rest.
constexpr FrameCaps kCaps{100, 200, 300, 400, 50};

std::string failed_text(const ReaderItem& item) {
  const auto* f = std::get_if<ReaderItem::Failed>(&item.item);
  return f ? f->text : "(not failed)";
}

TEST(Prescan, RefusedBodies) {
  // Top-level groups are refused here, although ChildEvent::decode alone skips them. In the last
  // two rows a tenth byte of 02 exceeds 64 bits, while 01 gives 1 << 63, whose field number, 1 <<
  // 60, is too large for 32 bits.
  const struct {
    Bytes body;
    const char* text;
  } cases[] = {
      {hex("0A 00 32 00"), "worker protobuf contains multiple event kind fields"},
      {hex("0A 00 0A 00"), "worker protobuf contains multiple event kind fields"},
      {hex("08 00"), "worker event kind field 1 has invalid wire type 0"},
      {hex("65 00 00 00 00"), "worker event kind field 12 has invalid wire type 5"},
      {hex("7B 7C"), "unsupported worker protobuf wire type 3"},
      {hex("A4 01"), "unsupported worker protobuf wire type 4"},
      {hex("A6 01"), "unsupported worker protobuf wire type 6"},
      {hex("00"), "worker protobuf contains field key zero"},
      {hex("0A 05 00"), "truncated worker protobuf field"},
      {hex("A1 01 00 00"), "truncated worker protobuf field"},
      {hex("0A FF FF FF FF FF FF FF FF 01"), "truncated worker protobuf field"},
      {hex("80"), "truncated worker protobuf varint"},
      {hex("0A 00 A0"), "truncated worker protobuf varint"},
      {hex("80 80 80 80 80 80 80 80 80 02"), "worker protobuf varint overflows u64"},
      {hex("80 80 80 80 80 80 80 80 80 01"), "worker protobuf field number overflows u32"},
  };
  for (const auto& c : cases) {
    auto r = prescan_event_kind(c.body);
    ASSERT_FALSE(r.ok()) << spaced_hex(c.body);
    EXPECT_EQ(r.error(), c.text) << spaced_hex(c.body);
    // decode_frame_body must report the same text without a decode prefix, which shows that the
    // prescan's refusal ends the work.
    EXPECT_EQ(failed_text(decode_frame_body(c.body, kCaps)), c.text);
  }
}

TEST(Prescan, FindsTheKind) {
  EXPECT_EQ(*prescan_event_kind({}), std::nullopt);
  // Field 10 is found between two other fields. Field 21 passes as eight bytes here and as four
  // below, since the wire type is checked for kind fields only.
  EXPECT_EQ(*prescan_event_kind(hex("A0 01 05 52 00 A9 01 01 02 03 04 05 06 07 08")), 10u);
  EXPECT_EQ(*prescan_event_kind(hex("AD 01 01 02 03 04")), std::nullopt);
}

TEST(FrameBody, KindCaps) {
  const struct {
    std::optional<uint32_t> kind;
    uint32_t cap;
  } table[] = {{1, 100}, {2, 200}, {3, 200}, {4, 50},  {5, 50},  {6, 300},          {7, 400},
               {8, 50},  {9, 50},  {10, 50}, {11, 50}, {12, 50}, {std::nullopt, 50}};
  for (const auto& t : table) EXPECT_EQ(kCaps.cap_of(t.kind), t.cap);

  // An empty body passes under the other cap and has no kind.
  const ReaderItem empty = decode_frame_body({}, FrameCaps{0, 0, 0, 0, 0});
  const auto* e = std::get_if<ReaderItem::Event>(&empty.item);
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->event.kind.has_value());
  EXPECT_FALSE(empty.terminal());

  // A Print one byte over its cap is refused before decoding.
  Bytes print = ld(1, cat({vi(1, 1), ld(2, std::string(95, 'x'))}));
  // Two bytes of key and length, two for the stream, two more for the text's key and length, and
  // 95 of text make 101.
  ASSERT_EQ(print.size(), 101u);
  const ReaderItem over = decode_frame_body(print, kCaps);
  const auto* cap = std::get_if<ReaderItem::KindOverCap>(&over.item);
  ASSERT_NE(cap, nullptr);
  EXPECT_EQ(cap->kind, 1u);
  EXPECT_EQ(cap->size, 101u);
  EXPECT_EQ(cap->cap, 100u);
  EXPECT_TRUE(over.terminal());
  // One character fewer gives exactly 100, which the cap allows.
  print = ld(1, cat({vi(1, 1), ld(2, std::string(94, 'x'))}));
  EXPECT_TRUE(std::holds_alternative<ReaderItem::Event>(decode_frame_body(print, kCaps).item));

  // A kindless body over the other cap.
  const ReaderItem none = decode_frame_body(vi(20, 1u << 30), FrameCaps{0, 0, 0, 0, 4});
  // The key takes two bytes and 1 << 30 takes five, so seven bytes exceed the cap of 4.
  EXPECT_EQ(std::get<ReaderItem::KindOverCap>(none.item).kind, std::nullopt);
}

TEST(FrameBody, UndecodableBodies) {
  EXPECT_EQ(failed_text(decode_frame_body(hex("0A 04 12 02 C3 28"), kCaps)),
            "worker frame decode failed: frame decode error: failed to decode Protobuf message: Print.text: "
            "ChildEvent.kind: invalid string value: data is not UTF-8 encoded");
  // Values within the frame are charged against a fresh budget each time.
  reset_decode_budget(0);
  const ReaderItem item = decode_frame_body(hex("32 04 0A 02 28 54"), kCaps);
  ASSERT_TRUE(std::holds_alternative<ReaderItem::Event>(item.item));
  // Starting from a budget of 0, this remainder is possible only if decode_frame_body refilled the
  // budget before charging 72 for the value.
  EXPECT_EQ(decode_budget_left(), kDecodeMemoryBudget - 72);
}

}  // namespace
}  // namespace jeq::engine::testing
