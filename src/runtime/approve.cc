// Approval of a transaction waiting for review, and the services a commit
// hook's resolution uses: the state of a preview entry, the receipt of a
// transaction that is not committed, and forgetting a preview.
#include <utility>

#include "runtime/runtime.h"

namespace jeq::runtime {

namespace re = runtime_error;

Result<store::TransactionRecord, TransactionRuntimeError> TransactionRuntime::approve(const TransactionId& id,
                                                                                      const vfs::Digest& principal,
                                                                                      uint64_t issued_at,
                                                                                      uint64_t expires_at) const {
  // Only proves an artifact exists; an unknown or denied transaction fails
  // here, before its window is looked at.
  if (auto artifact = load_pending_artifact(id); !artifact.ok()) return err(artifact.take_error());
  auto grant = store::new_approval_grant(id, principal, issued_at, expires_at);
  if (!grant.ok()) return err(re::ApprovalWindow{grant.error().issued_at, grant.error().expires_at});
  if (grant->transaction != id) return err(store::StoreError::approval_binding_mismatch(id, grant->transaction));
  auto approved = store_.approve(id, *grant);
  if (!approved.ok()) return err(approved.take_error());
  // The store holds the grant even when the map proves poisoned here.
  if (auto followed = previews_.set_state(id, TransactionState::Approved); !followed.ok())
    return err(followed.take_error());
  return std::move(*approved);
}

Result<void, TransactionRuntimeError> TransactionRuntime::set_preview_state(const TransactionId& id,
                                                                            TransactionState state) const {
  auto set = previews_.set_state(id, state);
  if (!set.ok()) return err(set.take_error());
  return {};
}

Result<store::TransactionReceipt, TransactionRuntimeError> TransactionRuntime::pending_receipt(
    const TransactionId& id, TransactionState state) const {
  auto artifact = load_pending_artifact(id);
  if (!artifact.ok()) return err(artifact.take_error());
  store::TransactionReceipt receipt = std::move(artifact->receipt);
  receipt.state = state;
  return receipt;
}

Result<std::optional<store::PendingArtifact>, TransactionRuntimeError> TransactionRuntime::discard_preview(
    const TransactionId& id) const {
  return previews_.take(id);
}

}  // namespace jeq::runtime
