// The reading side of a worker frame once its body is in memory: a prescan
// that finds the event kind without decoding anything, the per-kind size
// cap, and the decode under a fresh memory budget. The reader thread of a
// worker calls decode_frame_body for every body it has read; what comes
// back is what it sends on to the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "engine/proto/event.h"

namespace jeq::engine {

// The kind field (1 to 12) of a body, or none; a body the prescan refuses
// gives its text ("worker protobuf contains multiple event kind fields", ...).
Result<std::optional<uint32_t>, std::string> prescan_event_kind(ByteView body);

// The native stack of a thread that decodes frames: the decoders recurse
// once per nested message, up to kRecursionBudget levels, which takes less
// than a quarter of this even unoptimised under the sanitizers.
inline constexpr size_t kDecodeStackBytes = 8 * 1024 * 1024;

// The longest frame accepted per event kind.
struct FrameCaps {
  uint32_t print = 0;      // kind 1
  uint32_t call = 0;       // kinds 2 and 3
  uint32_t complete = 0;   // kind 6
  uint32_t exception = 0;  // kind 7
  uint32_t other = 0;      // kinds 4, 5, 8 to 12, and no kind
  uint32_t cap_of(std::optional<uint32_t> kind) const;
};

// What the reader thread sends on for one frame, or at the end of the stream.
struct ReaderItem {
  struct Event {
    ChildEvent event;
  };
  struct StreamClosed {};
  struct Failed {
    std::string text;  // final wording
  };
  struct KindOverCap {
    std::optional<uint32_t> kind;
    uint32_t size = 0;
    uint32_t cap = 0;
  };
  std::variant<Event, StreamClosed, Failed, KindOverCap> item;

  // Every item but an event ends the reader.
  bool terminal() const { return !std::holds_alternative<Event>(item); }
};

// Prescan, kind cap and decode of one body read in full: an Event, a
// KindOverCap, or Failed with the prescan's text or "worker frame decode
// failed: {}" around the frame error.
ReaderItem decode_frame_body(ByteView body, const FrameCaps& caps);

}  // namespace jeq::engine
