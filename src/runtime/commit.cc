// Committing a transaction: the hook's say, preparation, the single-use
// reservation, the checks on it, and the exclusive phase around the
// engine's durable protocol with the settlement of its outcome.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "commit/cleanup.h"
#include "commit/driver.h"
#include "commit/plan.h"
#include "commit/revalidate.h"
#include "host/host_error.h"
#include "host/pin.h"
#include "host/privilege.h"
#include "runtime/commit_checks.h"
#include "runtime/commit_seam.h"
#include "runtime/host_paths.h"
#include "runtime/recovery.h"
#include "runtime/reservation_hold.h"
#include "runtime/runtime.h"
#include "runtime/stage_clock.h"
#include "runtime/transaction_entries.h"

namespace jeq::runtime {

namespace re = runtime_error;
using commit::CommitError;

namespace {

// Records the failure of a commit that holds its reservation; when even
// that fails, the store's error is what the caller sees.
CommitError fail_reserved_commit(const store::TransactionStore& store, const TransactionId& id, CommitError error) {
  auto failed = store.transition(id, TransactionState::Reserved, TransactionState::Failed);
  if (!failed.ok()) return CommitError(failed.take_error());
  return error;
}

struct Outcome {
  commit::CommitSummary summary;
  bool cleanup_pending = false;
};

// The steps that change the workspace, each one call that either happens
// whole or not at all.
constexpr std::string_view kChangingSteps[] = {
    "move old node to quarantine",     "create committed directory",   "install committed file",
    "install committed symbolic link", "set committed directory mode",
};

// The host's refusal of one change to the workspace, when that is what
// stopped the commit (not a flush, a check or outside interference).
const host::HostError* refusal_of(const CommitError& failure) {
  const auto* host = failure.get<host::HostError>();
  if (host == nullptr || host->kind != host::HostError::Kind::Io || host->source.os_code() == 0) return nullptr;
  for (std::string_view step : kChangingSteps) {
    if (host->context == step) return host;
  }
  return nullptr;
}

// The dependency a failure shows the host broke while the commit changed the
// workspace: a node that changed while it was read, a final state that did
// not verify, or a node gone, taken or of another kind where the commit
// moved one. None for every other failure (a flush, the disk, a fault).
std::optional<commit::DependencyConflict> host_change(const CommitError& failure) {
  if (const auto* v = failure.get<commit::VerificationFailed>()) return v->conflict;
  auto at = [](const std::string& path) {
    auto parsed = vfs::VPath::parse(path);
    return commit::NodeConflict{parsed.ok() ? std::move(*parsed) : vfs::VPath::root(), std::nullopt, std::nullopt};
  };
  if (const auto* h = failure.get<host::HostError>()) {
    if (h->kind == host::HostError::Kind::NodeChanged) return at(h->path);
    if (h->kind == host::HostError::Kind::Io && commit::host_shaped(h->source)) return at(h->path);
  }
  return std::nullopt;
}

// Every path a plan changes or verifies.
std::set<vfs::VPath> changed_paths(const commit::CommitPlan& plan) {
  std::set<vfs::VPath> out;
  for (const auto& op : plan.operations) out.insert(op.path);
  for (const auto& s : plan.expected_states) out.insert(s.path);
  return out;
}

// A path of `ours` that is, lies below or lies above a path of `theirs`.
std::optional<vfs::VPath> shared_path(const std::set<vfs::VPath>& ours, const std::set<vfs::VPath>& theirs) {
  std::set<vfs::VPath> above;
  for (const vfs::VPath& q : theirs) {
    for (auto a = q.parent(); a && !a->is_root(); a = a->parent()) {
      if (!above.insert(*a).second) break;
    }
  }
  for (const vfs::VPath& p : ours) {
    if (theirs.contains(p) || above.contains(p)) return p;
    for (auto a = p.parent(); a && !a->is_root(); a = a->parent()) {
      if (theirs.contains(*a)) return p;
    }
  }
  return std::nullopt;
}

// Everything between the workspace lock and its release; the caller holds
// the reservation.
class ExclusivePhase {
 public:
  ExclusivePhase(const TransactionRuntime& rt, int reservations, const TransactionId& id,
                 const store::PendingArtifact& artifact, const commit::CommitPlan& plan, ByteView plan_bytes)
      : rt_(rt),
        reservations_(reservations),
        id_(id),
        name_(vfs::digest_hex(id)),
        artifact_(artifact),
        plan_(plan),
        plan_bytes_(plan_bytes) {}

  // The host's refusal that left the commit for recovery, if that is what
  // stopped it.
  const std::optional<host::HostError>& refusal() const { return refusal_; }

