// Failures of building a snapshot and of loading a node's bytes. Builder
// failures refuse the whole snapshot; load failures concern one node only.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>

#include "vfs/blob_access.h"
#include "vfs/observation.h"
#include "vfs/path.h"

namespace jeq::vfs {

namespace snapshot_error {
struct Blob {
  BlobError error;
};
struct DuplicatePath {
  VPath path;
};
// `parent` is the path cut at its last slash, or the root for a single name; no node was inserted
// for it.
struct MissingParent {
  VPath path;
  VPath parent;
};
// Here the parent does have a node, but one of another kind, such as a file with a path below it.
struct NonDirectoryParent {
  VPath path;
  VPath parent;
};
struct LazyDirectory {
  VPath path;
};
struct ExpectedDirectoryStamp {
  VPath path;
  FileStamp stamp;
};
struct NoReadableContent {
  VPath path;
  NodeKind kind;
};
struct CaptureFailed {
  VPath path;
  std::string message;
};
struct ContentChanged {
  VPath path;
  FileStamp expected;
  FileStamp before;
  FileStamp after;
};
struct SizeChanged {
  VPath path;
  uint64_t expected;
  uint64_t actual;
};
struct Poisoned {
  VPath path;
};
}  // namespace snapshot_error

// Variants in their numbered order.
using SnapshotErrorData =
    std::variant<snapshot_error::Blob, snapshot_error::DuplicatePath, snapshot_error::MissingParent,
                 snapshot_error::NonDirectoryParent, snapshot_error::LazyDirectory,
                 snapshot_error::ExpectedDirectoryStamp, snapshot_error::NoReadableContent,
                 snapshot_error::CaptureFailed, snapshot_error::ContentChanged, snapshot_error::SizeChanged,
                 snapshot_error::Poisoned>;

// A default-constructed error holds a Blob, the first alternative, so it does not mean "no error".
struct SnapshotError {
  SnapshotError() = default;
  // Implicit, so that a plain failure struct can stand where a SnapshotError is expected. The
  // constraint removes this constructor for types the variant cannot be built from.
  template <class T, class = std::enable_if_t<std::is_constructible_v<SnapshotErrorData, T>>>
  SnapshotError(T data) : data(std::move(data)) {}

  // Null when another alternative is held. The pointer looks into this object and must not outlive
  // it.
  template <class T>
  const T* as() const {
    return std::get_if<T>(&data);
  }
  // Follows the variant's order, DuplicatePath being 1 and Poisoned 10, so reordering the list
  // changes these numbers.
  size_t index() const { return data.index(); }
  std::string text() const;

  SnapshotErrorData data;
};

std::ostream& operator<<(std::ostream& os, const SnapshotError& e);

}  // namespace jeq::vfs
