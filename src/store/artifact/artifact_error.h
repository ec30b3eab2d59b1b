// The one error of the pending-artifact codec, for writing and reading alike.
// Every text it carries is a fixed literal, so building one never allocates.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace jeq::store {

enum class ArtifactErrorKind : uint8_t {
  LimitExceeded,     // name, actual, maximum
  AllocationFailed,  // text (reason), name, actual (requested bytes)
  Corrupt,           // actual (byte offset), text
  ValueCodec,        // name (operation word), text (codec failure text)
  Unsupported,       // text
  BindingMismatch,
};

struct ArtifactError {
  ArtifactErrorKind kind = ArtifactErrorKind::Corrupt;
  std::string_view name;
  std::string_view text;
  uint64_t actual = 0;
  uint64_t maximum = 0;

  static ArtifactError limit(std::string_view name, uint64_t actual, uint64_t maximum) {
    return {ArtifactErrorKind::LimitExceeded, name, {}, actual, maximum};
  }
  static ArtifactError allocation(std::string_view reason, std::string_view name, uint64_t bytes) {
    return {ArtifactErrorKind::AllocationFailed, name, reason, bytes, 0};
  }
  static ArtifactError corrupt(uint64_t offset, std::string_view message) {
    return {ArtifactErrorKind::Corrupt, {}, message, offset, 0};
  }
  static ArtifactError value_codec(std::string_view operation, std::string_view text) {
    return {ArtifactErrorKind::ValueCodec, operation, text, 0, 0};
  }
  static ArtifactError unsupported(std::string_view message) {
    return {ArtifactErrorKind::Unsupported, {}, message, 0, 0};
  }
  static ArtifactError binding_mismatch() { return {ArtifactErrorKind::BindingMismatch, {}, {}, 0, 0}; }

  // The byte offset of a Corrupt error.
  uint64_t offset() const { return actual; }
  std::string message() const;

  friend bool operator==(const ArtifactError&, const ArtifactError&) = default;
};

std::ostream& operator<<(std::ostream& os, const ArtifactError& e);

// The reasons an allocation fails, as AllocationFailed carries them.
inline constexpr std::string_view kCapacityOverflowText =
    "memory allocation failed because the computed capacity exceeded the collection's maximum";
inline constexpr std::string_view kAllocatorFailedText =
    "memory allocation failed because the memory allocator returned an error";

}  // namespace jeq::store
