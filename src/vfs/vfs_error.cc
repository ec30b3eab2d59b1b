/*
 * Renders a failure of the virtual file system as text by visiting the variant, with nested
 * snapshot and path errors supplying their own wording after a prefix. The stream operator prints
 * the same string.
 */
#include "vfs/vfs_error.h"

#include <sstream>

namespace jeq::vfs {

namespace ve = vfs_error;

std::string VfsError::text() const {
  std::ostringstream os;
  std::visit(
      [&os](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        // Prefixes stack up: a blob failure met while loading a snapshot node reads "snapshot
        // failure: blob store failure: ...", while a direct one starts at "blob store failure".
        if constexpr (std::is_same_v<T, ve::Snapshot>) {
          os << "snapshot failure: " << e.error.text();
        } else if constexpr (std::is_same_v<T, ve::Blob>) {
          os << "blob store failure: " << e.error.text;
        } else if constexpr (std::is_same_v<T, ve::Path>) {
          os << "virtual path failure: " << vpath_error_text(e.error);
        } else if constexpr (std::is_same_v<T, ve::NotFound>) {
          os << "virtual path not found: " << e.path;
        } else if constexpr (std::is_same_v<T, ve::Exists>) {
          os << "virtual path exists: " << e.path;
        } else if constexpr (std::is_same_v<T, ve::NotDirectory>) {
          // The kind in brackets is the one carried by the error, so the reader sees what was
          // there instead of a directory.
          os << "virtual path " << e.path << " is not a directory (" << e.kind << ")";
        } else if constexpr (std::is_same_v<T, ve::NotFile>) {
          os << "virtual path " << e.path << " is not a file (" << e.kind << ")";
        } else if constexpr (std::is_same_v<T, ve::NotSymlink>) {
          os << "virtual path " << e.path << " is not a symlink (" << e.kind << ")";
        } else if constexpr (std::is_same_v<T, ve::IsDirectory>) {
          os << "virtual path is a directory: " << e.path;
        } else if constexpr (std::is_same_v<T, ve::DirectoryNotEmpty>) {
          os << "virtual directory is not empty: " << e.path;
        } else if constexpr (std::is_same_v<T, ve::RootImmutable>) {
          os << "the virtual root cannot be mutated";
        } else if constexpr (std::is_same_v<T, ve::RenameOverlap>) {
          os << "rename subtrees overlap: " << e.from << " -> " << e.to;
        } else if constexpr (std::is_same_v<T, ve::RenameTypeMismatch>) {
          os << "rename type mismatch: " << e.from << " -> " << e.to;
        } else if constexpr (std::is_same_v<T, ve::NameTooLong>) {
          os << "virtual path too long for the host file system: " << e.path;
        } else {
          // InvalidDiff is the one type left for this branch. A new alternative without its own
          // branch fails to compile here. The order of the branches need not match the variant's,
          // since each tests an exact type.
          static_assert(std::is_same_v<T, ve::InvalidDiff>);
          // The path is optional, and it is dereferenced only after this test.
          if (e.path) os << "invalid canonical diff at " << *e.path << ": " << e.message;
          else os << "invalid canonical diff: " << e.message;
        }
      },
      data);
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const VfsError& e) { return os << e.text(); }

}  // namespace jeq::vfs
