// Recovery decides from what is on disk: every entry under
// ".jeq-runtime/transactions", whatever its name and kind, is read before
// anything is done to it, and the store's record only says which
// transitions follow. A record is never taken as proof that the workspace
// is untouched, because a lost frame of the state log, a renamed, deleted or
// replaced directory must never end in success over a tree with files
// missing.
//
// What a directory shows, and what recovery does (in name order):
//
//   a name neither "{id}" nor           conflict naming the entry (bytes
//     "{id}.retired"                    that are no UTF-8 escaped), which is
//                                       left untouched
//   a directory, or its plan, journal,  conflict naming the node and its
//     marker, stage or quarantine, or   owner; nothing in it is read or
//     a staged node, another user's     removed
//   a plan, journal or marker that is   error naming it ("it is a FIFO, not
//     no regular file, a stage or       a regular file"); nothing is opened
//     quarantine that is no directory
//   started commit: a journal record past its header, a quarantined node,
//   a completion marker, or an entry no commit writes
//     valid marker                      finalize: the commit is complete;
//                                       record Committed, report each path
//                                       the host changed since, remove
//     no marker                         roll back from plan and journal by
//                                       their witnesses, record Failed, remove
//     anything it cannot account for    conflict, the directory kept as it is
//   never started: none of the above; with a durable plan, the workspace
//   is first searched for what the plan installed (a journal that lost its
//   records and a record that lost its Committing frame show nothing), and
//   what proves itself the commit's own is undone; a node at a planned path
//   that proves nothing is the host's and is left as it stands
//     record Reserved or Revalidating   record Failed, remove
//     record Stale                      remove
//     any other record, or none         as a rollback above
//   "{id}.retired" (with any number of suffixes): a removal cut off after
//   its rename, in any part deleted; its deletion is finished in place
//     record Committed, or none         settled: delete
//     record Failed or Stale, and       settled: delete
//       nothing in quarantine
//     anything else                     read and settled as "{id}" is
//   Reserved record whose reservation   left alone with its directory: its
//     lock is held                      commit is alive and has not begun
//
// Then the records without a directory, where "{id}" and "{id}.retired"
// are missing or hold something else (a file, a link, a FIFO: never
// followed, opened or removed):
//   Revalidating                        record Failed (a commit killed before
//                                       it made its directory changed nothing)
//   Committing or RecoveryRequired      conflict naming the transaction and
//                                       what stands in its directory's place:
//                                       its commit may have changed the
//                                       workspace and nothing is left to undo
//                                       it from
//   Reserved                            nothing: a later commit takes over a
//                                       reservation whose holder is gone
// Other entries that are no directory are left alone.
//
// Every transaction a directory was read for has its kept places listed
// afterwards (runtime/kept_listing.h): a node an earlier process kept
// aside and never reported is reported by the pass that settles it.
//
// Nothing read is trusted for its names: links are never followed, a plan
// must name the directory it lies in, and a damaged journal or marker ends
// recovery with its error rather than being read as absent.
#include "runtime/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "commit/apply.h"
#include "commit/cleanup.h"
#include "commit/journal.h"
#include "commit/observe.h"
#include "commit/plan.h"
#include "commit/revalidate.h"
#include "commit/rollback.h"
#include "host/beneath.h"
#include "host/pin.h"
#include "runtime/dir_stream.h"
#include "runtime/kept_listing.h"
#include "runtime/reservation_hold.h"
#include "runtime/runtime.h"
#include "runtime/transaction_entries.h"

