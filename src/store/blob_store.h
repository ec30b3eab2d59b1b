// Content-addressed storage of immutable byte strings in the data directory.
// A blob lives at blobs/<first 2 hex digits>/<other 62>, is written through a
// flushed temporary file and a rename, and is verified against its name on
// every read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "host/fd.h"
#include "host/io_error.h"
#include "vfs/blob_access.h"
#include "vfs/digest.h"

namespace jeq::store {

// The blob store's directory in the data directory; below it, one shard
// directory per first two hexadecimal digits of a digest.
inline constexpr const char* kBlobRootName = "blobs";

struct BlobStoreError {
  enum class Kind { Io, TooLarge, NoUniqueTemporary, Corruption };
  Kind kind = Kind::Io;
  std::string step;  // Io
  std::string path;  // the blob, temporary or shard path the step names
  host::IoError source;
  uint64_t size = 0, maximum = 0;   // TooLarge
  vfs::Digest expected{}, found{};  // Corruption

  static BlobStoreError io(std::string step, std::string path, host::IoError source);
  static BlobStoreError too_large(std::string path, uint64_t size, uint64_t maximum);
  static BlobStoreError no_unique_temporary(std::string shard);
  static BlobStoreError corruption(std::string path, const vfs::Digest& expected, const vfs::Digest& found);

  std::string text() const;
};

struct BlobPaths {
  std::string hex;    // all 64 digits
  std::string shard;  // root joined with the first 2
  std::string blob;   // shard joined with the other 62
};

BlobPaths blob_paths(const vfs::Digest& digest, const std::string& root);

// A directory known by its path text and an open handle, both shared.
struct SharedDirectory {
  std::shared_ptr<const std::string> path;
  host::SharedFd handle;

  static SharedDirectory make(std::string path, host::Fd handle);
};

enum class BlobProbe { Absent, Present };

Result<BlobProbe, host::IoError> probe_blob(int shard, const std::string& name);
Result<void, BlobStoreError> verify_stored_blob(const vfs::Digest& digest, int shard, const std::string& name,
                                                const std::string& blob_path);
// `created` (when given) tells whether this call made the directory.
Result<SharedDirectory, host::IoError> ensure_blob_shard(const std::string& root_path, int root,
                                                         const std::string& name, bool* created = nullptr);

class BlobStore {
 public:
  // The pair from which `open` starts.
  static SharedDirectory new_directory(std::string path, host::Fd handle) {
    return SharedDirectory::make(std::move(path), std::move(handle));
  }
  static Result<BlobStore, BlobStoreError> open(const SharedDirectory& data_directory);

  Result<vfs::Digest, BlobStoreError> write(ByteView bytes) const;
  Result<Bytes, BlobStoreError> read(const vfs::Digest& digest, uint64_t max_size) const;

  const std::string& root_path() const { return *root_.path; }
  // The same store as the virtual file system sees it: errors become texts.
  std::shared_ptr<const vfs::BlobAccess> access() const;

 private:
  explicit BlobStore(SharedDirectory root) : root_(std::move(root)) {}
  SharedDirectory root_;
};

namespace testing {
// The next value of the process-wide temporary-name counter.
uint64_t peek_temporary_counter();
}  // namespace testing

}  // namespace jeq::store
