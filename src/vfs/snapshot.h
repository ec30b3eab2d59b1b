// The immutable view of the workspace at the start of a run: nodes by path
// (the root "." included), each directory's children, the blob store the
// nodes' bytes live in, and the snapshot-v1 digest of the whole listing.
#pragma once

#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "vfs/blob_access.h"
#include "vfs/digest.h"
#include "vfs/node.h"
#include "vfs/observation.h"
#include "vfs/path.h"
#include "vfs/snapshot_error.h"

namespace jeq::vfs {

// Byte order of the path texts, usable with a plain text as the key, so that
// parents, ancestors and prefixes are looked up without building paths.
struct PathOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a < b; }
  bool operator()(const VPath& a, const VPath& b) const { return a.view() < b.view(); }
  bool operator()(const VPath& a, std::string_view b) const { return a.view() < b; }
  bool operator()(std::string_view a, const VPath& b) const { return a < b.view(); }
};

class Snapshot;
using SnapshotPtr = std::shared_ptr<const Snapshot>;
using NodeMap = std::map<VPath, NodePtr, PathOrder>;
using ChildrenIndex = std::map<VPath, std::vector<VPath>, PathOrder>;

class Snapshot {
 public:
  // Only a builder makes snapshots, so every snapshot passed its checks.
  class Key {
    Key() = default;
    friend class SnapshotBuilder;
  };

  Snapshot(Key, std::shared_ptr<const BlobAccess> blobs, Digest digest, NodeMap nodes, ChildrenIndex children)
      : blobs_(std::move(blobs)), digest_(digest), nodes_(std::move(nodes)), children_(std::move(children)) {}

  const std::shared_ptr<const BlobAccess>& blob_store() const { return blobs_; }
  const Digest& digest() const { return digest_; }
  const NodeMap& nodes() const { return nodes_; }

  // A new shared reference to the node at `path`, or null.
  NodePtr get(const VPath& path) const;
  // The full paths of the direct children, ascending; empty for a leaf or a
  // path that is not in the snapshot.
  const std::vector<VPath>& children(const VPath& path) const;
  // `path` and every descendant, ascending; empty when `path` is absent.
  std::vector<VPath> subtree(const VPath& path) const;

  // A directory by its stored observation; anything else by the digest of
  // its bytes, which loads (and may capture) them.
  static Result<NodeObservation, SnapshotError> node_state(const SnapshotNode& node, const VPath& path,
                                                           const BlobAccess& blobs);

 private:
  std::shared_ptr<const BlobAccess> blobs_;
  Digest digest_;
  NodeMap nodes_;
  ChildrenIndex children_;
};

// Either the directory was inserted, or a file or link is handed back for
// the caller to give it lazy content.
struct Captured {
  enum class Outcome { Inserted, NeedsContent };
  Outcome outcome;
  VPath path;
  FileStamp stamp;
};

class SnapshotBuilder {
 public:
  // The caller opened the root as a directory; it is recorded as one.
  SnapshotBuilder(std::shared_ptr<const BlobAccess> blobs, const FileStamp& root_stamp);
  SnapshotBuilder(SnapshotBuilder&&) = default;
  SnapshotBuilder& operator=(SnapshotBuilder&&) = default;
  SnapshotBuilder(const SnapshotBuilder&) = delete;
  SnapshotBuilder& operator=(const SnapshotBuilder&) = delete;

  // A path already present keeps its first node. Paths arriving in
  // ascending order (the siblings of one directory) are placed in constant
  // time.
  Result<void, SnapshotError> insert(VPath path, NodePtr node);
  Result<Captured, SnapshotError> add_captured(const VPath& path, const FileStamp& stamp);

  // Checks that every node has a directory parent, then encodes and hashes
  // the listing. The builder is spent afterwards.
  Result<SnapshotPtr, SnapshotError> finish() &&;

  size_t size() const { return nodes_.size(); }

 private:
  std::shared_ptr<const BlobAccess> blobs_;
  NodeMap nodes_;
  NodeMap::iterator last_;  // the most recent insertion
};

}  // namespace jeq::vfs
