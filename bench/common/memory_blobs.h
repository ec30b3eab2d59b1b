// An in-memory blob store for benches: bytes by digest, read back without
// verification so that reads cost a copy and nothing more.
#pragma once

#include <map>
#include <mutex>

#include "vfs/blob_access.h"

namespace jeq::bench {

class MemoryBlobs : public vfs::BlobAccess {
 public:
  Result<Bytes, vfs::BlobError> read(const vfs::Digest& digest, uint64_t) const override {
    std::lock_guard<std::mutex> g(mu_);
    auto it = blobs_.find(digest);
    if (it == blobs_.end()) return err(vfs::BlobError{"missing blob"});
    return it->second;
  }
  Result<vfs::Digest, vfs::BlobError> write(ByteView bytes) const override {
    vfs::Digest d = vfs::blake3_digest(bytes);
    std::lock_guard<std::mutex> g(mu_);
    blobs_.emplace(d, Bytes(bytes.begin(), bytes.end()));
    return d;
  }

 private:
  mutable std::mutex mu_;
  mutable std::map<vfs::Digest, Bytes> blobs_;
};

}  // namespace jeq::bench
