// One run, step by step: capture under the shared workspace lock, engine
// configuration, execution, projection check, diff, policy, the review
// pass, binding, the state checks, the receipt, and the record.
#include <optional>
#include <utility>

#include "base/result.h"
#include "engine/bridge/admission.h"
#include "engine/proto/engine_digest.h"
#include "policy/decision.h"
#include "runtime/bind_store.h"
#include "runtime/capture.h"
#include "runtime/execute.h"
#include "runtime/runtime.h"
#include "runtime/stage_clock.h"

namespace jeq::runtime {

namespace {

using store::TransactionState;

TransactionState state_of(const policy::RuntimeDecision& decision) {
  if (decision.denied()) return TransactionState::Denied;
  return decision.code() == policy::kAutoApprovedCode ? TransactionState::AutoApproved
                                                      : TransactionState::PendingApproval;
}

// Created, Running, VirtualComplete and the final run state exist only as
// checked steps; nothing is written for them.
Result<void, store::StoreError> check_run_states(TransactionState final_state) {
  const TransactionState steps[] = {TransactionState::Created, TransactionState::Running,
                                    TransactionState::VirtualComplete, final_state};
  for (size_t i = 0; i + 1 < std::size(steps); ++i) {
    if (!store::can_transition_to(steps[i], steps[i + 1]))
      return err(store::StoreError::invalid_transition(steps[i], steps[i + 1]));
  }
  return {};
}

// A base node whose bytes the review pass may still read from the host: a
// lazily read node not yet read, whose reader did not fail before.
bool capturable(const vfs::SnapshotNode& node) {
  const auto* lazy = std::get_if<vfs::LazyRef>(&node.content());
  return lazy != nullptr && !lazy->cell->digest() && !lazy->cell->poisoned();
}

// Reads, while `budget` lasts, the base bytes of files and links the diff
// overwrites or removes, so that a reviewer sees their content by digest.
// Creations, read-protected paths, directories and nodes over the remaining
// budget are passed over.
Result<void, vfs::VfsError> capture_review_content(const vfs::CanonicalDiff& diff, const vfs::Snapshot& base,
                                                   const policy::ProtectedPathSet& protected_paths, uint64_t budget) {
  for (const vfs::DiffEntry& entry : diff.entries) {
    if (!entry.before) continue;
    if (protected_paths.find_match(entry.path, policy::AccessKind::Read)) continue;
    vfs::NodePtr node = base.get(entry.path);
    if (!node || node->kind() == vfs::NodeKind::Directory || !capturable(*node)) continue;
    const uint64_t size = node->observation().size;
    if (size > budget) continue;
    auto state = vfs::Snapshot::node_state(*node, entry.path, *base.blob_store());
    if (!state.ok()) return err(vfs::VfsError(vfs::vfs_error::Snapshot{state.take_error()}));
    budget -= size;
  }
  return {};
}

}  // namespace

bool TransactionRuntime::reviews_content(const policy::RuntimeDecision& decision,
                                         const vfs::CanonicalDiff& diff) const {
  if (!config_.hook || config_.hook->review_content_bytes == 0 || diff.entries.empty()) return false;
  return decision.code() == policy::kReviewCode ||
         (decision.code() == policy::kAutoApprovedCode && config_.hook->all_requests);
}

Bytes TransactionRuntime::record_for(const engine::EngineConfig& engine) const {
  const vfs::Digest engine_digest =
      has_worker() ? engine::subprocess_engine_digest(engine) : engine::engine_config_digest(engine);
  return runtime_config_record(engine_digest, config_record_tail_);
}

Bytes TransactionRuntime::config_record(const engine::EngineBudget& budget) const {
  return record_for(engine_config(budget));
}

Result<store::TransactionReceipt, TransactionRuntimeError> TransactionRuntime::run(const RunRequest& request) const {
  if (auto over =
          engine::check_limit(engine::LimitKind::ProgramBytes, request.budget.max_program_bytes, request.code.size()))
    return err(engine::TeskError::budget(*over));
  const Instant total_start = monotonic_now();
  const Instant snapshot_start = monotonic_now();
  const CaptureLimits capture_limits{config_.limits.snapshot_max_nodes, config_.limits.snapshot_max_depth,
                                     config_.limits.snapshot_max_file_bytes};
  auto captured = capture_under_shared_lock(directory_, workspace_, blob_access_, capture_limits);
  JEQ_TRY(captured);
  const vfs::SnapshotPtr snapshot = std::move(*captured);
  store::StageTimes times;
  times.snapshot_ns = elapsed_since(snapshot_start);

  std::optional<engine::EngineConfig> adjusted;
  if (request.budget != engine_base_.budget) adjusted = engine_config(request.budget);
  const engine::EngineConfig& engine = adjusted ? *adjusted : engine_base_;
  const vfs::Digest config_digest = adjusted ? vfs::runtime_config_digest(record_for(engine)) : default_config_digest_;

  const Instant execute_start = monotonic_now();
  vfs::Overlay overlay(snapshot, name_limits_);
  engine::RunRecord execution = execute_program(worker_pool_.get(), request.code, overlay, engine);
  if (execution.failure) return err(std::move(*execution.failure));
  JEQ_TRY(engine::check_result_depth(execution.result, config_.check_result_projection));
  times.execute_ns = elapsed_since(execute_start);

  Instant stage_start = monotonic_now();
  auto diffed = overlay.canonical_diff();
  JEQ_TRY(diffed);
  vfs::CanonicalDiff diff = std::move(*diffed);
  // The commit revalidates every changed path's parent: the run depends on
  // them even when the program never looked at them.
  overlay.record_parent_dependencies(diff);
  times.diff_ns = elapsed_since(stage_start);

  const uint64_t base_nodes = snapshot->nodes().size();
  stage_start = monotonic_now();
  policy::RuntimeDecision decision =
      policy::RuntimeDecision::classify(config_.policy, diff.entries, overlay.effects(), execution.denials, base_nodes);
  times.policy_ns = elapsed_since(stage_start);

  if (reviews_content(decision, diff)) {
    stage_start = monotonic_now();
    JEQ_TRY(
        capture_review_content(diff, *snapshot, config_.policy.protected_paths(), config_.hook->review_content_bytes));
    auto again = overlay.canonical_diff();
    JEQ_TRY(again);
    diff = std::move(*again);
    overlay.record_parent_dependencies(diff);
    times.diff_ns = saturating_add(times.diff_ns, elapsed_since(stage_start));
    stage_start = monotonic_now();
    decision = policy::RuntimeDecision::classify(config_.policy, diff.entries, overlay.effects(), execution.denials,
                                                 base_nodes);
    times.policy_ns = saturating_add(times.policy_ns, elapsed_since(stage_start));
  }

  const Instant bind_start = monotonic_now();
  const vfs::TransactionBinding binding =
      vfs::compute_binding_digests(diff.digest, overlay.reads(), overlay.writes(), request.code,
                                   config_.policy.digest(), snapshot->digest(), config_digest, request.intent);
  const store::TransactionId id = vfs::transaction_digest(binding);
  const TransactionState state = state_of(decision);
  JEQ_TRY(check_run_states(state));

  store::TransactionReceipt receipt;
  if (request.detail == ReceiptDetail::Full) receipt.changes = diff.entries;
  receipt.stdout_text = std::move(execution.printed);
  receipt.result = std::move(execution.result);
  receipt.decision = decision;
  receipt.transaction = id;
  receipt.base_snapshot = snapshot->digest();
  receipt.diff = diff.digest;
  receipt.changed_paths = diff.entries.size();
  receipt.counters = execution.counters;
  const Instant receipt_time = monotonic_now();
  times.bind_and_store_ns = elapsed_ns(bind_start, receipt_time);
  times.total_ns = elapsed_ns(total_start, receipt_time);
  receipt.times = times;
  receipt.state = state;

  store::TransactionRecord record;
  record.transaction = id;
  record.base_snapshot = snapshot->digest();
  record.state = state;
  if (state == TransactionState::Denied) {
    // A denial is only recorded: nothing of it will ever be committed.
    JEQ_TRY(store_.insert(record));
    const Instant now = monotonic_now();
    receipt.times.bind_and_store_ns = elapsed_ns(bind_start, now);
    receipt.times.total_ns = elapsed_ns(total_start, now);
    return receipt;
  }

  store::PendingArtifact artifact;
  artifact.binding = binding;
  artifact.intent = request.intent ? std::optional<std::string>(*request.intent) : std::nullopt;
  artifact.metrics = decision.metrics;
  artifact.review_effects = overlay.effects();
  artifact.evidence_complete = true;
  artifact.evidence_truncated = false;
  artifact.read_dependencies = overlay.reads();
  artifact.write_dependencies = overlay.writes();
  artifact.diff = std::move(diff);
  artifact.receipt = std::move(receipt);
  auto kept = bind_and_store(*this, std::move(record), std::move(artifact), request.mode, bind_start, total_start);
  JEQ_TRY(kept);
  if (request.mode != RunMode::Auto || state != TransactionState::AutoApproved) return std::move(*kept);
  // The commit's receipt replaces the run's; a refused or failed commit
  // fails the run, leaving the transaction as the commit left it.
  auto committed = commit(id, 0);
  JEQ_TRY(committed);
  committed->times.bind_and_store_ns = kept->times.bind_and_store_ns;
  committed->times.total_ns = elapsed_ns(total_start, monotonic_now());
  return std::move(*committed);
}

}  // namespace jeq::runtime