namespace jeq::runtime {

namespace {

using commit::CommitError;
using commit::IoStep;
using commit::RecoveryConflict;
using store::StoreError;

constexpr const char* kNoDurablePlan = "transaction directory has no durable plan";

// Whether anything lies in the directory's quarantine: a node a commit
// moved out of the workspace and no rollback has put back (the mark an
// undo leaves of an original it put back is none).
Result<bool, CommitError> quarantine_holds_nodes(int tx) {
  auto q = host::pin_internal_directory(tx, commit::kQuarantineName);
  if (!q.ok()) {
    if (q.error().os_code() == ENOENT) return false;
    return err(IoStep{"inspect recovery quarantine", q.take_error()});
  }
  auto stream = DirStream::open(std::move(*q));
  if (!stream.ok()) return err(IoStep{"inspect recovery quarantine", stream.take_error()});
  for (;;) {
    auto name = stream->next();
    if (!name.ok()) return err(IoStep{"inspect recovery quarantine", name.take_error()});
    if (*name == nullptr) return false;
    if (!commit::is_put_back_mark(*name)) return true;
  }
}

// The id a directory name spells in 64 lower-case hexadecimal digits.
std::optional<TransactionId> id_of_name(const std::string& name) {
  auto id = vfs::digest_from_hex(name);
  if (!id || vfs::digest_hex(*id) != name) return std::nullopt;
  return id;
}

// A plan that is absent or does not decode, as a crash before PlanSynced
// leaves it; every other failure to read it is an error.
bool plan_missing(const CommitError& e) {
  if (e.kind() == CommitError::Kind::PlanDecode) return true;
  const auto* io = e.get<IoStep>();
  return io != nullptr && io->source.os_code() == ENOENT;
}

std::string journal_conflict(TransactionState s) {
  if (s == TransactionState::Rejected) return "recovery journal exists in an unknown transaction state";
  return "recovery journal exists while transaction is " + std::string(store::state_name(s));
}
std::string marker_conflict(TransactionState s) {
  if (s == TransactionState::Rejected) return "commit marker exists in an unknown transaction state";
  return "commit marker exists while transaction is " + std::string(store::state_name(s));
}

// The search of the workspace for what a plan installed, where the journal
// shows nothing: only nodes that prove themselves the commit's own (the
// staged inode, the ownership marker, a link that is one node with its
// staged name) are undone. Whatever else stands at a planned path is the
// host's, as it is wherever a commit was cut off before its first intent
// (while it staged, above all): a link of the host's that reads as the
// planned one proves nothing, and neither does a staged link gone missing.
// Without its staging and quarantine directories nothing can prove itself,
// and nothing is undone.
class PlanSearch {
 public:
  PlanSearch(int tx, const commit::CommitPlan& plan, int root) : plan_(plan), root_(root) {
    auto s = host::pin_internal_directory(tx, commit::kStageName);
    auto q = host::pin_internal_directory(tx, commit::kQuarantineName);
    if (s.ok() && q.ok()) {
      stage_ = std::move(*s);
      quarantine_ = std::move(*q);
    }
  }

  Result<void, RecoveryConflict> run(std::vector<commit::KeptNode>& kept) const {
    if (!stage_) return {};
    return commit::undo_proven_operations(root_, plan_, stage_->get(), quarantine_->get(), &kept);
  }

 private:
  const commit::CommitPlan& plan_;
  int root_;
  std::optional<host::Fd> stage_, quarantine_;
};

// One pass over "transactions", under the exclusive workspace lock.
class Recovery {
 public:
  Recovery(const commit::RuntimeDirectory& directory, const commit::WorkspaceCapability& workspace,
           const store::TransactionStore& store, int reservations)
      : transactions_(directory.transactions->get()),
        workspace_(workspace),
        store_(store),
        reservations_(reservations) {}

  // Settles the directory `dir`; `name` is the transaction's name it stands
  // for (the directory's own, or a retired one's without its suffix). A
  // conflict is recorded and is no error.
  Result<void, CommitError> settle(const std::string& dir, const std::string& name) {
    const std::optional<TransactionId> named = id_of_name(name);
    if (!named) {
      stray(dir);
      return {};
    }
    const TransactionId& id = *named;
    std::optional<TransactionState> state;
    auto stored = store_.get(id);
    if (stored.ok()) {
      state = stored->state;
    } else if (stored.error().kind != StoreError::Kind::Unknown) {
      return err(CommitError(stored.take_error()));
    }
    // A commit holds its reservation's lock until it ends, and while its
    // record is Reserved it has not begun: it waits for the workspace lock
    // held here. Its name is no business of this pass.
    std::optional<ReservationHold> hold;
    if (state == TransactionState::Reserved) {
      auto taken = ReservationHold::try_take(reservations_, id);
      if (!taken.ok()) return err(IoStep{"test transaction reservation", taken.take_error()});
      if (!*taken) return {};
      hold.emplace(std::move(**taken));
    }

    if (auto foreign = foreign_transaction_node(transactions_, dir)) {
      conflict({id, std::move(*foreign), std::nullopt});
      return {};
    }
    plan_.reset();
    JEQ_TRY(settle_directory(dir, name, id, state));
    return list_kept(id);
  }

