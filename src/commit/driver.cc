#include "commit/driver.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "commit/apply.h"
#include "commit/journal.h"
#include "commit/observe.h"
#include "commit/parents.h"
#include "commit/revalidate.h"
#include "commit/rollback.h"
#include "commit/seam.h"
#include "host/beneath.h"
#include "host/pin.h"
#include "host/stamp.h"
#include "vfs/observation.h"

namespace jeq::commit {

using host::IoError;
using host::IoErrorKind;
using FP = CommitFaultPoint::Kind;
using store::TransactionState;

namespace {

// The pinned parent of the operation's path.
Result<int, CommitError> find_parent(const PinnedParents& parents, const PlanOperation& op) {
  vfs::VPath parent_path = split_path(op.path).parent;
  auto parent = parents.find(parent_path);
  if (parent == parents.end()) {
    return err(
        IoStep{"locate pinned commit parent",
               IoError::own(IoErrorKind::InvalidData, "commit parent " + parent_path.text() + " was not pinned")});
  }
  return parent->second.get();
}

// Writes (without flushing) the intent of operation `index`: the witness of
// the staged link or directory it will move into place, and its parent's
// witness read now, after every earlier operation.
Result<void, CommitError> write_intent(CommitJournal& journal, uint32_t index, const PinnedParents& parents, int stage,
                                       const PlanOperation& op) {
  auto parent = find_parent(parents, op);
  JEQ_TRY(parent);
  auto source = op.kind == PlanOperationKind::CreateDirectory ? check_staged_directory(index, op, stage)
                                                              : check_staged_symlink(op, stage);
  JEQ_TRY(source);
  auto parent_stamp = host::stamp_open_directory(*parent, split_path(op.path).parent.view());
  JEQ_TRY(parent_stamp);
  auto intent = journal.append_intent(index, *source, witness_of(*parent_stamp));
  if (!intent.ok()) return err(IoStep{"sync commit intent", intent.error()});
  return {};
}

// Whether a failure of an operation or of the verification is the host's
// doing: a node the commit proves, moves or installs was replaced, removed
// or renamed meanwhile, or a node of the host's took its place.
bool host_changed(const CommitError& failure) {
  if (failure.get<VerificationFailed>() != nullptr) return true;
  if (const auto* h = failure.get<host::HostError>(); h != nullptr && h->kind == host::HostError::Kind::Io) {
    return host_shaped(h->source);
  }
  if (const auto* io = failure.get<IoStep>()) return host_shaped(io->source);
  return false;
}

// What the host changed at the operation's path, as its conflict names it.
NodeConflict change_at(const PlanOperation& op, int parent, const CommitError& failure) {
  if (const auto* v = failure.get<VerificationFailed>()) return v->conflict;
  std::optional<vfs::NodeObservation> observed;
  if (auto st = host::stamp_at(parent, split_path(op.path).leaf); st.ok() && st->has_value()) {
    observed = stamp_observation(**st);
  }
  return NodeConflict{op.path, op.node, std::move(observed)};
}

class Protocol {
 public:
  explicit Protocol(const CommitRequest& r) : r_(r), plan_(*r.plan) {}

