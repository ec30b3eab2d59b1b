// Loading a transaction's pending artifact, making a preview durable, and
// preparing a commit for the configured hook.
#include "runtime/pending.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/result.h"
#include "engine/bridge/admission.h"
#include "runtime/runtime.h"
#include "store/state.h"

namespace jeq::runtime {

namespace re = runtime_error;

Result<store::TransactionRecord, TransactionRuntimeError> preview_entry_state(const store::PendingArtifact& artifact) {
  const TransactionId id = vfs::transaction_digest(artifact.binding);
  if (artifact.receipt.state != TransactionState::AutoApproved ||
      artifact.receipt.decision.code() != policy::kAutoApprovedCode)
    return err(re::NoDurableArtifact{id});
  store::TransactionRecord record;
  record.transaction = id;
  record.base_snapshot = artifact.binding.base_snapshot;
  record.state = TransactionState::AutoApproved;
  return record;
}

namespace {

// A state no move of the store's table leaves: nothing can commit the
// transaction any more, whoever holds a preview of it.
bool ended(TransactionState state) {
  for (int to = 0; to < store::kStateCount; ++to) {
    if (store::can_transition_to(state, static_cast<TransactionState>(to))) return false;
  }
  return true;
}

// The idle entries whose transactions the store holds as ended. The map's
// mutex is not held while the store is read; an ended state never changes,
// so the answer stays true until the entries are dropped.
Result<std::vector<TransactionId>, TransactionRuntimeError> ended_entries(const TransactionRuntime& runtime) {
  auto ids = runtime.previews().idle_ids();
  JEQ_TRY(ids);
  std::vector<TransactionId> out;
  for (const TransactionId& id : *ids) {
    auto record = runtime.store().get(id);
    if (record.ok()) {
      if (ended(record->state)) out.push_back(id);
      continue;
    }
    // Only in this process's memory: still a preview waiting for its commit.
    if (record.error().kind == store::StoreError::Kind::Unknown && record.error().id == id) continue;
    return err(record.take_error());
  }
  return out;
}

}  // namespace

Result<void, TransactionRuntimeError> keep_preview(const TransactionRuntime& runtime, const TransactionId& id,
                                                   store::PendingArtifact&& artifact, uint64_t encoded_size) {
  PreviewMap& map = runtime.previews();
  auto inserted = map.insert(id, std::move(artifact), encoded_size);
  if (inserted.ok()) return {};
  const TransactionRuntimeError& refused = inserted.error();
  if (refused.get<re::PreviewCapacity>() == nullptr && refused.get<re::ArtifactExists>() == nullptr) return inserted;
  auto stale = ended_entries(runtime);
  JEQ_TRY(stale);
  if (!stale->empty()) JEQ_TRY(map.drop_idle(*stale));
  // Tried again whatever this call dropped: another preview's sweep may have
  // dropped the same entries first. A refused insertion left `artifact` with
  // this call.
  return map.insert(id, std::move(artifact), encoded_size);
}

Result<store::PendingArtifact, TransactionRuntimeError> TransactionRuntime::load_pending_artifact(
    const TransactionId& id) const {
  auto entry = previews_.get(id);
  JEQ_TRY(entry);
  if (*entry) return std::move((*entry)->artifact);
  return load_stored_artifact(id);
}

Result<store::PendingArtifact, TransactionRuntimeError> TransactionRuntime::load_stored_artifact(
    const TransactionId& id) const {
  auto record = store_.get(id);
  JEQ_TRY(record);
  if (!record->artifact) return err(re::NoDurableArtifact{id});
  auto bytes = blobs_.read(*record->artifact, config_.limits.artifact_max_bytes);
  JEQ_TRY(bytes);
  auto artifact = store::PendingArtifact::decode(ByteView(bytes->data(), bytes->size()),
                                                 config_.limits.artifact_limits(), record->state);
  JEQ_TRY(artifact);
  const TransactionId decoded = vfs::transaction_digest(artifact->binding);
  if (decoded != id || artifact->binding.base_snapshot != record->base_snapshot)
    return err(re::ArtifactTransactionMismatch{id, decoded});
  return std::move(*artifact);
}

Result<void, TransactionRuntimeError> TransactionRuntime::ensure_durable(const store::PendingArtifact& artifact) const {
  const TransactionId id = vfs::transaction_digest(artifact.binding);
  auto stored = store_.get(id);
  if (stored.ok()) return {};
  if (stored.error().kind != store::StoreError::Kind::Unknown || stored.error().id != id)
    return err(stored.take_error());
  auto encoded = artifact.encode(config_.limits.artifact_limits());
  JEQ_TRY(encoded);
  auto blob = blobs_.write(ByteView(encoded->data(), encoded->size()));
  JEQ_TRY(blob);
  // A refusal from here on leaves the blob unreferenced, which is harmless:
  // it is content-addressed and immutable.
  auto record = preview_entry_state(artifact);
  JEQ_TRY(record);
  record->artifact = *blob;
  JEQ_TRY(store_.insert(*record));
  return {};
}

Result<store::PendingArtifact, TransactionRuntimeError> TransactionRuntime::load_for_commit(const TransactionId& id,
                                                                                            PreviewHold& hold) const {
  // Held before it is made durable: a discard meanwhile must not answer
  // that it forgot a preview this call then stores. An entry a discard has
  // marked is passed by; the store decides between the two.
  std::optional<store::PendingArtifact> artifact;
  auto claimed = previews_.claim(id);
  JEQ_TRY(claimed);
  if (*claimed) {
    hold.adopt(previews_, id);
    artifact = std::move(**claimed);
  } else {
    auto stored = load_stored_artifact(id);
    JEQ_TRY(stored);
    artifact = std::move(*stored);
  }
  JEQ_TRY(engine::check_result_depth(artifact->receipt.result, config_.check_result_projection));
  JEQ_TRY(ensure_durable(*artifact));
  return std::move(*artifact);
}

Result<CommitPreparation, TransactionRuntimeError> TransactionRuntime::prepare_commit(const TransactionId& id) const {
  PreviewHold hold;
  auto artifact = load_for_commit(id, hold);
  JEQ_TRY(artifact);
  return prepare_loaded(id, *artifact);
}

Result<CommitPreparation, TransactionRuntimeError> TransactionRuntime::prepare_loaded(
    const TransactionId& id, const store::PendingArtifact& artifact) const {
  auto record = store_.get(id);
  JEQ_TRY(record);
  const TransactionState state = record->state;
  if (!config_.hook) return CommitPreparation(NotRequested{id, state});
  const bool must_decide = state == TransactionState::PendingApproval ||
                           (config_.hook->all_requests && state == TransactionState::AutoApproved);
  if (!must_decide) return CommitPreparation(NotRequested{id, state});
  auto event = build_request_event(artifact, *config_.hook, state);
  JEQ_TRY(event);
  return CommitPreparation(std::make_unique<RequestEvent>(std::move(*event)));
}

}  // namespace jeq::runtime