  // Reads and settles the directory `dir` of transaction `id`, whose
  // record was in `state` when the pass began.
  Result<void, CommitError> settle_directory(const std::string& dir, const std::string& name, const TransactionId& id,
                                             std::optional<TransactionState> state) {
    auto tx = host::pin_internal_directory(transactions_, dir);
    if (!tx.ok()) {
      return err(commit::IoAt{"open recovery transaction",
                              std::string(kTransactionsPath) + "/" + escaped_entry_name(dir), tx.take_error()});
    }
    JEQ_TRY(commit::remove_leftover_temporaries(tx->get()));
    if (dir != name) {
      auto settled = retired_and_settled(tx->get(), state);
      JEQ_TRY(settled);
      if (*settled) {
        // Its plan, where the removal left it, tells its kept places apart.
        read_plan(tx->get(), name);
        tx->reset();
        JEQ_TRY(commit::remove_transaction_workspace(transactions_, dir));
        return {};
      }
    }
    JEQ_TRY(check_transaction_layout(tx->get(), dir));

    auto never_started = commit::commit_never_started(tx->get());
    JEQ_TRY(never_started);
    const commit::CommitLimits& lim = workspace_.limits;
    auto plan = commit::read_durable_plan(tx->get(), lim.max_plan_bytes, lim.max_operations, lim.max_path_bytes);
    if (!plan.ok() && !plan_missing(plan.error())) return err(plan.take_error());
    if (plan.ok() && vfs::digest_hex(plan->transaction) != name)
      return err(CommitError(
          RecoveryConflict{plan->transaction, "transaction directory name does not match durable plan", std::nullopt}));
    if (plan.ok()) plan_.emplace(std::move(*plan));

    if (*never_started) {
      // Nothing recorded and nothing quarantined. A durable plan is still
      // no proof that nothing was installed: a journal that lost its
      // records (and a state log that lost its Committing frame) would not
      // show it, so the workspace is searched for what the plan installed
      // before anything else is decided.
      std::optional<PlanSearch> search;
      if (plan_) search.emplace(tx->get(), *plan_, workspace_.root_fd());
      tx->reset();
      const bool reserved = state == TransactionState::Reserved || state == TransactionState::Revalidating;
      if (reserved && !search) return untouched(dir, id, *state);
      if (state == TransactionState::Stale) {
        if (search) {
          std::vector<commit::KeptNode> kept;
          auto undone = search->run(kept);
          keep(std::move(kept));
          if (!undone.ok()) {
            conflict(undone.take_error());
            return {};
          }
        }
        return remove(dir);
      }
      return roll_back(dir, id, [&](std::vector<commit::KeptNode>& kept) {
        return search ? search->run(kept) : Result<void, RecoveryConflict>();
      });
    }
    if (!plan_) {
      conflict({id, kNoDurablePlan, std::nullopt});
      return {};
    }

    auto marker = commit::read_commit_marker(tx->get(), id);
    JEQ_TRY(marker);
    if (*marker) {
      tx->reset();
      return finalize(dir, *plan_);
    }
    auto journal = commit::CommitJournal::read(tx->get(), lim.max_journal_bytes);
    JEQ_TRY(journal);
    auto stage = host::pin_internal_directory(tx->get(), commit::kStageName);
    if (!stage.ok()) return err(IoStep{"open recovery staging directory", stage.take_error()});
    auto quarantine = host::pin_internal_directory(tx->get(), commit::kQuarantineName);
    if (!quarantine.ok()) return err(IoStep{"open recovery quarantine directory", quarantine.take_error()});
    tx->reset();
    return roll_back(dir, id, [&](std::vector<commit::KeptNode>& kept) {
      return commit::rollback_incomplete_commit(workspace_.root_fd(), *plan_, *journal, stage->get(), quarantine->get(),
                                                &kept);
    });
  }