  Result<Outcome, CommitError> run() {
    const store::TransactionStore& store = rt_.store();
    auto lock = rt_.runtime_directory().lock_exclusive();
    if (!lock.ok())
      return err(
          fail_reserved_commit(store, id_, commit::IoStep{"acquire exclusive workspace lock", lock.take_error()}));
    if (auto pinned = commit::pin_workspace_root(rt_.workspace()); !pinned.ok())
      return err(fail_reserved_commit(store, id_, pinned.take_error()));
    if (auto settled = settle_earlier_commits(); !settled.ok())
      return err(fail_reserved_commit(store, id_, settled.take_error()));
    auto revalidating = store.transition(id_, TransactionState::Reserved, TransactionState::Revalidating);
    if (!revalidating.ok()) return err(CommitError(revalidating.take_error()));
    const int transactions = rt_.runtime_directory().transactions->get();
    auto dir = commit::create_transaction_workspace(transactions, name_);
    if (!dir.ok()) {
      // The directory that is in the way belongs to recovery: nothing here
      // removes it.
      (void)store.transition(id_, TransactionState::Revalidating, TransactionState::Failed);
      return err(dir.take_error());
    }

    commit::CommitRequest request;
    request.capability = &rt_.workspace();
    request.transaction_dir = dir->get();
    request.store = &store;
    request.transaction = id_;
    request.plan = &plan_;
    request.plan_bytes = plan_bytes_;
    request.reads = &artifact_.read_dependencies;
    request.writes = &artifact_.write_dependencies;
    request.blobs = &rt_.blobs();
    request.fault_hook = commit_seam::fault_hook();
    auto protocol = commit::run_commit_protocol(request);
    dir->reset();  // the engine closed its own handles when it returned

    if (protocol.ok()) return Outcome{*protocol, !commit::remove_transaction_workspace(transactions, name_).ok()};
    return settle_failure(transactions, protocol.take_error());
  }

 private:
  // A commit that an earlier one left for recovery is settled first, under
  // this lock: a later change to the paths it touched would leave its
  // rollback no proof of what is its own. What recovery cannot settle
  // refuses this commit where both change the same paths (or where what it
  // touched cannot be read), naming it; elsewhere this commit goes on.
  Result<void, CommitError> settle_earlier_commits() const {
    const int transactions = rt_.runtime_directory().transactions->get();
    auto entries = list_transaction_entries(transactions);
    JEQ_TRY(entries);
    if (entries->empty()) return {};
    auto report = recover_transactions_locked(rt_.runtime_directory(), rt_.workspace(), rt_.store(), reservations_);
    JEQ_TRY(report);
    rt_.note_recovery(*report);
    auto left = list_transaction_entries(transactions);
    JEQ_TRY(left);
    std::set<vfs::VPath> ours;
    for (const TransactionEntry& entry : *left) {
      if (!entry.is_directory()) continue;
      // Every suffix goes, as recovery strips them: removals cut off at the
      // wrong moment may have retired a directory more than once.
      const std::string name(commit::unretired_name(entry.name));
      auto other = vfs::digest_from_hex(name);
      // No commit's directory: recovery names it, and it changed nothing.
      if (!other || vfs::digest_hex(*other) != name) continue;
      // This transaction's own leftover is refused when its directory is
      // made, as one that recovery must settle.
      if (*other == id_) continue;
      std::optional<vfs::VPath> at;
      if (auto tx = host::pin_internal_directory(transactions, entry.name); tx.ok()) {
        const commit::CommitLimits& lim = rt_.workspace().limits;
        auto plan = commit::read_durable_plan(tx->get(), lim.max_plan_bytes, lim.max_operations, lim.max_path_bytes);
        if (plan.ok()) {
          if (ours.empty()) ours = changed_paths(plan_);
          at = shared_path(ours, changed_paths(*plan));
          if (!at) continue;
        }
      }
      std::string reason = "its transaction directory is left unsettled";
      for (const commit::RecoveryConflict& c : report->conflicts) {
        if (c.id == *other) {
          reason = c.reason;
          break;
        }
      }
      reason += "; transaction " + name_ + " is not committed: ";
      reason += at ? "it changes " + at->text() + " beside what recovery must settle first"
                   : "what recovery must settle first cannot be read";
      return err(CommitError(commit::RecoveryConflict{*other, std::move(reason), at}));
    }
    return {};
  }

