// A policy: the profile chosen when a runtime opens, its thresholds, the
// built-in protected paths, and the digest that binds all three into every
// transaction judged under it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include "base/bytes.h"
#include "policy/protected_paths.h"
#include "vfs/digest.h"

namespace jeq::policy {

enum class PolicyProfile : uint8_t { Balanced = 0, Strict = 1, Paranoid = 2 };

std::string_view profile_name(PolicyProfile p);
// Exact names only: "balanced", "strict", "paranoid".
std::optional<PolicyProfile> profile_from_name(std::string_view name);
std::optional<PolicyProfile> profile_from_code(uint8_t code);
std::ostream& operator<<(std::ostream& os, PolicyProfile p);

// Limits deny only when strictly exceeded; review thresholds and the delete
// ratio act at equality.
struct PolicyThresholds {
  uint64_t review_touched_paths = 0;
  uint64_t review_changed_bytes = 0;
  uint64_t max_touched_paths = 0;
  uint64_t max_changed_bytes = 0;
  uint64_t max_deleted_paths = 0;
  uint64_t ratio_min_deleted_paths = 0;
  uint16_t max_delete_ratio_bps = 0;

  static PolicyThresholds for_profile(PolicyProfile p);
  static PolicyThresholds balanced() { return for_profile(PolicyProfile::Balanced); }

  friend bool operator==(const PolicyThresholds&, const PolicyThresholds&) = default;
};

// The bytes hashed into the policy digest.
void encode_policy(PolicyProfile profile, const PolicyThresholds& thresholds, const ProtectedPathSet& patterns,
                   Bytes& out);
vfs::Digest policy_digest(PolicyProfile profile, const PolicyThresholds& thresholds, const ProtectedPathSet& patterns);

class Policy {
 public:
  // The profile's thresholds and the built-in protected paths.
  static Policy for_profile(PolicyProfile p);
  static Policy balanced() { return for_profile(PolicyProfile::Balanced); }

  PolicyProfile profile() const { return profile_; }
  const PolicyThresholds& thresholds() const { return thresholds_; }
  const ProtectedPathSet& protected_paths() const { return protected_paths_; }
  const vfs::Digest& digest() const { return digest_; }

 private:
  Policy() = default;

  ProtectedPathSet protected_paths_;
  PolicyThresholds thresholds_;
  vfs::Digest digest_{};
  PolicyProfile profile_ = PolicyProfile::Balanced;
};

}  // namespace jeq::policy
