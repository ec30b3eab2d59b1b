// One dependency that no longer holds on the host: a node's metadata, its
// kind (or a directory's having entries), a node's content or a directory's
// listing.
#pragma once

#include <optional>
#include <variant>

#include "vfs/dependency.h"
#include "vfs/digest.h"
#include "vfs/observation.h"
#include "vfs/path.h"

namespace jeq::commit {

struct NodeConflict {
  vfs::VPath path;
  std::optional<vfs::NodeObservation> expected;
  std::optional<vfs::NodeObservation> observed;
  friend bool operator==(const NodeConflict&, const NodeConflict&) = default;
};

// `expected` is a kind form of the metadata dependency (vfs::PresentAs or
// vfs::NonEmptyDirectory); `observed` is none where the node is gone.
struct KindConflict {
  vfs::VPath path;
  vfs::MetadataDependency expected;
  std::optional<vfs::NodeObservation> observed;
  friend bool operator==(const KindConflict&, const KindConflict&) = default;
};

struct ContentConflict {
  vfs::VPath path;
  vfs::Digest expected{};
  vfs::Digest observed{};
  friend bool operator==(const ContentConflict&, const ContentConflict&) = default;
};

struct ListingConflict {
  vfs::VPath path;
  vfs::Digest expected{};
  vfs::Digest observed{};
  friend bool operator==(const ListingConflict&, const ListingConflict&) = default;
};

using DependencyConflict = std::variant<NodeConflict, KindConflict, ContentConflict, ListingConflict>;

inline const vfs::VPath& conflict_path(const DependencyConflict& c) {
  return std::visit([](const auto& v) -> const vfs::VPath& { return v.path; }, c);
}

}  // namespace jeq::commit
