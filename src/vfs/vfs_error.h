// Failures of overlay operations and of rebuilding a canonical diff. The
// display texts are what the OS-call bridge maps to Python exceptions.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "vfs/blob_access.h"
#include "vfs/observation.h"
#include "vfs/path.h"
#include "vfs/snapshot_error.h"

namespace jeq::vfs {

namespace vfs_error {
struct Snapshot {
  SnapshotError error;
};
struct Blob {
  BlobError error;
};
struct Path {
  VPathError error;
};
struct NotFound {
  VPath path;
};
struct Exists {
  VPath path;
};
struct NotDirectory {
  VPath path;
  NodeKind kind;
};
struct NotFile {
  VPath path;
  NodeKind kind;
};
struct NotSymlink {
  VPath path;
  NodeKind kind;
};
struct IsDirectory {
  VPath path;
};
struct DirectoryNotEmpty {
  VPath path;
};
struct RootImmutable {};
struct RenameOverlap {
  VPath from;
  VPath to;
};
struct RenameTypeMismatch {
  VPath from;
  VPath to;
};
struct InvalidDiff {
  std::string message;
  std::optional<VPath> path;
};
// A name or a path longer than the host's file system holds.
struct NameTooLong {
  VPath path;
};
}  // namespace vfs_error

// Variants in their numbered order.
using VfsErrorData =
    std::variant<vfs_error::Snapshot, vfs_error::Blob, vfs_error::Path, vfs_error::NotFound, vfs_error::Exists,
                 vfs_error::NotDirectory, vfs_error::NotFile, vfs_error::NotSymlink, vfs_error::IsDirectory,
                 vfs_error::DirectoryNotEmpty, vfs_error::RootImmutable, vfs_error::RenameOverlap,
                 vfs_error::RenameTypeMismatch, vfs_error::InvalidDiff, vfs_error::NameTooLong>;

struct VfsError {
  VfsError() = default;
  template <class T, class = std::enable_if_t<std::is_constructible_v<VfsErrorData, T>>>
  VfsError(T data) : data(std::move(data)) {}

  template <class T>
  const T* as() const {
    return std::get_if<T>(&data);
  }
  size_t index() const { return data.index(); }
  std::string text() const;

  VfsErrorData data;
};

std::ostream& operator<<(std::ostream& os, const VfsError& e);

}  // namespace jeq::vfs
