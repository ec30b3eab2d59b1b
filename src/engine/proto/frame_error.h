// The error of the frame layer: a failed read or write, a body that is no
// valid message, or a frame over the 2^28-byte maximum that both directions
// keep to.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/result.h"
#include "engine/proto/decode_error.h"

namespace jeq::engine {

inline constexpr uint64_t kFrameMax = uint64_t{1} << 28;

class FrameError {
 public:
  struct Io {
    std::string text;  // the operating system's error text
  };
  struct Decode {
    DecodeError error;
  };
  struct TooLarge {
    uint32_t size = 0;
    uint32_t max = 0;
  };
  struct StreamEnded {};
  using Variant = std::variant<Io, Decode, TooLarge, StreamEnded>;

  FrameError() = default;
  static FrameError io(std::string text) { return FrameError(Io{std::move(text)}); }
  static FrameError decode(DecodeError e) { return FrameError(Decode{std::move(e)}); }
  // Sizes of 2^32 bytes and more are shown as 4294967295.
  static FrameError too_large(uint64_t size, uint64_t max);
  static FrameError stream_ended() { return FrameError(StreamEnded{}); }

  const Variant& variant() const { return v_; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&v_);
  }

  // "frame I/O error: {}", "frame decode error: {}",
  // "frame of {} bytes exceeds maximum of {} bytes", "stream ended mid-frame".
  std::string text() const;

 private:
  explicit FrameError(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

// A message length against the frame maximum, checked before anything is
// allocated for it.
Result<void, FrameError> check_frame_size(uint64_t len);

}  // namespace jeq::engine
