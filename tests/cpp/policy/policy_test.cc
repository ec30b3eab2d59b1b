/*
 * Pins the names, numbers and byte layout that make up a policy. A profile selects a row of
 * thresholds; profile, thresholds and the built-in protected patterns are then encoded to bytes,
 * and a digest stands for the whole. The tests follow that path from the lookups to the encoding
 * and its digests, and on to the Policy object that holds the parts together. Decision codes and
 * risk flags come last.
 */
#include "policy/policy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/hex.h"
#include "policy/decision.h"

namespace jeq::policy {
namespace {

constexpr PolicyProfile kProfiles[] = {PolicyProfile::Balanced, PolicyProfile::Strict, PolicyProfile::Paranoid};

TEST(Profile, NamesAndCodes) {
  EXPECT_EQ(profile_from_name("balanced"), PolicyProfile::Balanced);
  EXPECT_EQ(profile_from_name("strict"), PolicyProfile::Strict);
  EXPECT_EQ(profile_from_name("paranoid"), PolicyProfile::Paranoid);
  // Names are matched exactly: a capital, a blank at either end or an empty string gives no
  // profile instead of falling back to a default.
  for (std::string_view bad : {"Balanced", " strict", "paranoid ", "", "lenient"}) {
    EXPECT_FALSE(profile_from_name(bad).has_value()) << bad;
  }
  using namespace std::string_view_literals;
  // The sv literal keeps the embedded zero, so this name is seven bytes long. A lookup comparing C
  // strings would stop after six and accept it.
  EXPECT_FALSE(profile_from_name("strict\0"sv).has_value());
  for (PolicyProfile p : kProfiles) {
    EXPECT_EQ(profile_from_code(static_cast<uint8_t>(p)), p);
    EXPECT_EQ(profile_from_name(profile_name(p)), p);
  }
  EXPECT_FALSE(profile_from_code(3).has_value());
}

TEST(Thresholds, ProfileTable) {
  auto b = PolicyThresholds::for_profile(PolicyProfile::Balanced);
  // The values are given by position, so reordering the fields of PolicyThresholds changes what
  // these rows mean. The last one is a ratio in basis points: 7500 is 75 percent.
  EXPECT_EQ(b, (PolicyThresholds{500, 67108864, 50000, 1073741824, 10000, 100, 7500}));
  EXPECT_EQ(PolicyThresholds::balanced(), b);
  EXPECT_EQ(PolicyThresholds::for_profile(PolicyProfile::Strict),
            (PolicyThresholds{100, 8388608, 10000, 268435456, 2000, 25, 5000}));
  EXPECT_EQ(PolicyThresholds::for_profile(PolicyProfile::Paranoid),
            (PolicyThresholds{25, 1048576, 5000, 134217728, 500, 10, 2500}));
}

TEST(PolicyEncoding, LayoutOfBalanced) {
  Bytes out;
  encode_policy(PolicyProfile::Balanced, PolicyThresholds::balanced(), ProtectedPathSet::builtin(), out);
  // The fixed part takes 8 + 13 + 1 + 6 * 8 + 2 + 8 = 80 bytes, and each of the 24 patterns takes
  // 10 bytes beside its text. That leaves 572 - 80 - 240 = 252 bytes of pattern text. The slices
  // below rely on this size, hence the ASSERT.
  ASSERT_EQ(out.size(), 572u);
  std::string hex = to_hex(out);
  // Name, profile + 1, the six thresholds, the ratio, the pattern count.
  EXPECT_EQ(hex.substr(0, 160),
            "0d00000000000000"
            "6a65712d706f6c6963792d7631"
            "01"
            "f401000000000000"
            "0000000400000000"
            "50c3000000000000"
            "0000004000000000"
            "1027000000000000"
            "6400000000000000"
            "4c1d"
            "1800000000000000");
  // The first pattern in set order with its mask, and the last one.
  EXPECT_EQ(hex.substr(160, 2 * (8 + 8 + 2)),
            "0800000000000000"
            "2a2a2f2a2e6b6579"
            "ff00");
  EXPECT_EQ(hex.substr(hex.size() - 2 * (8 + 15 + 2)),
            "0f00000000000000"
            "2e6a65712d72756e74696d652f2a2a"
            "ff00");
}

// Digests recomputed outside this code base from the encoding rules.
TEST(PolicyDigest, BuiltinProfiles) {
  EXPECT_EQ(vfs::digest_hex(Policy::for_profile(PolicyProfile::Balanced).digest()),
            "18ddfd94653c2bd688d47b3cabce68f4c5400748a578fead0e7b393a4a87c043");
  EXPECT_EQ(vfs::digest_hex(Policy::for_profile(PolicyProfile::Strict).digest()),
            "78567cd33a0d64948cf9e2a6b1b03762d611d383d7edd90917025c21c0cfb74e");
  EXPECT_EQ(vfs::digest_hex(Policy::for_profile(PolicyProfile::Paranoid).digest()),
            "caee7eff8088da6976f578f85cc01ee0d7a93f986c9fff21e7d6db813ef895ee");
}

TEST(PolicyDigest, EveryInputCounts) {
  auto patterns = ProtectedPathSet::builtin();
  auto t = PolicyThresholds::balanced();
  std::set<vfs::Digest> seen;
  seen.insert(policy_digest(PolicyProfile::Balanced, t, patterns));
  seen.insert(policy_digest(PolicyProfile::Strict, t, patterns));
  auto t2 = t;
  t2.ratio_min_deleted_paths += 1;
  seen.insert(policy_digest(PolicyProfile::Balanced, t2, patterns));
  // Starting again from the unchanged thresholds makes this digest differ from the first by the
  // ratio alone.
  t2 = t;
  t2.max_delete_ratio_bps -= 1;
  seen.insert(policy_digest(PolicyProfile::Balanced, t2, patterns));
  auto fewer = ProtectedPathSet::from_patterns({ProtectedPattern::compile(".git", kMutatingAccess).value()});
  seen.insert(policy_digest(PolicyProfile::Balanced, t, fewer));
  // The text is the same as in the set before, so the mask alone has to set these two digests
  // apart.
  auto other_mask = ProtectedPathSet::from_patterns({ProtectedPattern::compile(".git", kAllAccess).value()});
  seen.insert(policy_digest(PolicyProfile::Balanced, t, other_mask));
  EXPECT_EQ(seen.size(), 6u);
}

TEST(Policy, HoldsProfileThresholdsAndPatterns) {
  for (PolicyProfile p : kProfiles) {
    auto policy = Policy::for_profile(p);
    EXPECT_EQ(policy.profile(), p);
    EXPECT_EQ(policy.thresholds(), PolicyThresholds::for_profile(p));
    // The protected patterns do not depend on the profile; a stricter profile tightens the
    // thresholds and leaves the set as it is.
    EXPECT_EQ(policy.protected_paths(), ProtectedPathSet::builtin());
    EXPECT_EQ(policy.digest(), policy_digest(p, policy.thresholds(), policy.protected_paths()));
  }
  EXPECT_EQ(Policy::balanced().digest(), Policy::for_profile(PolicyProfile::Balanced).digest());
}

TEST(DecisionNames, CodesFlagsAndKinds) {
  const char* reasons[] = {"protected_access_attempt", "protected_mutation", "touched_path_limit",
                           "changed_byte_limit",       "delete_path_limit",  "delete_ratio_limit"};
  // Codes 0 to 5 each name a reason and share the kind "denied". Codes 6 and 7 are outcomes
  // without a deny reason, which is why the two lookups end at different codes.
  for (uint16_t code = 0; code < 6; ++code) {
    EXPECT_EQ(deny_reason_name(code), reasons[code]);
    EXPECT_EQ(decision_kind_name(code), "denied");
  }
  EXPECT_FALSE(deny_reason_name(6).has_value());
  EXPECT_FALSE(deny_reason_name(7).has_value());
  EXPECT_EQ(decision_kind_name(6), "auto_approved");
  EXPECT_EQ(decision_kind_name(7), "pending_approval");
  EXPECT_FALSE(decision_kind_name(8).has_value());
  EXPECT_FALSE(decision_kind_name(0xffff).has_value());

  const char* flags[] = {"mutation",       "deletion",          "rename",           "executable_change",
                         "symlink_change", "large_touched_set", "large_byte_change"};
  for (uint8_t code = 0; code < 7; ++code) {
    auto f = risk_flag_from_code(code);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(risk_flag_name(*f), flags[code]);
  }
  EXPECT_FALSE(risk_flag_from_code(7).has_value());

  // The code follows from the alternative held. A review carries its risk flags, while a denial
  // reports none and holds the limit with the value that broke it, such as 50000 and 50001.
  RuntimeDecision review{Review{{RiskFlag::Deletion, RiskFlag::Rename}}, {}, {}};
  EXPECT_EQ(review.code(), 7);
  EXPECT_FALSE(review.denied());
  EXPECT_EQ(review.risk_flags().size(), 2u);
  RuntimeDecision limit{TouchedPathLimit{50000, 50001}, {}, {}};
  EXPECT_EQ(limit.code(), 2);
  EXPECT_TRUE(limit.denied());
  EXPECT_TRUE(limit.risk_flags().empty());
  EXPECT_EQ((RuntimeDecision{AutoApproved{}, {}, {}}.code()), 6);
  EXPECT_EQ((RuntimeDecision{DeleteRatioLimit{7500, 7518}, {}, {}}.code()), 5);
}

}  // namespace
}  // namespace jeq::policy
