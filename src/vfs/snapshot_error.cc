/*
 * Renders a snapshot failure as one line of text by visiting the variant and choosing a branch
 * from the type it holds. The stream operator goes through the same text, so both spellings agree.
 */
#include "vfs/snapshot_error.h"

#include <sstream>

namespace jeq::vfs {

namespace se = snapshot_error;

std::string SnapshotError::text() const {
  std::ostringstream os;
  std::visit(
      [&os](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        // The choice has to be made at compile time: the visitor is instantiated once per
        // alternative, and members such as e.parent exist in just some of them.
        if constexpr (std::is_same_v<T, se::Blob>) {
          os << "blob store failure: " << e.error.text;
        } else if constexpr (std::is_same_v<T, se::DuplicatePath>) {
          os << "duplicate snapshot path: " << e.path;
        } else if constexpr (std::is_same_v<T, se::MissingParent>) {
          os << "snapshot path " << e.path << " has missing parent " << e.parent;
        } else if constexpr (std::is_same_v<T, se::NonDirectoryParent>) {
          os << "snapshot path " << e.path << " has non-directory parent " << e.parent;
        } else if constexpr (std::is_same_v<T, se::LazyDirectory>) {
          os << "directory " << e.path << " cannot have lazy byte content";
        } else if constexpr (std::is_same_v<T, se::ExpectedDirectoryStamp>) {
          os << "expected a directory stamp for " << e.path << ", got " << e.stamp.kind;
        } else if constexpr (std::is_same_v<T, se::NoReadableContent>) {
          os << e.path << " has no readable byte content (" << e.kind << ")";
        } else if constexpr (std::is_same_v<T, se::CaptureFailed>) {
          os << "failed to capture snapshot content for " << e.path << ": " << e.message;
        } else if constexpr (std::is_same_v<T, se::ContentChanged>) {
          // The three stamps are left out of the text; a caller that needs them reads them through
          // as().
          os << "snapshot content changed while reading " << e.path;
        } else if constexpr (std::is_same_v<T, se::SizeChanged>) {
          os << "snapshot content size changed for " << e.path << ": expected " << e.expected << ", got " << e.actual;
        } else {
          // Stops the build when an alternative is added to the variant without a branch above,
          // instead of reporting it as poisoned.
          static_assert(std::is_same_v<T, se::Poisoned>);
          os << "lazy snapshot state was poisoned for " << e.path;
        }
      },
      data);
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const SnapshotError& e) { return os << e.text(); }

}  // namespace jeq::vfs