  // The records whose commit left no directory. Revalidating and Committing
  // are recorded only under the workspace lock that recovery holds, so none
  // of them belongs to a commit still running. A commit killed before it
  // made its directory changed nothing; one that was Committing may have,
  // and without its directory nothing proves what. Something else under
  // its name (a file, a link, a FIFO) is no directory either: it is never
  // followed or opened, and it proves nothing.
  Result<void, CommitError> settle_records_without_directory() {
    for (TransactionState s :
         {TransactionState::Revalidating, TransactionState::Committing, TransactionState::RecoveryRequired}) {
      auto ids = store_.in_state(s);
      if (!ids.ok()) return err(CommitError(ids.take_error()));
      for (const TransactionId& id : *ids) {
        const std::string name = vfs::digest_hex(id);
        auto live = kind_under_transactions(name);
        JEQ_TRY(live);
        auto retired = kind_under_transactions(name + std::string(commit::kRetiredSuffix));
        JEQ_TRY(retired);
        // A directory still there was read above and kept with its conflict.
        if (S_ISDIR(*live) || S_ISDIR(*retired)) continue;
        if (s == TransactionState::Revalidating) {
          if (auto moved = store_.transition(id, s, TransactionState::Failed); !moved.ok())
            return err(CommitError(moved.take_error()));
          ++report.rolled_back;
          continue;
        }
        const std::string while_state = " while transaction is " + std::string(store::state_name(s));
        std::string reason;
        if (*live != 0) {
          reason = "transaction directory is " + std::string(kind_text(*live)) + while_state;
        } else if (*retired != 0) {
          reason = "retired transaction directory is " + std::string(kind_text(*retired)) + while_state;
        } else {
          reason = "transaction directory is missing" + while_state;
        }
        conflict({id, std::move(reason), std::nullopt});
      }
    }
    return {};
  }

  // The lock files of reservations whose holder is gone go; a Reserved
  // record among them stays Reserved for the next commit to take over.
  void release_abandoned_holds() {
    auto ids = list_holds(reservations_);
    if (!ids.ok()) return;
    for (const TransactionId& id : *ids) (void)ReservationHold::try_take(reservations_, id);
  }

  RecoveryReport report;

 private:
  void conflict(RecoveryConflict c) { report.conflicts.push_back(std::move(c)); }

  // The report names each kept node by its host path.
  void keep(std::vector<commit::KeptNode> kept) {
    for (commit::KeptNode& k : kept) {
      k.place = workspace_.path + "/" + k.place;
      report.kept_aside.push_back(std::move(k));
    }
  }

  // The plan of a directory about to be deleted unread, where it is still
  // whole and its own.
  void read_plan(int tx, const std::string& name) {
    const commit::CommitLimits& lim = workspace_.limits;
    auto plan = commit::read_durable_plan(tx, lim.max_plan_bytes, lim.max_operations, lim.max_path_bytes);
    if (plan.ok() && vfs::digest_hex(plan->transaction) == name) plan_.emplace(std::move(*plan));
  }

  // Reports what waits at the transaction's kept places and this pass has
  // not reported yet.
  Result<void, CommitError> list_kept(const TransactionId& id) {
    auto listed = list_kept_nodes(workspace_.runtime->get(), id, plan_ ? &*plan_ : nullptr);
    plan_.reset();
    if (!listed.ok()) return err(IoStep{"list kept originals", listed.take_error()});
    std::vector<commit::KeptNode> unreported;
    for (commit::KeptNode& k : *listed) {
      const std::string place = workspace_.path + "/" + k.place;
      const bool reported = std::any_of(report.kept_aside.begin(), report.kept_aside.end(),
                                        [&](const commit::KeptNode& r) { return r.place == place; });
      if (!reported) unreported.push_back(std::move(k));
    }
    keep(std::move(unreported));
    return {};
  }