  Result<CommitSummary, CommitError> run() {
    JEQ_TRY(write_durable_plan(r_.transaction_dir, r_.plan_bytes));
    if (auto f = reached({FP::PlanSynced, 0})) return err(*f);

    auto journal = CommitJournal::create(r_.transaction_dir);
    if (!journal.ok()) return err(IoStep{"create commit journal", journal.error()});
    auto stage = host::ensure_internal_directory(r_.transaction_dir, kStageName);
    if (!stage.ok()) return err(IoStep{"create commit staging directory", stage.error()});
    auto quarantine = host::ensure_internal_directory(r_.transaction_dir, kQuarantineName);
    if (!quarantine.ok()) return err(IoStep{"create commit quarantine directory", quarantine.error()});
    JEQ_TRY(stage_commit_contents(*r_.blobs, plan_.transaction, plan_.operations, stage->get()));
    // The staged names are durable before an intent refers to them.
    if (auto s = host::sync_directory(stage->get()); !s.ok())
      return err(IoStep{"sync commit staging directory", s.error()});
    // The stage's and the quarantine's names (and the journal's, flushed at
    // its creation too) are durable before the first intent. The empty
    // quarantine needs no flush of its own.
    if (auto s = host::sync_directory(r_.transaction_dir); !s.ok())
      return err(IoStep{"sync transaction directory", s.error()});
    if (auto f = reached({FP::StageSynced, 0})) return err(*f);

    auto conflicts = find_dependency_conflicts(*r_.capability, *r_.reads, *r_.writes);
    JEQ_TRY(conflicts);
    if (!conflicts->empty()) return stale(std::move(*conflicts));
    auto pinned = pin_commit_parents(r_.capability->root_fd(), *r_.reads, plan_.operations);
    if (!pinned.ok()) {
      if (const auto* st = pinned.error().get<Stale>()) return stale(st->conflicts);
      return err(pinned.error());
    }
    PinnedParents parents = std::move(*pinned);
    if (auto f = reached({FP::Revalidated, 0})) return err(*f);

    auto committing =
        r_.store->transition(r_.transaction, TransactionState::Revalidating, TransactionState::Committing);
    JEQ_TRY(committing);
    if (auto f = reached({FP::CommitStatePersisted, 0})) return err(*f);

    const std::vector<PlanOperation>& ops = plan_.operations;
    if (ops.size() > size_t{std::numeric_limits<uint32_t>::max()} + 1) {
      return err(PlanError::plain(PlanError::Kind::CountNotEncodable));
    }
    std::vector<NodeWitness> witnesses;
    witnesses.reserve(ops.size());
    // Where each operation's intent begins in the journal, so that an
    // operation taken back leaves no record.
    std::vector<uint64_t> intents;
    intents.reserve(ops.size());
    QuarantinedNodes quarantined;
    Held w{parents, *journal, witnesses, intents, stage->get(), quarantine->get()};
    if (!ops.empty()) {
      intents.push_back(journal->size());
      JEQ_TRY(write_intent(*journal, 0, parents, stage->get(), ops[0]));
      if (auto s = journal->sync(); !s.ok()) return err(IoStep{"sync commit intent", s.error()});
      if (auto f = reached({FP::IntentSynced, 0})) return err(*f);
    }
    for (size_t i = 0; i < ops.size(); ++i) {
      auto index = static_cast<uint32_t>(i);
      const PlanOperation& op = ops[i];
      auto parent = find_parent(parents, op);
      JEQ_TRY(parent);
      auto applied = apply_plan_operation(index, op, *parent, stage->get(), quarantine->get(), quarantined);
      if (!applied.ok()) {
        if (!host_changed(applied.error())) return err(applied.take_error());
        return take_back(w, i + 1, change_at(op, *parent, applied.error()), applied.take_error());
      }
      witnesses.push_back(applied->witness);
      if (auto f = reached({FP::OperationApplied, index})) return err(*f);
      if (applied->created.valid()) parents.insert_or_assign(op.path, std::move(applied->created));
      // The parent is proven where it was pinned after the change, not
      // before: a host that moved it away meanwhile has the change outside
      // the workspace, and it is taken back before anything goes on.
      auto away = parent_moved(r_.capability->root_fd(), split_path(op.path).parent, *parent);
      JEQ_TRY(away);
      if (*away) return take_back(w, i + 1, **away, std::nullopt);

      // The done record and the next intent share one flush: the next
      // operation waits for both, and a power loss keeps a prefix of the
      // journal, so the intent is never durable without the done record.
      auto done = journal->append_done(index, applied->witness);
      if (!done.ok()) return err(IoStep{"sync commit completion", done.error()});
      bool more = i + 1 < ops.size();
      if (more) {
        intents.push_back(journal->size());
        JEQ_TRY(write_intent(*journal, index + 1, parents, stage->get(), ops[i + 1]));
      }
      if (auto s = journal->sync(); !s.ok()) return err(IoStep{"sync commit completion", s.error()});
      if (auto f = reached({FP::DoneSynced, index})) return err(*f);
      if (more) {
        if (auto f = reached({FP::IntentSynced, index + 1})) return err(*f);
      }
    }

    for (size_t i = plan_.operations.size(); i-- > 0;) {
      JEQ_TRY(clear_ownership_markers(plan_.transaction, static_cast<uint32_t>(i), plan_.operations[i], parents,
                                      witnesses[i]));
    }
    if (auto f = reached({FP::OwnershipMarkersCleared, 0})) return err(*f);

    auto verified = verify_committed_state(r_.capability->root_fd(), plan_.expected_states);
    // Every change is proven inside the workspace only with every parent it
    // was made in still at its path, after the final states were read: a
    // deletion leaves nothing for the verification to miss.
    for (const auto& [path, fd] : parents) {
      auto away = parent_moved(r_.capability->root_fd(), path, fd.get());
      JEQ_TRY(away);
      if (*away) return take_back(w, ops.size(), **away, std::nullopt);
    }
    if (!verified.ok()) {
      if (const auto* v = verified.error().get<VerificationFailed>()) {
        NodeConflict changed = v->conflict;
        return take_back(w, ops.size(), std::move(changed), verified.take_error());
      }
      return err(verified.take_error());
    }
    if (auto f = reached({FP::Verified, 0})) return err(*f);

    JEQ_TRY(pin_workspace_root(*r_.capability));
    // Durable whole under its name before the store may say Committed.
    if (auto m = write_commit_marker(r_.transaction_dir, plan_.transaction); !m.ok()) {
      return err(IoStep{"sync commit-complete marker", m.error()});
    }
    JEQ_TRY(pin_workspace_root(*r_.capability));
    if (auto f = reached({FP::CommitMarkerSynced, 0})) return err(*f);

    auto committed = r_.store->transition(r_.transaction, TransactionState::Committing, TransactionState::Committed);
    JEQ_TRY(committed);
    if (auto f = reached({FP::CommittedStatePersisted, 0})) return err(*f);
    return CommitSummary{plan_.operations.size(), plan_.expected_states.size()};
  }

