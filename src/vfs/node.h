// Snapshot nodes and their bytes. A node captured from the host carries only
// its metadata stamp; its bytes are read from the host on first use, once,
// and only while the host node still carries that stamp. From then on they
// live in the blob store and are named by their digest.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "vfs/blob_access.h"
#include "vfs/digest.h"
#include "vfs/observation.h"
#include "vfs/path.h"
#include "vfs/snapshot_error.h"

namespace jeq::vfs {

// What one capture of a host node saw: the stamp read just before the bytes,
// the stamp read just after, and the bytes (a link's target for a link).
struct CapturedContent {
  FileStamp before;
  FileStamp after;
  Bytes bytes;
};

// The host-side reader of one node; it knows the node's path and workspace.
class ContentSource {
 public:
  virtual ~ContentSource() = default;
  // A failure is the reader's own message.
  virtual Result<CapturedContent, std::string> capture(const FileStamp& expected) const = 0;
};

// The capture state of one lazily read node. Captures are serialised by
// `lock`; the digest is published at most once, and a published digest is
// served without the lock, even after the lock was poisoned.
class LazyContent {
 public:
  LazyContent(FileStamp expected, std::shared_ptr<const ContentSource> source)
      : expected_(std::move(expected)), source_(std::move(source)) {}
  LazyContent(const LazyContent&) = delete;
  LazyContent& operator=(const LazyContent&) = delete;

  const FileStamp& expected() const { return expected_; }
  const std::shared_ptr<const ContentSource>& source() const { return source_; }
  std::optional<Digest> digest() const {
    if (!published_.load(std::memory_order_acquire)) return std::nullopt;
    return digest_;
  }
  bool poisoned() const {
    std::lock_guard<std::mutex> guard(lock_);
    return poisoned_;
  }

  Result<std::pair<Digest, Bytes>, SnapshotError> load(const VPath& path, const BlobAccess& blobs);

 private:
  Result<std::pair<Digest, Bytes>, SnapshotError> capture_locked(const VPath& path, const BlobAccess& blobs);

  const FileStamp expected_;
  const std::shared_ptr<const ContentSource> source_;
  mutable std::mutex lock_;
  bool poisoned_ = false;  // guarded by lock_
  Digest digest_{};        // written once, under lock_, before published_
  std::atomic<bool> published_{false};
};

struct StoredContent {
  Digest digest;
};
struct LazyRef {
  std::shared_ptr<LazyContent> cell;
};

// NoContent (a directory), Stored or Lazy, in that order.
using NodeContent = std::variant<NoContent, StoredContent, LazyRef>;

struct LoadedContent {
  Digest digest;
  Bytes bytes;
};

class SnapshotNode {
 public:
  SnapshotNode(NodeObservation observation, NodeContent content)
      : observation_(std::move(observation)), content_(std::move(content)) {}

  static std::shared_ptr<const SnapshotNode> new_lazy(const FileStamp& stamp,
                                                      std::shared_ptr<const ContentSource> source);
  // A host directory, observed by its stamp.
  static std::shared_ptr<const SnapshotNode> new_directory(const FileStamp& stamp);
  // A directory made by the run.
  static std::shared_ptr<const SnapshotNode> new_created_directory(uint32_t mode);
  // A file whose bytes the run wrote into the blob store.
  static std::shared_ptr<const SnapshotNode> new_stored_file(const Digest& digest, uint64_t size, uint32_t mode);

  // As captured or written; dependencies always use this one.
  const NodeObservation& observation() const { return observation_; }
  const NodeContent& content() const { return content_; }
  NodeKind kind() const { return observation_.kind; }

  // The bytes and their digest. A stored blob is read without a size limit.
  Result<LoadedContent, SnapshotError> load_content(const VPath& path, const BlobAccess& blobs) const;

  // By digest once the bytes were captured; otherwise the stored observation.
  NodeObservation current_observation() const;

 private:
  NodeObservation observation_;
  NodeContent content_;
};

using NodePtr = std::shared_ptr<const SnapshotNode>;

}  // namespace jeq::vfs
