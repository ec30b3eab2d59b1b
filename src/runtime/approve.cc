// Approval of a transaction waiting for review, and the services a commit
// hook's resolution uses: the state of a preview entry, the receipt of a
// transaction that is not committed, and discarding a preview for good.
#include <optional>
#include <utility>

#include "base/result.h"
#include "runtime/runtime.h"

namespace jeq::runtime {

namespace re = runtime_error;

Result<store::TransactionRecord, TransactionRuntimeError> TransactionRuntime::approve(const TransactionId& id,
                                                                                      const vfs::Digest& principal,
                                                                                      uint64_t issued_at,
                                                                                      uint64_t expires_at) const {
  // Only proves an artifact exists; an unknown or denied transaction fails
  // here, before its window is looked at.
  JEQ_TRY(load_pending_artifact(id));
  auto grant = store::new_approval_grant(id, principal, issued_at, expires_at);
  if (!grant.ok()) return err(re::ApprovalWindow{grant.error().issued_at, grant.error().expires_at});
  if (grant->transaction != id) return err(store::StoreError::approval_binding_mismatch(id, grant->transaction));
  auto approved = store_.approve(id, *grant);
  JEQ_TRY(approved);
  // The store holds the grant even when the map proves poisoned here.
  JEQ_TRY(previews_.set_state(id, TransactionState::Approved));
  return std::move(*approved);
}

Result<void, TransactionRuntimeError> TransactionRuntime::set_preview_state(const TransactionId& id,
                                                                            TransactionState state) const {
  auto set = previews_.set_state(id, state);
  JEQ_TRY(set);
  return {};
}

Result<store::TransactionReceipt, TransactionRuntimeError> TransactionRuntime::pending_receipt(
    const TransactionId& id, TransactionState state) const {
  auto artifact = load_pending_artifact(id);
  JEQ_TRY(artifact);
  store::TransactionReceipt receipt = std::move(artifact->receipt);
  receipt.state = state;
  return receipt;
}

Result<std::optional<store::PendingArtifact>, TransactionRuntimeError> TransactionRuntime::discard_preview(
    const TransactionId& id) const {
  auto started = previews_.begin_discard(id);
  JEQ_TRY(started);
  // A commit holding the entry goes on: this discard forgot nothing.
  if (*started != PreviewMap::DiscardStart::Marked) return std::optional<store::PendingArtifact>();
  auto ended = end_stored_transaction(id);
  if (!ended.ok()) {
    // The entry stays as it was; the caller learns the store's failure.
    (void)previews_.end_discard(id, false);
    return err(ended.take_error());
  }
  auto removed = previews_.end_discard(id, true);
  JEQ_TRY(removed);
  if (!*ended) return std::optional<store::PendingArtifact>();
  return removed;
}

Result<bool, TransactionRuntimeError> TransactionRuntime::end_stored_transaction(const TransactionId& id) const {
  // Each refused move follows a move of another caller, and the table has
  // no cycle: one try per state bounds the loop.
  std::optional<store::StoreError> conflict;
  for (int tries = 0; tries <= store::kStateCount; ++tries) {
    auto record = store_.get(id);
    if (!record.ok()) {
      // Only in this process's memory: forgetting the entry is the end.
      if (record.error().kind == store::StoreError::Kind::Unknown && record.error().id == id) return true;
      return err(record.take_error());
    }
    TransactionState to = TransactionState::Rejected;
    switch (record->state) {
      // The host declines the change: what a hook's rejection records.
      case TransactionState::AutoApproved:
      case TransactionState::PendingApproval: to = TransactionState::Rejected; break;
      // The only end an approved transaction may reach short of a commit.
      case TransactionState::Approved: to = TransactionState::Expired; break;
      case TransactionState::Denied:
      case TransactionState::Rejected:
      case TransactionState::Expired:
      case TransactionState::Failed:
      case TransactionState::Stale: return true;
      // Committed, or a commit holds or held the reservation: not this
      // discard's to end.
      default: return false;
    }
    auto moved = store_.transition(id, record->state, to);
    if (moved.ok()) return true;
    if (moved.error().kind != store::StoreError::Kind::StateConflict) return err(moved.take_error());
    conflict = moved.take_error();
  }
  return err(std::move(*conflict));
}

}  // namespace jeq::runtime
