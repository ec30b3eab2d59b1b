#include <cstring>
#include <new>
#include <stdexcept>

#include "store/artifact/pending_artifact.h"

namespace jeq::store {

Result<void, ArtifactError> ArtifactWriter::write(ByteView bytes) {
  const uint64_t length = bytes_.size();
  if (bytes.size() > maximum_ - (length < maximum_ ? length : maximum_)) {
    uint64_t needed = length + bytes.size();
    if (needed < length) needed = UINT64_MAX;
    return err(ArtifactError::limit("pending artifact", needed, maximum_));
  }
  const uint64_t needed = length + bytes.size();
  if (needed > bytes_.capacity()) {
    uint64_t capacity = bytes_.capacity() > 2048 ? bytes_.capacity() : 2048;
    capacity *= 2;
    if (capacity < needed) capacity = needed;
    if (capacity > maximum_) capacity = maximum_;
    if (capacity > bytes_.max_size())
      return err(ArtifactError::allocation(kCapacityOverflowText, "pending artifact", capacity));
    try {
      bytes_.reserve(static_cast<size_t>(capacity));
    } catch (const std::length_error&) {
      return err(ArtifactError::allocation(kCapacityOverflowText, "pending artifact", capacity));
    } catch (const std::bad_alloc&) {
      return err(ArtifactError::allocation(kAllocatorFailedText, "pending artifact", capacity));
    }
  }
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return {};
}

}  // namespace jeq::store
