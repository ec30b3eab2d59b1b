// Resolving a commit hook's decision: revalidation first (the state, the
// hook configuration and the event the hook was shown), then the decision
// table by the transaction's current state.
#include "runtime/hook_resolve.h"
#include "base/result.h"

#include <limits>

namespace jeq::runtime {

namespace re = runtime_error;
using store::TransactionReceipt;

namespace {

// What a preparation says about its transaction, in one shape for both variants. `event` is
// borrowed from the CommitPreparation, which must outlive this value; null means no hook was
// asked.
struct Prepared {
  TransactionId id{};
  TransactionState state = TransactionState::Created;
  const RequestEvent* event = nullptr;
};

Prepared prepared_of(const CommitPreparation& p) {
  if (const auto* none = std::get_if<NotRequested>(&p)) return {none->transaction, none->state, nullptr};
  const RequestEvent& event = *std::get<std::unique_ptr<RequestEvent>>(p);
  return {event.transaction, event.state, &event};
}

// Moves the store first and the preview second, so a refused transition leaves the preview
// untouched. When the states are equal, as for Review on a pending transaction, nothing is written
// and only the receipt is built.
Result<TransactionReceipt, TransactionRuntimeError> move_state(const TransactionRuntime& rt, const TransactionId& id,
                                                               TransactionState from, TransactionState to) {
  if (from != to) {
    JEQ_TRY(rt.store().transition(id, from, to));
    JEQ_TRY(rt.set_preview_state(id, to));
  }
  return rt.pending_receipt(id, to);
}

// Carries out the verdict for the state in `p`, which resolve_commit has already matched against
// the store. A verdict that does not fit the state ends in HookStateRefused before anything
// changes.
Result<TransactionReceipt, TransactionRuntimeError> apply(const TransactionRuntime& rt, const Prepared& p,
                                                          const store::PendingArtifact& artifact,
                                                          const HookDecisionInput& d, uint64_t now) {
  const TransactionState s = p.state;
  const bool auto_approved = s == TransactionState::AutoApproved;
  const bool pending = s == TransactionState::PendingApproval;
  const bool approved = s == TransactionState::Approved;
  auto refuse = [&]() -> Result<TransactionReceipt, TransactionRuntimeError> {
    return err(re::HookStateRefused{p.id, s});
  };
  switch (d.verdict) {
    case HookVerdict::FollowPolicy:
      // FollowPolicy is the one verdict that accepts an Approved transaction; a pending one just
      // gets its receipt back and keeps waiting.
      if (auto_approved || approved) return rt.apply_commit(p.id, now);
      if (pending) return rt.pending_receipt(p.id, s);
      return refuse();
    case HookVerdict::Approve: {
      if (!auto_approved && !pending) return refuse();
      if (!artifact.evidence_complete || artifact.evidence_truncated) return err(re::IncompleteEvidence{p.id});
      if (pending) {
        const HookConfig& hook = *rt.config().hook;
        // Checked by subtraction because the sum itself could wrap: with a window of 300000 ms, a
        // `now` within 299999 of the maximum would yield an expiry near zero, long before `now`.
        if (now > std::numeric_limits<uint64_t>::max() - hook.approval_window_ms)
          return err(re::ApprovalWindowInvalid{p.id});
        // A pending transaction needs a recorded approval, under the hook's digest, before it can
        // commit; an auto-approved one goes straight to apply_commit.
        auto granted = rt.approve(p.id, hook.hook_digest, now, now + hook.approval_window_ms);
        JEQ_TRY(granted);
      }
      return rt.apply_commit(p.id, now);
    }
    case HookVerdict::Review:
      if (!auto_approved && !pending) return refuse();
      return move_state(rt, p.id, s, TransactionState::PendingApproval);
    case HookVerdict::Reject: {
      if (!auto_approved && !pending) return refuse();
      auto receipt = move_state(rt, p.id, s, TransactionState::Rejected);
      JEQ_TRY(receipt);
      // The preview is taken out last, once move_state has updated its state and built the
      // receipt.
      JEQ_TRY(rt.previews().take(p.id));
      return receipt;
    }
  }
  return refuse();
}

}  // namespace

Result<HookResolution, TransactionRuntimeError> resolve_commit(const TransactionRuntime& rt,
                                                               const CommitPreparation& prepared,
                                                               const HookDecisionInput& decision,
                                                               uint64_t now_unix_ms) {
  const Prepared p = prepared_of(prepared);
  auto artifact = rt.load_pending_artifact(p.id);
  JEQ_TRY(artifact);
  auto record = rt.store().get(p.id);
  JEQ_TRY(record);
  // The decision was made for the prepared state. If the transaction has since gone from
  // PendingApproval to Rejected, say, it is refused here, before the verdict can act on an
  // outdated state.
  if (record->state != p.state) return err(re::PreparedStateChanged{p.id, p.state, record->state});

  const std::optional<HookConfig>& hook = rt.config().hook;
  HookResolution out;
  HookDecisionInput applied = decision;
  if (p.event) {
    if (!hook) return err(re::HookConfigChanged{p.id});
    // Built afresh from the stored artifact and the current hook configuration, so a decision
    // counts only if the event the hook saw still describes this transaction.
    auto rebuilt = rt.build_request_event(*artifact, *hook, record->state);
    JEQ_TRY(rebuilt);
    if (!request_events_equal(*p.event, *rebuilt)) return err(re::HookEventMismatch{p.id});
    out.event_id = p.event->event_id;
    out.hook_id = hook->hook_digest;
  } else {
    // No hook was asked, yet the configuration may require one: always for PendingApproval, and
    // for AutoApproved only with all_requests. The error carries the rebuilt event, so the caller
    // has what the hook must decide on.
    const bool must_decide = hook && (record->state == TransactionState::PendingApproval ||
                                      (hook->all_requests && record->state == TransactionState::AutoApproved));
    if (must_decide) {
      auto rebuilt = rt.build_request_event(*artifact, *hook, record->state);
      JEQ_TRY(rebuilt);
      return err(re::HookMustDecide{hook->hook_digest, rebuilt->event_id, p.id,
                                    std::make_shared<const RequestEvent>(std::move(*rebuilt))});
    }
    // Without an event there was nothing for a hook to decide, so only FollowPolicy may pass.
    if (decision.verdict != HookVerdict::FollowPolicy) return err(re::HookNotRequested{p.id});
  }
  // Tested before apply, so overlong feedback changes no state. With a limit of 16384, a text of
  // exactly that size passes and 16385 is refused.
  if (applied.verdict != HookVerdict::FollowPolicy && hook && applied.text.size() > hook->feedback_limit_bytes)
    return err(re::FeedbackTooLong{applied.text.size(), hook->feedback_limit_bytes});

  auto receipt = apply(rt, p, *artifact, applied, now_unix_ms);
  JEQ_TRY(receipt);
  out.receipt = std::move(*receipt);
  return out;
}

// Withdraws automatic approval when the hook fails, so the transaction waits in PendingApproval
// instead of being committed under FollowPolicy. Other prepared states are left alone and count as
// success.
Result<void, TransactionRuntimeError> fail_hook(const TransactionRuntime& rt, const TransactionId& id,
                                                TransactionState prepared_state) {
  if (prepared_state != TransactionState::AutoApproved) return {};
  auto moved = rt.store().transition(id, TransactionState::AutoApproved, TransactionState::PendingApproval);
  JEQ_TRY(moved);
  return rt.set_preview_state(id, TransactionState::PendingApproval);
}

}  // namespace jeq::runtime
