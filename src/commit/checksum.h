// Trailers of the commit engine's records: BLAKE3 over a NUL-terminated
// domain string, optionally the data's length (u64 LE), then the data.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "vfs/digest.h"

namespace jeq::commit {

// `domain` includes its terminating zero byte ("jeq\0commit-plan-v1\0").
inline vfs::Digest record_checksum(std::string_view domain, ByteView data, bool with_length) {
  vfs::Blake3Hasher h;
  h.update(domain.data(), domain.size());
  if (with_length) {
    Bytes len;
    put_u64(len, data.size());
    h.update(len);
  }
  h.update(data);
  return h.finish();
}

}  // namespace jeq::commit
