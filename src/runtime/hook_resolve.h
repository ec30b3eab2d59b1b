// The native half of a commit hook's decision: revalidating a preparation
// against the runtime it is resolved on, and applying the decision by the
// transaction's current state. Nothing here touches Python; any number of
// threads may resolve at once, each store move being atomic under the
// store's lock and each preview update under the preview map's mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "runtime/request_event.h"
#include "runtime/runtime.h"

namespace jeq::runtime {

enum class HookVerdict : uint8_t { FollowPolicy = 0, Approve = 1, Review = 2, Reject = 3 };

struct HookDecisionInput {
  HookVerdict verdict = HookVerdict::FollowPolicy;
  std::string text;  // empty for follow_policy
};

// What a resolution produced: the receipt, and for a preparation that
// carried an event, the event and hook digests it decided on.
struct HookResolution {
  store::TransactionReceipt receipt;
  std::optional<vfs::Digest> event_id;
  vfs::Digest hook_id{};
};

// Revalidates `prepared` (unchanged state; for an event, an equal rebuilt
// event under the same hook; without one, no decision due now) and applies
// `decision`. A failure after a store move leaves that move durable.
Result<HookResolution, TransactionRuntimeError> resolve_commit(const TransactionRuntime& rt,
                                                               const CommitPreparation& prepared,
                                                               const HookDecisionInput& decision, uint64_t now_unix_ms);

// Fail-closed after a hook handler failed: an AutoApproved preparation's
// transaction becomes PendingApproval, in the store and then in its preview
// entry; any other prepared state is left alone.
Result<void, TransactionRuntimeError> fail_hook(const TransactionRuntime& rt, const TransactionId& id,
                                                TransactionState prepared_state);

}  // namespace jeq::runtime
