/*
 * Words the frame layer's errors and holds the length check that the reading and writing sides
 * share.
 */
#include "engine/proto/frame_error.h"

namespace jeq::engine {

FrameError FrameError::too_large(uint64_t size, uint64_t max) {
  // Clamps instead of truncating: a plain cast would show 2^32 + 5 as 5.
  auto shown = [](uint64_t v) { return static_cast<uint32_t>(v > UINT32_MAX ? UINT32_MAX : v); };
  return FrameError(TooLarge{shown(size), shown(max)});
}

std::string FrameError::text() const {
  if (const auto* e = as<Io>()) return "frame I/O error: " + e->text;
  if (const auto* e = as<Decode>()) return "frame decode error: " + e->error.display();
  if (const auto* e = as<TooLarge>()) {
    return "frame of " + std::to_string(e->size) + " bytes exceeds maximum of " + std::to_string(e->max) + " bytes";
  }
  return "stream ended mid-frame";
}

Result<void, FrameError> check_frame_size(uint64_t len) {
  // Exactly 2^28 = 268435456 bytes still fits; one more is refused.
  if (len > kFrameMax) return err(FrameError::too_large(len, kFrameMax));
  return {};
}

}  // namespace jeq::engine