  // The failure of a started protocol, classified by the store's record
  // (read under the workspace lock); errors of the settlement are dropped.
  Result<Outcome, CommitError> settle_failure(int transactions, CommitError failure) {
    const store::TransactionStore& store = rt_.store();
    auto record = store.get(id_);
    if (!record.ok()) return err(std::move(failure));
    switch (record->state) {
      case TransactionState::Revalidating:
        (void)store.transition(id_, TransactionState::Revalidating, TransactionState::Failed);
        (void)commit::remove_transaction_workspace(transactions, name_);
        return err(std::move(failure));
      case TransactionState::Committing:
        if (failure.get<commit::Stale>() != nullptr) {
          // Raised once the workspace is changing only by a commit whose
          // take-back returned every change it made (the host had replaced,
          // removed or moved a node or a parent it works on), its journal
          // cut back with them: nothing is left to recover. Short of both
          // moves the directory stays for recovery, which finds a commit
          // that never started.
          if (store.transition(id_, TransactionState::Committing, TransactionState::RecoveryRequired).ok() &&
              store.transition(id_, TransactionState::RecoveryRequired, TransactionState::Failed).ok()) {
            (void)commit::remove_transaction_workspace(transactions, name_);
          }
          return err(with_host_places(std::move(failure)));
        }
        (void)store.transition(id_, TransactionState::Committing, TransactionState::RecoveryRequired);
        if (const host::HostError* refusal = refusal_of(failure)) {
          refusal_ = *refusal;
        } else if (auto conflict = host_change(failure)) {
          if (auto stale = settled_stale(std::move(*conflict))) return err(std::move(*stale));
        }
        [[fallthrough]];
      case TransactionState::RecoveryRequired: return err(CommitError(commit::RecoveryRequired{id_, failure.text()}));
      case TransactionState::Committed:
        // Durable and recorded: the failure came after the commit itself.
        return Outcome{{plan_.operations.size(), plan_.expected_states.size()},
                       !commit::remove_transaction_workspace(transactions, name_).ok()};
      case TransactionState::Stale:
        (void)commit::remove_transaction_workspace(transactions, name_);
        return err(with_host_places(std::move(failure)));
      default: return err(std::move(failure));
    }
  }

  // A commit the host's change stopped before its take-back returned
  // everything is settled here by recovery, under the lock still held: once
  // that rolls it back whole (its record Failed, its directory gone), the
  // caller learns that the commit was stale and nothing changed, with the
  // originals recovery kept aside, not that recovery is required.
  std::optional<CommitError> settled_stale(commit::DependencyConflict changed) const {
    auto report = recover_transactions_locked(rt_.runtime_directory(), rt_.workspace(), rt_.store(), reservations_);
    if (!report.ok()) return std::nullopt;
    rt_.note_recovery(*report);
    for (const commit::RecoveryConflict& c : report->conflicts) {
      if (c.id == id_) return std::nullopt;
    }
    auto record = rt_.store().get(id_);
    if (!record.ok() || record->state != TransactionState::Failed) return std::nullopt;
    commit::Stale stale{{std::move(changed)}};
    for (const commit::KeptNode& k : report->kept_aside) {
      if (k.transaction == id_) stale.kept.push_back(k);
    }
    return CommitError(std::move(stale));
  }

  // The take-back's kept places, relative to the workspace root as the
  // engine gives them, as host paths, as every report gives them.
  CommitError with_host_places(CommitError failure) const {
    const auto* found = failure.get<commit::Stale>();
    if (found == nullptr || found->kept.empty()) return failure;
    commit::Stale stale = *found;
    for (commit::KeptNode& k : stale.kept) {
      if (!k.place.starts_with('/')) k.place = rt_.workspace().path + "/" + k.place;
    }
    return CommitError(std::move(stale));
  }

