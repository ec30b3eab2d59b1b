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

// Encoded as byte 0, 1, or 2 followed by the observation: the variant order.
using MetadataDependency = std::variant<Unobserved, Absent, NodeObservation>;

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
