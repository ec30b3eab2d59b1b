/*
 * Builds a policy from one of three profiles and reduces it to a digest. The profile picks a
 * column of the threshold table, the built-in patterns are added, and all of it is written out in
 * a fixed order. The digest is taken over those bytes, so reordering the fields would change it
 * even with equal settings.
 */
#include "policy/policy.h"

#include <array>

#include "base/fatal.h"

namespace jeq::policy {

namespace {

constexpr std::string_view kEncodingName = "jeq-policy-v1";

// Six columns in field order, each giving balanced, strict and paranoid.
constexpr std::array<uint64_t, 18> kThresholdTable = {
    500,        100,       25,         // review_touched_paths
    67108864,   8388608,   1048576,    // review_changed_bytes
    50000,      10000,     5000,       // max_touched_paths
    1073741824, 268435456, 134217728,  // max_changed_bytes
    10000,      2000,      500,        // max_deleted_paths
    100,        25,        10,         // ratio_min_deleted_paths
};

}  // namespace

std::string_view profile_name(PolicyProfile p) {
  switch (p) {
    case PolicyProfile::Balanced: return "balanced";
    case PolicyProfile::Strict: return "strict";
    case PolicyProfile::Paranoid: return "paranoid";
  }
  fatal("invalid PolicyProfile value");
}

std::optional<PolicyProfile> profile_from_name(std::string_view name) {
  // The count of 3 must grow with the enum, or a new profile is not found by name. Names are
  // compared exactly, case included.
  for (uint8_t code = 0; code < 3; ++code) {
    auto p = static_cast<PolicyProfile>(code);
    if (profile_name(p) == name) return p;
  }
  return std::nullopt;
}

std::optional<PolicyProfile> profile_from_code(uint8_t code) {
  if (code > static_cast<uint8_t>(PolicyProfile::Paranoid)) return std::nullopt;
  return static_cast<PolicyProfile>(code);
}

std::ostream& operator<<(std::ostream& os, PolicyProfile p) { return os << profile_name(p); }

PolicyThresholds PolicyThresholds::for_profile(PolicyProfile p) {
  size_t i = static_cast<uint8_t>(p);
  if (i > 2) fatal("invalid PolicyProfile value");
  PolicyThresholds t;
  t.review_touched_paths = kThresholdTable[0 * 3 + i];
  t.review_changed_bytes = kThresholdTable[1 * 3 + i];
  // For strict, i is 1, so this reads entry 7, which is 10000.
  t.max_touched_paths = kThresholdTable[2 * 3 + i];
  t.max_changed_bytes = kThresholdTable[3 * 3 + i];
  t.max_deleted_paths = kThresholdTable[4 * 3 + i];
  t.ratio_min_deleted_paths = kThresholdTable[5 * 3 + i];
  // Gives 7500, 5000 and 2500 basis points, that is 75, 50 and 25 percent.
  t.max_delete_ratio_bps = static_cast<uint16_t>(7500 - 2500 * i);
  return t;
}

void encode_policy(PolicyProfile profile, const PolicyThresholds& t, const ProtectedPathSet& patterns, Bytes& out) {
  put_len_bytes(out, kEncodingName);
  // Written as the code plus one, so the three profiles give the bytes 1 to 3.
  put_u8(out, static_cast<uint8_t>(static_cast<uint8_t>(profile) + 1));
  put_u64(out, t.review_touched_paths);
  put_u64(out, t.review_changed_bytes);
  put_u64(out, t.max_touched_paths);
  put_u64(out, t.max_changed_bytes);
  put_u64(out, t.max_deleted_paths);
  put_u64(out, t.ratio_min_deleted_paths);
  put_u16(out, t.max_delete_ratio_bps);
  put_u64(out, patterns.size());
  // Patterns go in set order and by their text as written, so two spellings with the same segments
  // encode differently.
  for (const auto& p : patterns.patterns()) {
    put_len_bytes(out, p.text());
    put_u16(out, p.access());
  }
}

vfs::Digest policy_digest(PolicyProfile profile, const PolicyThresholds& thresholds, const ProtectedPathSet& patterns) {
  Bytes encoded;
  encode_policy(profile, thresholds, patterns, encoded);
  return vfs::domain_digest(vfs::tag::kPolicy, ByteView(encoded));
}

Policy Policy::for_profile(PolicyProfile p) {
  Policy policy;
  policy.profile_ = p;
  policy.thresholds_ = PolicyThresholds::for_profile(p);
  policy.protected_paths_ = ProtectedPathSet::builtin();
  // Comes last because it covers the three fields set above; changing one of them afterwards would
  // leave the digest stale.
  policy.digest_ = policy_digest(p, policy.thresholds_, policy.protected_paths_);
  return policy;
}

}  // namespace jeq::policy
