// Recovery decides from what is on disk: every directory under
// ".jeq-runtime/transactions", whatever its name, is read before anything is
// done to it, and the store's record only says which transitions follow.
// A record is never taken as proof that the workspace is untouched, because a
// lost frame of the state log, a renamed or a deleted directory must never
// end in success over a tree with files missing.
//
// What a directory shows, and what recovery does (in name order):
//
//   started commit: a journal record past its header, a quarantined node,
//   a completion marker, or an entry no commit writes
//     valid marker                      finalize: verify the final states,
//                                       record Committed, remove
//     no marker                         roll back from plan and journal by
//                                       their witnesses, record Failed, remove
//     anything it cannot account for    conflict, the directory kept as it is
//   never started: none of the above
//     record Reserved or Revalidating   record Failed, remove unread
//     record Stale                      remove unread
//     any other record, or none         roll back from the plan alone (the
//                                       workspace is searched for what it
//                                       installed), as above
//   "{id}.retired": a removal cut off after its rename, in any part deleted
//     record Committed, or none         settled: delete
//     record Failed or Stale, and       settled: delete
//       nothing in quarantine
//     anything else                     read and settled as "{id}" is
//   Reserved record whose reservation   left alone with its directory: its
//     lock is held                      commit is alive and has not begun
//
// Then the records without a directory:
//   Revalidating                        record Failed (a commit killed before
//                                       it made its directory changed nothing)
//   Committing or RecoveryRequired      conflict naming the transaction: its
//                                       commit may have changed the workspace
//                                       and nothing is left to undo it from
//   Reserved                            nothing: a later commit takes over a
//                                       reservation whose holder is gone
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
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "commit/apply.h"
#include "commit/cleanup.h"
#include "commit/journal.h"
#include "commit/plan.h"
#include "commit/revalidate.h"
#include "commit/rollback.h"
#include "host/beneath.h"
#include "host/pin.h"
#include "runtime/dir_stream.h"
#include "runtime/reservation_hold.h"
#include "runtime/runtime.h"
#include "unicode/utf8.h"

