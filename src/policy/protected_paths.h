// The built-in set of protected-path patterns and the check every access and
// every changed path goes through.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "policy/access.h"
#include "policy/pattern.h"
#include "vfs/path.h"

namespace jeq::policy {

// A refused or denied access: which path, which pattern, which kind.
struct ProtectedMatch {
  std::string path;
  std::string pattern;
  AccessKind access = AccessKind::Metadata;
  friend bool operator==(const ProtectedMatch&, const ProtectedMatch&) = default;
};

std::ostream& operator<<(std::ostream& os, const ProtectedMatch& m);

// Immutable once built; copies share the compiled patterns, so every run of
// a runtime can hold the runtime's set at the price of a reference count.
class ProtectedPathSet {
 public:
  // The 24 built-in patterns. A built-in pattern that does not compile is a
  // broken build and ends the process.
  static ProtectedPathSet builtin();

  // Sorts bytewise by text (a prefix first) and merges equal texts into one
  // pattern whose mask is the union of theirs.
  static ProtectedPathSet from_patterns(std::vector<ProtectedPattern> patterns);

  // The first pattern in set order that forbids `access` and matches `path`
  // (a normalised workspace path, "." for the root). Allocates only for the
  // returned match.
  std::optional<ProtectedMatch> find_match(std::string_view path, AccessKind access) const;
  std::optional<ProtectedMatch> find_match(const vfs::VPath& path, AccessKind access) const {
    return find_match(path.view(), access);
  }

  const std::vector<ProtectedPattern>& patterns() const;
  size_t size() const { return patterns().size(); }

  friend bool operator==(const ProtectedPathSet& a, const ProtectedPathSet& b) {
    return a.patterns_ == b.patterns_ || a.patterns() == b.patterns();
  }

 private:
  std::shared_ptr<const std::vector<ProtectedPattern>> patterns_;  // null: no patterns
};

}  // namespace jeq::policy
