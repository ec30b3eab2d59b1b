/*
 * Names outcomes and flags and prints a decision as text. Codes index two name tables, so the
 * order of the tables is tied to the enum values and to the alternatives of the outcome variant.
 * Code lookups return nullopt when out of range, while a bad flag value is fatal.
 */
#include "policy/decision.h"

#include <array>

#include "base/fatal.h"

namespace jeq::policy {

namespace {

constexpr std::array<std::string_view, 7> kFlagNames = {
    "mutation", "deletion", "rename", "executable_change", "symlink_change", "large_touched_set", "large_byte_change",
};

constexpr std::array<std::string_view, 6> kDenyReasons = {
    "protected_access_attempt", "protected_mutation", "touched_path_limit",
    "changed_byte_limit",       "delete_path_limit",  "delete_ratio_limit",
};

}  // namespace

std::string_view risk_flag_name(RiskFlag f) {
  size_t i = static_cast<uint8_t>(f);
  if (i >= kFlagNames.size()) fatal("invalid RiskFlag value");
  return kFlagNames[i];
}

std::optional<RiskFlag> risk_flag_from_code(uint8_t code) {
  if (code >= kFlagNames.size()) return std::nullopt;
  return static_cast<RiskFlag>(code);
}

std::ostream& operator<<(std::ostream& os, RiskFlag f) { return os << risk_flag_name(f); }

std::optional<std::string_view> deny_reason_name(uint16_t code) {
  if (code >= kDenyReasons.size()) return std::nullopt;
  return kDenyReasons[code];
}

std::optional<std::string_view> decision_kind_name(uint16_t code) {
  // Relies on the deny outcomes holding the codes below kAutoApprovedCode; a new one must stand
  // before AutoApproved, with both constants raised.
  if (code < kAutoApprovedCode) return "denied";
  if (code == kAutoApprovedCode) return "auto_approved";
  if (code == kReviewCode) return "pending_approval";
  return std::nullopt;
}

std::span<const RiskFlag> RuntimeDecision::risk_flags() const {
  // The span points into this decision's own vector, so it must not outlive the decision or a
  // change of its outcome.
  if (const auto* review = std::get_if<Review>(&outcome)) return review->flags;
  return {};
}

std::ostream& operator<<(std::ostream& os, const RuntimeDecision& d) {
  os << decision_kind_name(d.code()).value_or("?");
  if (auto reason = deny_reason_name(d.code())) os << " " << *reason;
  std::visit(
      [&os](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, ProtectedAccessAttempt> || std::is_same_v<T, ProtectedMutation>) {
          os << " " << o.match;
        } else if constexpr (std::is_same_v<T, Review>) {
          for (RiskFlag f : o.flags) os << " " << f;
        } else if constexpr (!std::is_same_v<T, AutoApproved>) {
          // Only the four limit outcomes get here, giving for example "denied touched_path_limit
          // (limit 500, observed 501)".
          os << " (limit " << o.limit << ", observed " << o.observed << ")";
        }
      },
      d.outcome);
  return os;
}

}  // namespace jeq::policy
