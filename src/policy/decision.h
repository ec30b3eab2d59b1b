// What the policy says about one run: denied for one of six reasons,
// approved automatically, or sent to review with risk flags; always with the
// measures it judged and the digest of the policy that judged.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "policy/policy.h"
#include "policy/protected_paths.h"
#include "vfs/diff.h"
#include "vfs/digest.h"
#include "vfs/effect.h"

namespace jeq::policy {

struct DecisionMetrics {
  uint64_t touched_paths = 0;
  uint64_t created_paths = 0;
  uint64_t modified_paths = 0;
  uint64_t deleted_paths = 0;
  uint64_t renamed_paths = 0;
  uint64_t changed_bytes = 0;
  uint16_t delete_ratio_bps = 0;
  uint64_t executable_changes = 0;
  uint64_t symlink_changes = 0;
  friend bool operator==(const DecisionMetrics&, const DecisionMetrics&) = default;
};

// The measures of a diff, in one pass. Renames are counted from the effects,
// since a diff shows a rename as a deletion and a creation. The delete ratio
// divides by the base node count less the root.
DecisionMetrics compute_metrics(std::span<const vfs::DiffEntry> diff, std::span<const vfs::OverlayEffect> effects,
                                uint64_t base_node_count);

enum class RiskFlag : uint8_t {
  Mutation = 0,
  Deletion = 1,
  Rename = 2,
  ExecutableChange = 3,
  SymlinkChange = 4,
  LargeTouchedSet = 5,
  LargeByteChange = 6,
};

std::string_view risk_flag_name(RiskFlag f);
std::optional<RiskFlag> risk_flag_from_code(uint8_t code);
std::ostream& operator<<(std::ostream& os, RiskFlag f);

// The outcomes, in decision-code order: the variant index is the code.
struct ProtectedAccessAttempt {
  ProtectedMatch match;  // the first denial recorded during execution
  friend bool operator==(const ProtectedAccessAttempt&, const ProtectedAccessAttempt&) = default;
};
struct ProtectedMutation {
  ProtectedMatch match;  // the first protected path found in the diff
  friend bool operator==(const ProtectedMutation&, const ProtectedMutation&) = default;
};
struct TouchedPathLimit {
  uint64_t limit = 0;
  uint64_t observed = 0;
  friend bool operator==(const TouchedPathLimit&, const TouchedPathLimit&) = default;
};
struct ChangedByteLimit {
  uint64_t limit = 0;
  uint64_t observed = 0;
  friend bool operator==(const ChangedByteLimit&, const ChangedByteLimit&) = default;
};
struct DeletePathLimit {
  uint64_t limit = 0;
  uint64_t observed = 0;
  friend bool operator==(const DeletePathLimit&, const DeletePathLimit&) = default;
};
struct DeleteRatioLimit {
  uint16_t limit = 0;
  uint16_t observed = 0;
  friend bool operator==(const DeleteRatioLimit&, const DeleteRatioLimit&) = default;
};
struct AutoApproved {
  friend bool operator==(const AutoApproved&, const AutoApproved&) = default;
};
struct Review {
  std::vector<RiskFlag> flags;  // strictly increasing, never empty
  friend bool operator==(const Review&, const Review&) = default;
};

using DecisionOutcome = std::variant<ProtectedAccessAttempt, ProtectedMutation, TouchedPathLimit, ChangedByteLimit,
                                     DeletePathLimit, DeleteRatioLimit, AutoApproved, Review>;

inline constexpr uint16_t kAutoApprovedCode = 6;
inline constexpr uint16_t kReviewCode = 7;

// "protected_access_attempt" ... "delete_ratio_limit" for codes 0 to 5; none
// for the others.
std::optional<std::string_view> deny_reason_name(uint16_t code);
// "denied" for codes 0 to 5, "auto_approved" for 6, "pending_approval" for 7;
// none for the others.
std::optional<std::string_view> decision_kind_name(uint16_t code);

struct RuntimeDecision {
  // Judges one run: its canonical diff, its effects, the protected-path
  // denials met during execution (in order) and the number of base snapshot
  // nodes, root included. First match wins: a denial, a protected path in the
  // diff, the limits, then automatic approval or review. Cannot fail.
  static RuntimeDecision classify(const Policy& policy, std::span<const vfs::DiffEntry> diff,
                                  std::span<const vfs::OverlayEffect> effects, std::span<const ProtectedMatch> denials,
                                  uint64_t base_node_count);

  DecisionOutcome outcome;
  DecisionMetrics metrics;
  vfs::Digest policy_digest{};

  uint16_t code() const { return static_cast<uint16_t>(outcome.index()); }
  bool denied() const { return code() < kAutoApprovedCode; }
  // The review's flags; empty for every other outcome.
  std::span<const RiskFlag> risk_flags() const;

  friend bool operator==(const RuntimeDecision&, const RuntimeDecision&) = default;
};

std::ostream& operator<<(std::ostream& os, const RuntimeDecision& d);

}  // namespace jeq::policy
