// A run's writable layer over its base snapshot. Every file operation of the
// sandboxed program takes effect here in call order, appends its effects
// with gap-free sequence numbers, and notes what the run depended on. The
// dependencies describe only the base snapshot, never states the run made.
// An operation that fails because of a node it looked at depends on that
// node as much as one that succeeds: the program may act on the failure.
// One run uses its overlay from one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "vfs/dependency.h"
#include "vfs/diff.h"
#include "vfs/digest.h"
#include "vfs/effect.h"
#include "vfs/node.h"
#include "vfs/path.h"
#include "vfs/snapshot.h"
#include "vfs/vfs_error.h"

namespace jeq::vfs {

// A tombstone (null node) or the node the path holds. `origin` is where the
// node lives in the base snapshot, none for a node the run made; a renamed
// node keeps it.
struct OverlayEntry {
  std::optional<VPath> origin;
  NodePtr node;

  static OverlayEntry deleted() { return {}; }
  static OverlayEntry present(std::optional<VPath> origin, NodePtr node) {
    return {std::move(origin), std::move(node)};
  }
  bool is_deleted() const { return node == nullptr; }
};

using OverlayEntries = std::map<VPath, OverlayEntry, PathOrder>;

struct VisibleNode {
  std::optional<VPath> origin;
  NodePtr node;
};

struct VisibleItem {
  VPath path;
  std::optional<VPath> origin;
  NodePtr node;
};

// The longest component and the longest workspace-relative path that the
// host's file system under the workspace holds, in bytes. The overlay
// refuses a write that would make a longer one, so that no diff holds a
// path its commit could not make. The defaults hold any.
struct NameLimits {
  uint64_t max_name_bytes = UINT64_MAX;
  uint64_t max_path_bytes = UINT64_MAX;

  // Whether the host could hold `path`: the whole and every component.
  bool admits(const VPath& path) const;
  // Where the first component longer than the host holds starts, if any.
  std::optional<size_t> long_name_at(std::string_view path) const;
};

class Overlay {
 public:
  explicit Overlay(SnapshotPtr base, NameLimits limits = {});

  // The node `path` shows to the run, if any.
  std::optional<VisibleNode> lookup(const VPath& path) const;

  Result<NodeObservation, VfsError> stat(const VPath& path);
  // As stat, for a caller that acts on whether the node is there and on its
  // kind alone (a check before a new name, or before a removal): that is
  // all it depends on, not the node's stamp.
  Result<NodeObservation, VfsError> stat_kind(const VPath& path);
  Result<Bytes, VfsError> read_file(const VPath& path) { return noting_failure(checked_read_file(path)); }
  Result<std::vector<VPath>, VfsError> list_dir(const VPath& path) { return noting_failure(checked_list_dir(path)); }
  // The directory's current observation; records nothing.
  Result<NodeObservation, VfsError> require_directory(const VPath& path) const;
  // The visible direct children, ascending; records nothing.
  std::vector<VPath> visible_children(const VPath& path) const;
  // `path` and its visible descendants, ascending; records nothing.
  std::vector<VisibleItem> visible_subtree(const VPath& path) const;

  Result<void, VfsError> create_dir(const VPath& path, uint32_t mode) {
    return noting_failure(checked_create_dir(path, mode));
  }
  Result<void, VfsError> write_file(const VPath& path, ByteView bytes) {
    return noting_failure(checked_write_file(path, bytes));
  }
  Result<void, VfsError> append_file(const VPath& path, ByteView bytes);
  Result<void, VfsError> remove_file(const VPath& path) { return noting_failure(checked_remove_file(path)); }
  Result<void, VfsError> remove_dir(const VPath& path) { return noting_failure(checked_remove_dir(path)); }
  Result<void, VfsError> remove_tree(const VPath& path) { return noting_failure(checked_remove_tree(path)); }
  Result<void, VfsError> rename(const VPath& from, const VPath& to) { return noting_failure(checked_rename(from, to)); }

  // Loads (and so captures) every examined file; see diff.cc.
  Result<CanonicalDiff, VfsError> canonical_diff() const;

  // Records that the parent of every entry of `diff` is a directory (or,
  // for one the run made, absent), with no effect: a commit proves each
  // parent still a directory before it changes anything below it, whether
  // or not the program looked at it. Its other entries are no part of it.
  void record_parent_dependencies(const CanonicalDiff& diff);

  const SnapshotPtr& base() const { return base_; }
  const NameLimits& name_limits() const { return limits_; }
  const std::vector<OverlayEffect>& effects() const { return effects_; }
  const ReadDependencies& reads() const { return reads_; }
  const WriteDependencies& writes() const { return writes_; }
  const OverlayEntries& entries() const { return entries_; }
  uint64_t next_sequence() const { return next_sequence_; }

  // Callers set the origin around an OS call or a tool call and restore it.
  EffectOrigin origin() const { return origin_; }
  void set_origin(EffectOrigin origin) { origin_ = origin; }

 private:
  const BlobAccess& blobs() const { return *base_->blob_store(); }
  std::vector<VisibleItem> visible_child_items(const VPath& path) const;
  // What stat answers, with its effect; records no dependency.
  Result<NodeObservation, VfsError> observed(const VPath& path);
  // The visible children of the directory `path`, ascending, with the
  // effect of reading them; records no dependency.
  std::vector<VPath> read_listing(const VPath& path);
  // NameTooLong where the host would refuse `path` as a new name.
  Result<void, VfsError> check_new_name(const VPath& path);
  // The parent of `path` as a directory, the place where a new name goes;
  // the outcome depends on the parent's kind, not on its other entries.
  Result<NodeObservation, VfsError> require_parent_directory(const VPath& path);

  // The operations with their checks; the public ones add what a failure
  // depended on.
  Result<Bytes, VfsError> checked_read_file(const VPath& path);
  Result<std::vector<VPath>, VfsError> checked_list_dir(const VPath& path);
  Result<void, VfsError> checked_create_dir(const VPath& path, uint32_t mode);
  Result<void, VfsError> checked_write_file(const VPath& path, ByteView bytes);
  Result<void, VfsError> checked_remove_file(const VPath& path);
  Result<void, VfsError> checked_remove_dir(const VPath& path);
  Result<void, VfsError> checked_remove_tree(const VPath& path);
  Result<void, VfsError> checked_rename(const VPath& from, const VPath& to);

  template <class T>
  Result<T, VfsError> noting_failure(Result<T, VfsError> result) {
    if (!result.ok()) record_failure_dependencies(result.error());
    return result;
  }
  void record_failure_dependencies(const VfsError& error);

  void record_effect(EffectOperation op);
  void record_metadata_dependency(const VPath& path);
  void record_kind_dependency(const VPath& path);
  void record_not_empty_dependency(const VPath& path);
  void record_content_dependency(const VPath& origin, const Digest& digest);
  void record_listing_dependency(const VPath& path);
  void record_write_dependency(const VPath& path);

  std::vector<OverlayEffect> effects_;
  SnapshotPtr base_;
  NameLimits limits_;
  OverlayEntries entries_;
  ReadDependencies reads_;
  WriteDependencies writes_;
  uint64_t next_sequence_ = 0;
  EffectOrigin origin_ = EffectOrigin::VirtualFs;
};

}  // namespace jeq::vfs
