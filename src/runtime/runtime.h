// The transaction runtime: one open workspace with its data directory, the
// stores in it, the policy and, when configured, the worker pool. Each run
// turns one program into one transaction: capture, execution, canonical
// diff, policy decision, binding by digests, and the transaction kept in the
// stores or, for an automatically approved preview, in the process-local
// preview map.
//
// A runtime exists only after a successful open and never changes
// afterwards, except for its preview map, its worker pool and the report of
// its latest recovery pass (behind a mutex of its own); it is shared by
// reference count between its owner and every call in flight, and any
// number of threads may run programs on it at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "commit/capability.h"
#include "commit/runtime_directory.h"
#include "engine/bridge/engine_config.h"
#include "engine/worker_host/worker_pool.h"
#include "policy/decision.h"
#include "runtime/config.h"
#include "runtime/preview_map.h"
#include "runtime/recovery_report.h"
#include "runtime/request_event.h"
#include "runtime/runtime_error.h"
#include "store/artifact/pending_artifact.h"
#include "store/artifact/receipt.h"
#include "store/blob_store.h"
#include "store/transaction_store.h"
#include "vfs/blob_access.h"
#include "vfs/overlay.h"

namespace jeq::runtime {

enum class RunMode : uint8_t { Preview = 0, Auto = 1 };
enum class ReceiptDetail : uint8_t { Compact = 0, Full = 1 };

struct RunRequest {
  std::string_view code;
  std::optional<std::string_view> intent;
  RunMode mode = RunMode::Preview;
  ReceiptDetail detail = ReceiptDetail::Compact;
  engine::EngineBudget budget;
};

class TransactionRuntime {
 public:
  // Opens the workspace and its data directory, the stores, checks the
  // worker when one is configured and settles interrupted commits. A failed
  // open holds no handle and no lock; directories it created stay.
  static Result<std::shared_ptr<TransactionRuntime>, TransactionRuntimeError> open(RuntimeConfig config);

  // One program as one transaction. A run that fails before the
  // transaction is recorded leaves no record, blob, preview entry or lock.
  Result<store::TransactionReceipt, TransactionRuntimeError> run(const RunRequest& request) const;

  // The transaction's pending artifact, a copy: the preview map's entry
  // when there is one (its own state, nothing checked), else the stored
  // record's blob, decoded and proven to belong to the record.
  Result<store::PendingArtifact, TransactionRuntimeError> load_pending_artifact(const TransactionId& id) const;
  // Gives a loaded artifact's transaction a store record and blob when the
  // store does not know it yet (a preview kept only in the map).
  Result<void, TransactionRuntimeError> ensure_durable(const store::PendingArtifact& artifact) const;
  // Makes the transaction durable and says whether the configured hook
  // must decide on it, freezing the event it is shown.
  Result<CommitPreparation, TransactionRuntimeError> prepare_commit(const TransactionId& id) const;
  Result<RequestEvent, TransactionRuntimeError> build_request_event(const store::PendingArtifact& artifact,
                                                                    const HookConfig& hook,
                                                                    TransactionState state) const;

  // Records a principal's grant for [issued_at, expires_at): PendingApproval
  // becomes Approved, in the store and then in the preview map.
  Result<store::TransactionRecord, TransactionRuntimeError> approve(const TransactionId& id,
                                                                    const vfs::Digest& principal, uint64_t issued_at,
                                                                    uint64_t expires_at) const;

  // Hook resolution services. None touches the store or the workspace.
  // The state a preview entry holds follows a store transition the caller
  // made; an absent entry is no error.
  Result<void, TransactionRuntimeError> set_preview_state(const TransactionId& id, TransactionState state) const;
  // The stored receipt with `state` in place of its own.
  Result<store::TransactionReceipt, TransactionRuntimeError> pending_receipt(const TransactionId& id,
                                                                             TransactionState state) const;
  // Forgets a process-local preview for good: when the store holds its
  // transaction too, the record ends Rejected (Expired once approved), so
  // that no runtime commits it; while nothing is stored, another runtime's
  // own preview of the same id stays committable there. The removed
  // artifact, or none when no entry
  // was removed, a commit of it is in progress, or it is committed or being
  // committed elsewhere (the entry is then dropped, the store speaks for it).
  Result<std::optional<store::PendingArtifact>, TransactionRuntimeError> discard_preview(const TransactionId& id) const;

  // Commits an AutoApproved or Approved transaction exactly once; with a
  // hook whose scope covers the transaction's state, refuses instead.
  Result<store::TransactionReceipt, TransactionRuntimeError> commit(const TransactionId& id,
                                                                    uint64_t now_unix_ms) const;
  // The commit itself, without asking the hook.
  Result<store::TransactionReceipt, TransactionRuntimeError> apply_commit(const TransactionId& id,
                                                                          uint64_t now_unix_ms) const;

