// Approval of a transaction waiting for review, and the services a commit
// hook's resolution uses: the state of a preview entry, the receipt of a
// transaction that is not committed, and forgetting a preview.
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
  return previews_.take(id);
}

}  // namespace jeq::runtime
