/*
 * Turns one worker frame body into the item the reader thread sends on, with the cheap checks
 * ahead of the costly one. A walk over the top-level fields finds the event kind without looking
 * inside any field, the kind picks a size cap, and a body within both that cap and the frame
 * maximum goes to the full decoder. The first step to refuse the body decides which item comes
 * back.
 */
#include "engine/proto/frame.h"

#include <new>

#include "engine/proto/value_codec.h"

namespace jeq::engine {
namespace {

// The prescan's own varint: the tenth byte may only hold the top bit.
bool prescan_varint(ByteView body, size_t& pos, uint64_t& v, std::string& failure) {
  v = 0;
  for (size_t i = 0;; ++i) {
    if (pos >= body.size()) {
      failure = "truncated worker protobuf varint";
      return false;
    }
    const uint8_t b = body[pos++];
    // Nine bytes fill bits 0 to 62, so the tenth has room for bit 63 alone. The test also ends the
    // loop: a tenth byte of 0 or 1 has no continuation bit, so the shift never exceeds 63.
    if (i == 9 && b > 1) {
      failure = "worker protobuf varint overflows u64";
      return false;
    }
    // Low groups come first: AC 02 gives 0x2C + (2 << 7) = 300.
    v |= uint64_t{b & 0x7Fu} << (7 * i);
    if (b < 0x80) return true;
  }
}

}  // namespace

Result<std::optional<uint32_t>, std::string> prescan_event_kind(ByteView body) {
  std::optional<uint32_t> kind;
  std::string failure;
  size_t pos = 0;
  while (pos < body.size()) {
    uint64_t key;
    if (!prescan_varint(body, pos, key, failure)) return err(std::move(failure));
    if (key == 0) return err(std::string("worker protobuf contains field key zero"));
    if ((key >> 3) > UINT32_MAX) return err(std::string("worker protobuf field number overflows u32"));
    // A key of 0x0A splits into field 1 and wire type 2.
    const auto field = static_cast<uint32_t>(key >> 3);
    const uint64_t type = key & 7;
    if (field >= 1 && field <= 12) {
      if (type != 2) {
        return err("worker event kind field " + std::to_string(field) + " has invalid wire type " +
                   std::to_string(type));
      }
      // A second kind field is refused even when it repeats the first number.
      if (kind) return err(std::string("worker protobuf contains multiple event kind fields"));
      kind = field;
    }
    uint64_t skip = 0;
    switch (type) {
      case 0:
        if (!prescan_varint(body, pos, skip, failure)) return err(std::move(failure));
        // Reading the varint already moved pos past it.
        skip = 0;
        break;
      case 1: skip = 8; break;
      case 2:
        if (!prescan_varint(body, pos, skip, failure)) return err(std::move(failure));
        break;
      case 5: skip = 4; break;
      default: return err("unsupported worker protobuf wire type " + std::to_string(type));
    }
    // Comparing with the bytes left, instead of adding skip to pos, keeps a length near 2^64 from
    // wrapping round.
    if (skip > body.size() - pos) return err(std::string("truncated worker protobuf field"));
    pos += static_cast<size_t>(skip);
  }
  return kind;
}

uint32_t FrameCaps::cap_of(std::optional<uint32_t> kind) const {
  if (!kind) return other;
  switch (*kind) {
    case ChildEvent::field_of<PrintEvent>(): return print;
    case ChildEvent::field_of<FunctionCallEvent>():
    case ChildEvent::field_of<OsCallEvent>(): return call;
    case ChildEvent::field_of<CompleteEvent>(): return complete;
    case ChildEvent::field_of<ErrorEvent>(): return exception;
    default: return other;
  }
}

ReaderItem decode_frame_body(ByteView body, const FrameCaps& caps) {
  auto kind = prescan_event_kind(body);
  if (!kind.ok()) return {ReaderItem::Failed{kind.take_error()}};
  const uint64_t n = body.size();
  const uint32_t cap = caps.cap_of(*kind);
  // A body exactly at its cap passes.
  if (n > cap) return {ReaderItem::KindOverCap{*kind, static_cast<uint32_t>(n > UINT32_MAX ? UINT32_MAX : n), cap}};
  auto failed = [](const FrameError& e) {
    return ReaderItem{ReaderItem::Failed{"worker frame decode failed: " + e.text()}};
  };
  // A cap may be set above 2^28, so the frame maximum needs its own check.
  auto fits = check_frame_size(n);
  if (!fits.ok()) return failed(fits.error());
  reset_decode_budget();
  try {
    auto event = ChildEvent::decode(body);
    if (!event.ok()) return failed(FrameError::decode(event.take_error()));
    return {ReaderItem::Event{std::move(*event)}};
  } catch (const std::bad_alloc&) {
    // A container grown element by element ran out of memory.
    return failed(FrameError::decode(DecodeError("frame exceeds available memory")));
  }
}

}  // namespace jeq::engine