  // Settles every transaction directory interrupted commits left.
  Result<RecoveryReport, TransactionRuntimeError> recover() const;
  // The report of the latest recovery pass this runtime ran: the open's, a
  // recover() call's, or one a commit ran (settling earlier commits'
  // leftovers before it begins, or its own directory after the host changed
  // what it works on). Any thread may read it while others record theirs.
  std::shared_ptr<const RecoveryReport> last_recovery() const;
  // Records a pass this runtime just ran as its latest.
  void note_recovery(const RecoveryReport& report) const;

  const RuntimeConfig& config() const { return config_; }
  const commit::WorkspaceCapability& workspace() const { return workspace_; }
  const commit::RuntimeDirectory& runtime_directory() const { return directory_; }
  const store::BlobStore& blobs() const { return blobs_; }
  const store::TransactionStore& store() const { return store_; }
  const RecoveryReport& startup_report() const { return startup_report_; }
  // The commits startup recovery settled, as the runtime's repr shows them.
  uint64_t startup_recovered() const { return startup_report_.finalized_commits + startup_report_.rolled_back; }
  PreviewMap& previews() const { return previews_; }
  bool has_worker() const { return worker_pool_ != nullptr; }
  // The longest name and path the workspace's file system holds, read at open.
  const vfs::NameLimits& name_limits() const { return name_limits_; }
  // The pool of idle workers; null without a worker.
  engine::WorkerPool* worker_pool() const { return worker_pool_.get(); }

  // The engine configuration of a run under `budget`: the runtime's, whose
  // protected paths it shares, with the budget replaced.
  engine::EngineConfig engine_config(const engine::EngineBudget& budget) const;
  // The runtime-configuration record of a run under `budget`.
  Bytes config_record(const engine::EngineBudget& budget) const;

  TransactionRuntime(const TransactionRuntime&) = delete;
  TransactionRuntime& operator=(const TransactionRuntime&) = delete;

 private:
  struct Parts;
  explicit TransactionRuntime(Parts parts);
  Bytes record_for(const engine::EngineConfig& engine) const;
  // The start of every commit and preparation, once per call: the pending
  // artifact loaded, its result's shape checked, the transaction durable.
  // A preview entry it loads from stays held by `hold` for the call.
  Result<store::PendingArtifact, TransactionRuntimeError> load_for_commit(const TransactionId& id,
                                                                          PreviewHold& hold) const;
  // The artifact the store's record names, decoded and proven its own.
  Result<store::PendingArtifact, TransactionRuntimeError> load_stored_artifact(const TransactionId& id) const;
  // The store's side of a discard: whether the transaction is now out of
  // every commit's reach without having been committed.
  Result<bool, TransactionRuntimeError> end_stored_transaction(const TransactionId& id) const;
  Result<CommitPreparation, TransactionRuntimeError> prepare_loaded(const TransactionId& id,
                                                                    const store::PendingArtifact& artifact) const;
  Result<store::TransactionReceipt, TransactionRuntimeError> commit_loaded(const TransactionId& id,
                                                                           const store::PendingArtifact& artifact,
                                                                           uint64_t now_unix_ms) const;
  // The store's reservation; or, when the transaction is already Reserved
  // and the caller holds its reservation lock, that reservation taken over.
  Result<store::TransactionRecord, TransactionRuntimeError> reserve_or_take_over(const TransactionId& id,
                                                                                 uint64_t now_unix_ms) const;
  // Whether a run with this decision and diff captures reviewable content.
  bool reviews_content(const policy::RuntimeDecision& decision, const vfs::CanonicalDiff& diff) const;

  RuntimeConfig config_;
  commit::WorkspaceCapability workspace_;
  commit::RuntimeDirectory directory_;
  store::SharedDirectory data_directory_;
  host::SharedFd reservations_;  // the data directory's "reservations"
  store::BlobStore blobs_;
  std::shared_ptr<const vfs::BlobAccess> blob_access_;
  RecoveryReport startup_report_;
  store::TransactionStore store_;
  std::unique_ptr<engine::WorkerPool> worker_pool_;  // present exactly when a worker is configured
  vfs::NameLimits name_limits_;
  mutable PreviewMap previews_;
  mutable std::mutex recovery_mutex_;
  // None until a pass after the open's is recorded.
  mutable std::shared_ptr<const RecoveryReport> last_recovery_;
  // Decided at open: the engine configuration runs start from, the
  // runtime-configuration record after its engine digest, and the digest
  // of a run under the default budget (most runs), which is then neither
  // copied nor hashed again.
  engine::EngineConfig engine_base_;
  Bytes config_record_tail_;
  vfs::Digest default_config_digest_{};
};

}  // namespace jeq::runtime
