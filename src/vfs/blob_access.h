// The snapshot and the overlay keep file bytes in the content-addressed blob
// store of the data directory. The store itself sits above this layer (it is
// built on the host file layer), so the file system sees it through this
// interface; the store's errors arrive as their display text.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "vfs/digest.h"

namespace jeq::vfs {

struct BlobError {
  std::string text;  // the store's own display text
};

inline constexpr uint64_t kNoBlobLimit = std::numeric_limits<uint64_t>::max();

class BlobAccess {
 public:
  virtual ~BlobAccess() = default;
  // The bytes named by `digest`, verified against it; refused above `max_size`.
  virtual Result<Bytes, BlobError> read(const Digest& digest, uint64_t max_size) const = 0;
  // Stores the bytes (once per content) and returns their plain BLAKE3 digest.
  virtual Result<Digest, BlobError> write(ByteView bytes) const = 0;
};

}  // namespace jeq::vfs