  Result<mode_t, CommitError> kind_under_transactions(const std::string& name) const {
    auto kind = entry_kind(transactions_, name);
    if (!kind.ok()) return err(IoStep{"inspect recovery transaction", kind.take_error()});
    return *kind;
  }

  // A directory under "transactions" whose name is no transaction's (a name
  // that is no UTF-8 among them): no commit made it, so nothing in it is
  // recovery's to read or remove, and a commit's directory renamed to it
  // leaves its record without a directory, which is reported on its own.
  void stray(const std::string& dir) {
    conflict({kNoTransaction,
              std::string(kTransactionsPath) + "/" + escaped_entry_name(dir) +
                  " is not a transaction directory; recovery leaves it untouched until it is moved elsewhere",
              std::nullopt});
  }

  // Whether a retired directory belongs to a commit already settled. A
  // removal deletes what it retired in no particular order, and a power loss
  // keeps any part of that, so its contents prove nothing but this: a
  // rollback leaves nothing in quarantine, and a deletion takes things away.
  // The store's record must say the commit was settled (Committed, Failed or
  // Stale; or no record, as for a directory settled as orphaned), and a
  // Failed or Stale one must have nothing left in quarantine.
  Result<bool, CommitError> retired_and_settled(int tx, std::optional<TransactionState> state) const {
    if (!state || state == TransactionState::Committed) return true;
    if (state != TransactionState::Failed && state != TransactionState::Stale) return false;
    auto held = quarantine_holds_nodes(tx);
    JEQ_TRY(held);
    return !*held;
  }

  Result<void, CommitError> remove(const std::string& dir) {
    JEQ_TRY(commit::remove_transaction_workspace(transactions_, dir));
    ++report.cleaned;
    return {};
  }

  // A commit whose record never reached Committing and whose directory
  // shows no change: the directory is retired unread, and the record fails.
  Result<void, CommitError> untouched(const std::string& dir, const TransactionId& id, TransactionState state) {
    if (auto moved = store_.transition(id, state, TransactionState::Failed); !moved.ok())
      return err(CommitError(moved.take_error()));
    ++report.rolled_back;
    return remove(dir);
  }

  // A durable completion marker is written only once every operation was
  // applied and every final state verified: the commit is complete,
  // whatever the host did since. A node that no longer matches is the
  // host's change after it and stays as the host left it, reported; the
  // originals it replaced, in the quarantine, go with the directory, as a
  // completed commit's do.
  Result<void, CommitError> finalize(const std::string& dir, const commit::CommitPlan& plan) {
    const TransactionId& id = plan.transaction;
    auto record = store_.get(id);
    if (!record.ok()) {
      if (record.error().kind != StoreError::Kind::Unknown) return err(CommitError(record.take_error()));
      ++report.orphaned;
    } else {
      switch (record->state) {
        case TransactionState::Committing:
        case TransactionState::RecoveryRequired:
          if (auto moved = store_.transition(id, record->state, TransactionState::Committed); !moved.ok())
            return err(CommitError(moved.take_error()));
          break;
        case TransactionState::Committed: break;
        default: conflict({id, marker_conflict(record->state), std::nullopt}); return {};
      }
    }
    for (const commit::ExpectedState& s : plan.expected_states) {
      // A node that cannot be read is no longer known to be the commit's.
      auto seen = commit::observe_host_node(workspace_.root_fd(), s.path.view(), s.state);
      if (!seen.ok() || !seen->matches) report.changed_after_commit.push_back({id, s.path});
    }
    ++report.finalized_commits;
    return remove(dir);
  }