namespace jeq::runtime {

namespace {

using commit::CommitError;
using commit::IoStep;
using commit::RecoveryConflict;
using store::StoreError;

constexpr const char* kNoDurablePlan = "transaction directory has no durable plan";

// The names of the directories under "transactions", ascending by their
// bytes, retired ones included. The kind of each entry is asked of the file
// system: entry types a listing may leave unknown would otherwise hide a
// directory.
Result<std::vector<std::string>, CommitError> transaction_names(int transactions) {
  auto listing = host::open_beneath(transactions, ".", O_RDONLY | O_DIRECTORY);
  if (!listing.ok()) return err(IoStep{"enumerate recovery journals", listing.take_error()});
  auto stream = DirStream::open(std::move(*listing));
  if (!stream.ok()) return err(IoStep{"enumerate recovery journals", stream.take_error()});
  std::vector<std::string> names;
  for (;;) {
    auto next = stream->next();
    if (!next.ok()) return err(IoStep{"enumerate recovery journal", next.take_error()});
    if (*next == nullptr) break;
    const std::string_view name(*next);
    struct stat st;
    if (::fstatat(stream->fd(), *next, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return err(IoStep{"enumerate recovery journal", host::last_error()});
    }
    if (!S_ISDIR(st.st_mode)) continue;
    if (!unicode::check_utf8(name).ok()) {
      return err(IoStep{"decode recovery transaction name",
                        host::IoError::own(host::IoErrorKind::InvalidData, "non-UTF-8 transaction name")});
    }
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether anything lies in the directory's quarantine: a node a commit
// moved out of the workspace and no rollback has put back.
Result<bool, CommitError> quarantine_holds_nodes(int tx) {
  auto q = host::open_beneath(tx, commit::kQuarantineName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!q.ok()) {
    if (q.error().os_code() == ENOENT) return false;
    return err(IoStep{"inspect recovery quarantine", q.take_error()});
  }
  auto stream = DirStream::open(std::move(*q));
  if (!stream.ok()) return err(IoStep{"inspect recovery quarantine", stream.take_error()});
  auto first = stream->next();
  if (!first.ok()) return err(IoStep{"inspect recovery quarantine", first.take_error()});
  return *first != nullptr;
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
    std::optional<TransactionState> state;
    if (named) {
      auto stored = store_.get(*named);
      if (stored.ok()) {
        state = stored->state;
      } else if (stored.error().kind != StoreError::Kind::Unknown) {
        return err(CommitError(stored.take_error()));
      }
    }
    // A commit holds its reservation's lock until it ends, and while its
    // record is Reserved it has not begun: it waits for the workspace lock
    // held here. Its name is no business of this pass.
    std::optional<ReservationHold> hold;
    if (state == TransactionState::Reserved) {
      auto taken = ReservationHold::try_take(reservations_, *named);
      if (!taken.ok()) return err(IoStep{"test transaction reservation", taken.take_error()});
      if (!*taken) return {};
      hold.emplace(std::move(**taken));
    }

    auto tx = host::pin_internal_directory(transactions_, dir);
    if (!tx.ok()) return err(IoStep{"open recovery transaction", tx.take_error()});
    JEQ_TRY(commit::remove_leftover_temporaries(tx->get()));
    if (dir != name && named) {
      auto settled = retired_and_settled(tx->get(), state);
      JEQ_TRY(settled);
      if (*settled) {
        tx->reset();
        JEQ_TRY(commit::remove_transaction_workspace(transactions_, dir));
        return {};
      }
    }

    auto never_started = commit::commit_never_started(tx->get());
    JEQ_TRY(never_started);
    if (*never_started && state) {
      switch (*state) {
        case TransactionState::Reserved:
        case TransactionState::Revalidating: tx->reset(); return untouched(dir, *named, *state);
        case TransactionState::Stale: tx->reset(); return remove(dir);
        default: break;
      }
    }

    const commit::CommitLimits& lim = workspace_.limits;
    auto plan = commit::read_durable_plan(tx->get(), lim.max_plan_bytes, lim.max_operations, lim.max_path_bytes);
    if (!plan.ok() && !plan_missing(plan.error())) return err(plan.take_error());
    if (plan.ok() && vfs::digest_hex(plan->transaction) != name)
      return err(CommitError(
          RecoveryConflict{plan->transaction, "transaction directory name does not match durable plan", std::nullopt}));

    if (!plan.ok() && (!*never_started || !named)) {
      conflict({named.value_or(TransactionId{}), kNoDurablePlan, std::nullopt});
      return {};
    }
    const TransactionId id = plan.ok() ? plan->transaction : *named;
    if (*never_started) {
      // No record and nothing quarantined; with a plan, the workspace is
      // still searched for what a journal that lost its records would not
      // show (installed files above all), as the rollback below does.
      std::optional<host::Fd> stage, quarantine;
      if (plan.ok()) {
        auto s = host::pin_internal_directory(tx->get(), commit::kStageName);
        auto q = host::pin_internal_directory(tx->get(), commit::kQuarantineName);
        if (s.ok() && q.ok()) {
          stage = std::move(*s);
          quarantine = std::move(*q);
        }
      }
      tx->reset();
      return roll_back(dir, id, [&] {
        if (!stage) return Result<void, RecoveryConflict>();
        return commit::rollback_incomplete_commit(workspace_.root_fd(), *plan, commit::JournalState{}, stage->get(),
                                                  quarantine->get());
      });
    }

    auto marker = commit::read_commit_marker(tx->get(), id);
    JEQ_TRY(marker);
    if (*marker) {
      tx->reset();
      return finalize(dir, *plan);
    }
    auto journal = commit::CommitJournal::read(tx->get(), lim.max_journal_bytes);
    JEQ_TRY(journal);
    auto stage = host::pin_internal_directory(tx->get(), commit::kStageName);
    if (!stage.ok()) return err(IoStep{"open recovery staging directory", stage.take_error()});
    auto quarantine = host::pin_internal_directory(tx->get(), commit::kQuarantineName);
    if (!quarantine.ok()) return err(IoStep{"open recovery quarantine directory", quarantine.take_error()});
    tx->reset();
    return roll_back(dir, id, [&] {
      return commit::rollback_incomplete_commit(workspace_.root_fd(), *plan, *journal, stage->get(), quarantine->get());
    });
  }

  // The records whose commit left no directory. Revalidating and Committing
  // are recorded only under the workspace lock that recovery holds, so none
  // of them belongs to a commit still running. A commit killed before it
  // made its directory changed nothing; one that was Committing may have,
  // and without its directory nothing proves what.
  Result<void, CommitError> settle_records_without_directory() {
    for (TransactionState s :
         {TransactionState::Revalidating, TransactionState::Committing, TransactionState::RecoveryRequired}) {
      auto ids = store_.in_state(s);
      if (!ids.ok()) return err(CommitError(ids.take_error()));
      for (const TransactionId& id : *ids) {
        const std::string name = vfs::digest_hex(id);
        auto live = present(name);
        JEQ_TRY(live);
        auto retired = present(name + std::string(commit::kRetiredSuffix));
        JEQ_TRY(retired);
        // A directory still there was read above and kept with its conflict.
        if (*live || *retired) continue;
        if (s != TransactionState::Revalidating) {
          conflict({id, "transaction directory is missing while transaction is " + std::string(store::state_name(s)),
                    std::nullopt});
          continue;
        }
        if (auto moved = store_.transition(id, s, TransactionState::Failed); !moved.ok())
          return err(CommitError(moved.take_error()));
        ++report.rolled_back;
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

  Result<bool, CommitError> present(const std::string& name) const {
    struct stat st;
    if (::fstatat(transactions_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    return err(IoStep{"inspect recovery transaction", host::last_error()});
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

  Result<void, CommitError> finalize(const std::string& dir, const commit::CommitPlan& plan) {
    const TransactionId& id = plan.transaction;
    if (!commit::verify_committed_state(workspace_.root_fd(), plan.expected_states).ok()) {
      conflict({id, "durable commit marker exists but final state no longer verifies", std::nullopt});
      return {};
    }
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
    if (auto undone = undo(); !undone.ok()) {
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
  JEQ_TRY(commit::pin_workspace_root(workspace));
  const int transactions = directory.transactions->get();
  auto names = transaction_names(transactions);
  JEQ_TRY(names);
  Recovery recovery(directory, workspace, store, reservations);
  // Retired directories first: settling "{id}" retires it under the name
  // that may still hold an earlier one.
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& name : *names) {
      const bool retired = commit::is_retired_name(name);
      if (retired != (pass == 0)) continue;
      const std::string tx = retired ? name.substr(0, name.size() - commit::kRetiredSuffix.size()) : name;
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
  return std::move(*report);
}

}  // namespace jeq::runtime
