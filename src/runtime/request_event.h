// What a commit hook decides on: the frozen request event of one
// transaction under one hook configuration, with the reviewable content
// captured for it. An event is a plain value: rebuilt later from the same
// artifact, hook configuration and state it compares equal, which is how a
// hook's decision is proven to concern the event it was shown.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "policy/decision.h"
#include "policy/policy.h"
#include "store/artifact/receipt.h"
#include "store/state.h"
#include "store/store_error.h"
#include "vfs/diff.h"
#include "vfs/digest.h"
#include "vfs/effect.h"

namespace jeq::runtime {

inline constexpr uint16_t kRequestEventSchemaVersion = 1;
// What the policy decided, as the event shows it.
inline constexpr uint8_t kBaselineAutoApproved = 0;
inline constexpr uint8_t kBaselineReviewRequired = 1;

struct ReviewContent {
  std::string path;
  Bytes content;
  vfs::Digest digest{};  // the blob address the bytes were read under
  friend bool operator==(const ReviewContent&, const ReviewContent&) = default;
};

struct RequestEvent {
  uint16_t schema_version = kRequestEventSchemaVersion;
  vfs::Digest event_id{};
  vfs::Digest hook_id{};
  vfs::Digest transaction{};
  store::TransactionState state = store::TransactionState::Created;
  uint8_t baseline = kBaselineAutoApproved;
  vfs::Digest base_snapshot{}, diff{}, read_set{}, write_set{}, program{}, policy{}, runtime_config{};
  std::optional<vfs::Digest> intent_digest;
  std::optional<std::string> intent;
  policy::PolicyProfile policy_profile = policy::PolicyProfile::Balanced;
  policy::PolicyThresholds policy_thresholds;
  std::vector<policy::RiskFlag> risk_flags;
  policy::DecisionMetrics metrics;
  std::vector<vfs::DiffEntry> canonical_diff;
  std::vector<vfs::OverlayEffect> effects;
  engine::ExecutionCounters counters;
  bool evidence_complete = false;
  bool evidence_truncated = false;
  std::vector<ReviewContent> contents;
  bool content_complete = true;
};

// Every field, in order, lists element by element: observations compare by
// kind, size, mode and evidence (digest or all six stamp fields), content by
// its bytes.
bool request_events_equal(const RequestEvent& prepared, const RequestEvent& rebuilt);

// The event id: "request-event-v1" over the transaction, the hook digest and
// the scope + 1. It names (transaction, hook configuration), not content.
vfs::Digest request_event_id(const vfs::Digest& transaction, const vfs::Digest& hook, bool all_requests);

// The outcome of preparing a commit for its hook.
struct NotRequested {
  store::TransactionId transaction{};
  store::TransactionState state = store::TransactionState::Created;
};
using CommitPreparation = std::variant<NotRequested, std::unique_ptr<RequestEvent>>;

}  // namespace jeq::runtime