  const TransactionRuntime& rt_;
  int reservations_;
  const TransactionId& id_;
  const std::string name_;
  std::optional<host::HostError> refusal_;
  const store::PendingArtifact& artifact_;
  const commit::CommitPlan& plan_;
  ByteView plan_bytes_;
};

}  // namespace

Result<store::TransactionRecord, TransactionRuntimeError> TransactionRuntime::reserve_or_take_over(
    const TransactionId& id, uint64_t now_unix_ms) const {
  auto reserved = store_.reserve(id, now_unix_ms);
  if (reserved.ok()) return std::move(*reserved);
  const store::StoreError& refused = reserved.error();
  if (refused.kind != store::StoreError::Kind::NotReservable || refused.actual != TransactionState::Reserved)
    return err(reserved.take_error());
  // The caller holds the reservation's lock, so the commit that reserved
  // the transaction is gone before it went on: its reservation is this
  // commit's, on the terms a new one would be given.
  auto record = store_.get(id);
  if (!record.ok()) return err(record.take_error());
  if (record->state != TransactionState::Reserved) return err(reserved.take_error());
  if (record->approval && record->approval->expires_at_unix_ms <= now_unix_ms) {
    auto failed = store_.transition(id, TransactionState::Reserved, TransactionState::Failed);
    if (!failed.ok()) return err(failed.take_error());
    return err(store::StoreError::approval_expired(id, record->approval->expires_at_unix_ms, now_unix_ms));
  }
  return std::move(*record);
}

Result<store::TransactionReceipt, TransactionRuntimeError> TransactionRuntime::commit(const TransactionId& id,
                                                                                      uint64_t now_unix_ms) const {
  PreviewHold hold;
  auto artifact = load_for_commit(id, hold);
  JEQ_TRY(artifact);
  if (config_.hook) {
    auto prepared = prepare_loaded(id, *artifact);
    JEQ_TRY(prepared);
    if (auto* event = std::get_if<std::unique_ptr<RequestEvent>>(&*prepared)) {
      std::shared_ptr<const RequestEvent> shown(std::move(*event));
      return err(re::HookMustDecide{config_.hook->hook_digest, shown->event_id, id, std::move(shown)});
    }
  }
  return commit_loaded(id, *artifact, now_unix_ms);
}

Result<store::TransactionReceipt, TransactionRuntimeError> TransactionRuntime::apply_commit(
    const TransactionId& id, uint64_t now_unix_ms) const {
  PreviewHold hold;
  auto artifact = load_for_commit(id, hold);
  JEQ_TRY(artifact);
  return commit_loaded(id, *artifact, now_unix_ms);
}

Result<store::TransactionReceipt, TransactionRuntimeError> TransactionRuntime::commit_loaded(
    const TransactionId& id, const store::PendingArtifact& artifact, uint64_t now_unix_ms) const {
  JEQ_TRY(commit::validate_commit_request(artifact.diff, artifact.read_dependencies, artifact.write_dependencies,
                                          artifact.binding));
  const bool privileged = host::may_override_directory_permissions();
  JEQ_TRY(check_commit_installable(artifact.diff, blobs_, privileged));
  JEQ_TRY(check_commit_links(artifact.diff, blobs_, workspace_.root_fd()));
  JEQ_TRY(check_commit_access(artifact.diff, workspace_.root_fd(), {privileged, host::may_override_ownership()}));

  // Held from before the reservation until the commit ends: recovery and
  // later commits tell by it whether a Reserved record has a live holder.
  auto hold = ReservationHold::take(reservations_->get(), id);
  if (!hold.ok())
    return err(
        re::Io{"hold transaction reservation", join_path(*data_directory_.path, kReservationsName), hold.take_error()});
  auto reserved = reserve_or_take_over(id, now_unix_ms);
  JEQ_TRY(reserved);
  commit_seam::reached_reservation();
  const Instant commit_start = monotonic_now();

  std::optional<host::HostError> refusal;
  auto committed = [&]() -> Result<Outcome, CommitError> {
    const TransactionId bound = vfs::transaction_digest(artifact.binding);
    if (bound != reserved->transaction)
      return err(fail_reserved_commit(store_, id, commit::ReservationMismatch{reserved->transaction, bound}));
    if (reserved->base_snapshot != artifact.binding.base_snapshot)
      return err(fail_reserved_commit(store_, id, commit::BaseSnapshotMismatch{}));
    const commit::CommitLimits& limits = workspace_.limits;
    auto plan = commit::CommitPlan::build(artifact.diff.entries, artifact.write_dependencies, artifact.binding,
                                          limits.max_operations, limits.max_path_bytes);
    if (!plan.ok()) return err(fail_reserved_commit(store_, id, plan.take_error()));
    auto bytes = commit::CommitPlan::encode(*plan);
    if (!bytes.ok()) return err(fail_reserved_commit(store_, id, bytes.take_error()));
    if (bytes->size() > limits.max_plan_bytes)
      return err(fail_reserved_commit(store_, id, commit::PlanTooLarge{bytes->size(), limits.max_plan_bytes}));
    ExclusivePhase phase(*this, reservations_->get(), id, artifact, *plan, ByteView(bytes->data(), bytes->size()));
    auto outcome = phase.run();
    refusal = phase.refusal();
    return outcome;
  }();
  const uint64_t commit_ns = elapsed_since(commit_start);

  // After the workspace lock is gone: the map's mutex is never nested. The
  // store's record speaks for the transaction from here on.
  JEQ_TRY(previews_.take(id));
  if (!committed.ok() && refusal) {
    // The host refused a change once the workspace was being changed:
    // recovery undoes what the commit did right away, and once it has, the
    // caller learns what the host refused and that nothing changed, not
    // that recovery is required. Short of that, the error still asks for
    // recovery.
    auto recovered = recover();
    auto record = store_.get(id);
    if (recovered.ok() && record.ok() && record->state == TransactionState::Failed)
      return err(CommitError(commit::RefusedByHost{id, std::move(*refusal)}));
  }
  JEQ_TRY(committed);

  store::TransactionReceipt receipt = artifact.receipt.clone();
  receipt.commit = store::CommitSummary{committed->summary.operations, committed->summary.verified_paths,
                                        committed->cleanup_pending};
  receipt.times.commit_ns = commit_ns;
  receipt.times.total_ns = saturating_add(receipt.times.total_ns, commit_ns);
  receipt.state = TransactionState::Committed;
  return receipt;
}

}  // namespace jeq::runtime