 private:
  // What the commit holds that its take-back works with.
  struct Held {
    const PinnedParents& parents;
    CommitJournal& journal;
    const std::vector<NodeWitness>& witnesses;
    const std::vector<uint64_t>& intents;
    int stage;
    int quarantine;
  };

  // The commit's first `count` operations are taken back once the host
  // changed what the commit works on (`changed`): a parent moved away, a
  // node replaced, removed or renamed, or swapped, written into or added to
  // while the commit moved it. The walk is recovery's own
  // (commit/rollback.h), each operation reached through the handle it was
  // applied with, so a take-back cut off anywhere is finished by recovery
  // the same way; after each operation undone, with its quarantine slot
  // empty, the journal is cut back to before its intent. Taken back whole,
  // the commit is Stale, naming the nodes it kept aside, and its directory
  // holds nothing recovery must undo. Where an operation cannot be taken
  // back (neither back to its path nor aside), the journal keeps its record
  // and every one after it, the operations independent of it are still
  // taken back, and the commit is left to recovery with `failure` (or,
  // after a moved parent, the conflict met), naming what it kept aside.
  Result<CommitSummary, CommitError> take_back(const Held& w, size_t count, NodeConflict changed,
                                               std::optional<CommitError> failure) const {
    auto journal = CommitJournal::read(r_.transaction_dir, r_.capability->limits.max_journal_bytes);
    if (!journal.ok()) return err(failure ? std::move(*failure) : journal.take_error());
    for (size_t j = 0; j < w.witnesses.size() && j < count; ++j) {
      journal->dones.insert_or_assign(static_cast<uint32_t>(j), w.witnesses[j]);
    }
    KeptAside kept(r_.capability->root_fd(), r_.capability->runtime->get());
    auto cut = [&](uint32_t index) {
      seam::reach("before-take-back-cut");
      return index < w.intents.size() && w.journal.cut(w.intents[index]).ok();
    };
    auto back = take_back_commit(
        TakeBack{plan_, *journal, count, r_.capability->root_fd(), w.parents, w.stage, w.quarantine, kept, cut});
    if (!back.ok()) {
      std::vector<KeptNode> left = kept.take();
      if (failure && left.empty()) return err(std::move(*failure));
      const RecoveryConflict& first = back.error();
      std::string reason = first.reason + (first.path ? " at " + first.path->text() : "");
      if (failure) reason = failure->text() + "; " + reason;
      // What was kept aside before the walk met its conflict is named here:
      // the recovery that finishes the take-back finds it gone already.
      for (const KeptNode& k : left) reason += "; " + k.path.text() + " kept aside at " + k.place;
      return err(IoStep{"take back the commit after " + changed.path.text() + " changed",
                        IoError::own(IoErrorKind::Other, std::move(reason))});
    }
    return err(Stale{{std::move(changed)}, kept.take()});
  }

  std::optional<CommitError> reached(CommitFaultPoint point) const {
    if (r_.fault_hook && r_.fault_hook(point)) return CommitError(InjectedFault{point});
    return std::nullopt;
  }

  Result<CommitSummary, CommitError> stale(std::vector<DependencyConflict> conflicts) const {
    auto moved = r_.store->transition(r_.transaction, TransactionState::Revalidating, TransactionState::Stale);
    JEQ_TRY(moved);
    return err(Stale{std::move(conflicts)});
  }

  const CommitRequest& r_;
  const CommitPlan& plan_;
};

}  // namespace

Result<CommitSummary, CommitError> run_commit_protocol(const CommitRequest& request) { return Protocol(request).run(); }

}  // namespace jeq::commit