  // Rolls back with `undo` under the journal table of states; `undo` runs
  // only once the store allows it.
  template <class Undo>
  Result<void, CommitError> roll_back(const std::string& dir, const TransactionId& id, Undo&& undo) {
    auto record = store_.get(id);
    std::optional<TransactionState> state;
    if (record.ok()) {
      state = record->state;
    } else if (record.error().kind != StoreError::Kind::Unknown) {
      return err(CommitError(record.take_error()));
    }
    if (state == TransactionState::Committed) {
      conflict({id, "store says committed but durable commit marker is missing", std::nullopt});
      return {};
    }
    if (state == TransactionState::Committing) {
      auto moved = store_.transition(id, TransactionState::Committing, TransactionState::RecoveryRequired);
      if (!moved.ok()) return err(CommitError(moved.take_error()));
      state = TransactionState::RecoveryRequired;
    }
    std::vector<commit::KeptNode> kept;
    auto undone = undo(kept);
    keep(std::move(kept));
    if (!undone.ok()) {
      conflict(undone.take_error());
      return {};
    }
    if (!state) {
      ++report.orphaned;
    } else {
      switch (*state) {
        case TransactionState::Reserved:
        case TransactionState::Revalidating:
        case TransactionState::RecoveryRequired:
          if (auto moved = store_.transition(id, *state, TransactionState::Failed); !moved.ok())
            return err(CommitError(moved.take_error()));
          break;
        case TransactionState::Failed: break;
        default: conflict({id, journal_conflict(*state), std::nullopt}); return {};
      }
    }
    ++report.rolled_back;
    return remove(dir);
  }

  int transactions_;
  const commit::WorkspaceCapability& workspace_;
  // The plan of the directory being settled, once read.
  std::optional<commit::CommitPlan> plan_;
  const store::TransactionStore& store_;
  int reservations_;
};

}  // namespace

Result<RecoveryReport, commit::CommitError> recover_transactions(const commit::RuntimeDirectory& directory,
                                                                 const commit::WorkspaceCapability& workspace,
                                                                 const store::TransactionStore& store,
                                                                 int reservations) {
  auto lock = directory.lock_exclusive();
  if (!lock.ok()) return err(IoStep{"acquire recovery workspace lock", lock.take_error()});
  return recover_transactions_locked(directory, workspace, store, reservations);
}

Result<RecoveryReport, commit::CommitError> recover_transactions_locked(const commit::RuntimeDirectory& directory,
                                                                        const commit::WorkspaceCapability& workspace,
                                                                        const store::TransactionStore& store,
                                                                        int reservations) {
  JEQ_TRY(commit::pin_workspace_root(workspace));
  const int transactions = directory.transactions->get();
  auto entries = list_transaction_entries(transactions);
  JEQ_TRY(entries);
  Recovery recovery(directory, workspace, store, reservations);
  // Retired directories first: settling "{id}" retires it under the name
  // that may still hold an earlier one. Entries that are no directory are
  // read with the records they would belong to.
  for (int pass = 0; pass < 2; ++pass) {
    for (const TransactionEntry& entry : *entries) {
      if (!entry.is_directory()) continue;
      const std::string& name = entry.name;
      const bool retired = commit::is_retired_name(name);
      if (retired != (pass == 0)) continue;
      const std::string tx(commit::unretired_name(name));
      JEQ_TRY(recovery.settle(name, tx));
    }
  }
  JEQ_TRY(recovery.settle_records_without_directory());
  recovery.release_abandoned_holds();
  JEQ_TRY(commit::pin_workspace_root(workspace));
  return std::move(recovery.report);
}

Result<RecoveryReport, TransactionRuntimeError> TransactionRuntime::recover() const {
  auto report = recover_transactions(directory_, workspace_, store_, reservations_->get());
  JEQ_TRY(report);
  note_recovery(*report);
  return std::move(*report);
}

std::shared_ptr<const RecoveryReport> TransactionRuntime::last_recovery() const {
  std::lock_guard<std::mutex> lock(recovery_mutex_);
  if (!last_recovery_) last_recovery_ = std::make_shared<const RecoveryReport>(startup_report_);
  return last_recovery_;
}

void TransactionRuntime::note_recovery(const RecoveryReport& report) const {
  auto shared = std::make_shared<const RecoveryReport>(report);
  std::lock_guard<std::mutex> lock(recovery_mutex_);
  last_recovery_ = std::move(shared);
}

}  // namespace jeq::runtime
