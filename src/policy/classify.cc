/*
 * Judges one run from its diff, its effects and the denials recorded for it. All measures are
 * taken first, so that even a decision settled by a denial carries them, and the limit and risk
 * checks read them from the decision itself. Automatic approval is what remains when no check
 * applies.
 */
#include <limits>

#include "base/fatal.h"
#include "policy/decision.h"

namespace jeq::policy {

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kFullRatio = 10000;

// Compares before adding, since kMax - b cannot wrap. A wrapped sum would come out small and slip
// under the byte limits.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }

// Any one of the three execute bits counts. A missing side is not executable, so creating a file
// with mode 0755 is an executable change.
bool executable(const std::optional<vfs::NodeObservation>& side) {
  return side.has_value() && (side->mode & 0111) != 0;
}

bool symlink(const std::optional<vfs::NodeObservation>& side) {
  return side.has_value() && side->kind == vfs::NodeKind::Symlink;
}

AccessKind access_for(vfs::DiffKind kind) {
  switch (kind) {
    case vfs::DiffKind::Create: return AccessKind::Create;
    case vfs::DiffKind::Delete: return AccessKind::Delete;
    case vfs::DiffKind::Modify:
    case vfs::DiffKind::MetadataChange: return AccessKind::Write;
  }
  fatal("invalid DiffKind value");
}

// In basis points, rounded down: 5 deletions from 51 base nodes give 50000 / 50 = 1000, or 10
// percent. A base of fewer than two nodes gives 0, which avoids a division by zero.
uint16_t delete_ratio(uint64_t deleted, uint64_t base_node_count) {
  if (base_node_count < 2) return 0;
  uint64_t scaled = deleted > kMax / kFullRatio ? kMax : deleted * kFullRatio;
  uint64_t ratio = scaled / (base_node_count - 1);
  return static_cast<uint16_t>(ratio > kFullRatio ? kFullRatio : ratio);
}

}  // namespace

DecisionMetrics compute_metrics(std::span<const vfs::DiffEntry> diff, std::span<const vfs::OverlayEffect> effects,
                                uint64_t base_node_count) {
  DecisionMetrics m;
  m.touched_paths = diff.size();
  for (const auto& e : diff) {
    switch (e.kind) {
      case vfs::DiffKind::Create: ++m.created_paths; break;
      case vfs::DiffKind::Delete: ++m.deleted_paths; break;
      case vfs::DiffKind::Modify:
      case vfs::DiffKind::MetadataChange: ++m.modified_paths; break;
    }
    // Both sides count in full: a file going from 100 to 120 bytes adds 220.
    if (e.before) m.changed_bytes = saturating_add(m.changed_bytes, e.before->size);
    if (e.after) m.changed_bytes = saturating_add(m.changed_bytes, e.after->size);
    if (executable(e.before) != executable(e.after)) ++m.executable_changes;
    if (symlink(e.before) || symlink(e.after)) ++m.symlink_changes;
  }
  for (const auto& effect : effects) {
    if (std::holds_alternative<vfs::effect::Rename>(effect.operation)) ++m.renamed_paths;
  }
  m.delete_ratio_bps = delete_ratio(m.deleted_paths, base_node_count);
  return m;
}

RuntimeDecision RuntimeDecision::classify(const Policy& policy, std::span<const vfs::DiffEntry> diff,
                                          std::span<const vfs::OverlayEffect> effects,
                                          std::span<const ProtectedMatch> denials, uint64_t base_node_count) {
  RuntimeDecision d{AutoApproved{}, compute_metrics(diff, effects, base_node_count), policy.digest()};
  const DecisionMetrics& m = d.metrics;
  const PolicyThresholds& t = policy.thresholds();

  if (!denials.empty()) {
    d.outcome = ProtectedAccessAttempt{denials.front()};
    return d;
  }
  for (const auto& e : diff) {
    if (auto match = policy.protected_paths().find_match(e.path, access_for(e.kind))) {
      d.outcome = ProtectedMutation{std::move(*match)};
      return d;
    }
  }
  // For the first three limits a value equal to the limit passes. When several are exceeded, the
  // order here decides which one is reported.
  if (m.touched_paths > t.max_touched_paths) {
    d.outcome = TouchedPathLimit{t.max_touched_paths, m.touched_paths};
  } else if (m.changed_bytes > t.max_changed_bytes) {
    d.outcome = ChangedByteLimit{t.max_changed_bytes, m.changed_bytes};
  } else if (m.deleted_paths > t.max_deleted_paths) {
    d.outcome = DeletePathLimit{t.max_deleted_paths, m.deleted_paths};
  } else if (m.deleted_paths >= t.ratio_min_deleted_paths && m.delete_ratio_bps >= t.max_delete_ratio_bps) {
    // Reaching this limit is enough. With a minimum of 100 deletions and a limit of 7500, 100
    // deletions from 121 nodes give 8333 and are denied, while 99 skip the ratio.
    d.outcome = DeleteRatioLimit{t.max_delete_ratio_bps, m.delete_ratio_bps};
  } else if (!diff.empty()) {
    // Pushed in code order, so the flags are strictly increasing.
    std::vector<RiskFlag> flags;
    // Outside Balanced a non-empty diff is flagged whatever it holds, so it cannot be approved
    // automatically.
    if (policy.profile() != PolicyProfile::Balanced) flags.push_back(RiskFlag::Mutation);
    if (m.deleted_paths > 0) flags.push_back(RiskFlag::Deletion);
    if (m.renamed_paths > 0) flags.push_back(RiskFlag::Rename);
    if (m.executable_changes > 0) flags.push_back(RiskFlag::ExecutableChange);
    if (m.symlink_changes > 0) flags.push_back(RiskFlag::SymlinkChange);
    if (m.touched_paths >= t.review_touched_paths) flags.push_back(RiskFlag::LargeTouchedSet);
    if (m.changed_bytes >= t.review_changed_bytes) flags.push_back(RiskFlag::LargeByteChange);
    if (!flags.empty()) d.outcome = Review{std::move(flags)};
  }
  return d;
}

}  // namespace jeq::policy
