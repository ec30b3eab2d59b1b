// The base state a run relied on (read dependencies) and the state that must
// still hold where it writes (write preconditions); both are revalidated
// against the host before a commit.
#pragma once

#include <optional>
#include <variant>

#include "vfs/observation.h"

namespace jeq::vfs {

struct Unobserved {
  friend bool operator==(const Unobserved&, const Unobserved&) = default;
};
struct Absent {
  friend bool operator==(const Absent&, const Absent&) = default;
};
// Present as a node of this kind, whatever its stamp: what a new name's
// parent, or a call refused for a node's kind, depends on.
struct PresentAs {
  NodeKind kind = NodeKind::Directory;
  friend bool operator==(const PresentAs&, const PresentAs&) = default;
};
// A directory holding at least one entry, whichever: what a call refused
// because a directory was not empty depends on.
struct NonEmptyDirectory {
  friend bool operator==(const NonEmptyDirectory&, const NonEmptyDirectory&) = default;
};

// Encoded as its variant index (byte 0 to 4) followed by the observation
// (2) or the kind as an observation encodes it (3). The first three forms are encoded as they
// were before the last two existed, so a read set made only of them keeps
// its bytes and its digest.
using MetadataDependency = std::variant<Unobserved, Absent, NodeObservation, PresentAs, NonEmptyDirectory>;

struct ReadDependency {
  MetadataDependency metadata = Unobserved{};
  std::optional<ContentDigest> content;
  std::optional<ContentDigest> listing;
  friend bool operator==(const ReadDependency&, const ReadDependency&) = default;
};

// None: the path must not exist at commit.
struct WriteDependency {
  std::optional<NodeObservation> state;
  friend bool operator==(const WriteDependency&, const WriteDependency&) = default;
};

}  // namespace jeq::vfs
