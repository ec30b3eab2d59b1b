/*
 * Appends to the encoder's output, growing its storage by doubling, and refuses a write that would
 * pass the maximum while keeping what is already there.
 */
#include <cstdint>

#include "store/artifact/pending_artifact.h"

namespace jeq::store {

Result<void, ArtifactError> ArtifactWriter::write(ByteView bytes) {
  const uint64_t length = bytes_.size();
  // Subtracting from the maximum cannot wrap as a sum could: with maximum 100 and length 90, 11
  // bytes are refused.
  if (bytes.size() > maximum_ - (length < maximum_ ? length : maximum_)) {
    uint64_t needed = length + bytes.size();
    if (needed < length) needed = UINT64_MAX;
    return err(ArtifactError::limit("pending artifact", needed, maximum_));
  }
  const uint64_t needed = length + bytes.size();
  if (needed > bytes_.capacity()) {
    // The first growth thus asks for 4096 bytes, unless the write needs more or the maximum allows
    // less.
    uint64_t capacity = bytes_.capacity() > 2048 ? bytes_.capacity() : 2048;
    capacity = capacity > UINT64_MAX / 2 ? UINT64_MAX : capacity * 2;
    if (capacity < needed) capacity = needed;
    if (capacity > maximum_) capacity = maximum_;
    if (capacity > static_cast<uint64_t>(PTRDIFF_MAX))
      return err(ArtifactError::allocation(kCapacityOverflowText, "pending artifact", capacity));
    if (!bytes_.reserve(static_cast<size_t>(capacity)))
      return err(ArtifactError::allocation(kAllocatorFailedText, "pending artifact", capacity));
  }
  bytes_.append(bytes.data(), bytes.size());
  return {};
}

}  // namespace jeq::store
