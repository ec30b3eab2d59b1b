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
#include "runtime/runtime.h"
#include "unicode/utf8.h"

namespace jeq::runtime {

namespace {

using commit::CommitError;
using commit::IoStep;
using commit::RecoveryConflict;
using store::StoreError;

constexpr const char* kNoDurablePlan = "transaction directory has no durable plan";

// The names of the transaction directories, ascending by their bytes. The
// kind of each entry is asked of the file system: entry types a listing may
// leave unknown would otherwise hide a directory.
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
    if (!S_ISDIR(st.st_mode) || commit::is_retired_name(name)) continue;
    if (!unicode::check_utf8(name).ok()) {
      return err(IoStep{"decode recovery transaction name",
                        host::IoError::own(host::IoErrorKind::InvalidData, "non-UTF-8 transaction name")});
    }
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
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
           const store::TransactionStore& store)
      : transactions_(directory.transactions->get()), workspace_(workspace), store_(store) {}

  // Settles one directory; a conflict is recorded and is no error.
  Result<void, CommitError> settle(const std::string& name) {
    const std::optional<TransactionId> named = id_of_name(name);
    // The store decides first. Committing is recorded only once the plan,
    // journal and stage are durable and before the first change, so a
    // commit still Reserved or Revalidating, or found Stale, never touched
    // the workspace: its directory is retired unread. Failed is no such
    // proof: the commit that meets a directory already in its place fails
    // and leaves that directory to be read here.
    if (named) {
      auto stored = store_.get(*named);
      if (stored.ok()) {
        switch (stored->state) {
          case TransactionState::Reserved:
          case TransactionState::Revalidating: return untouched(name, *named, stored->state);
          case TransactionState::Stale: return remove(name);
          default: break;
        }
      } else if (stored.error().kind != StoreError::Kind::Unknown) {
        return err(CommitError(stored.take_error()));
      }
    }

    auto tx = host::pin_internal_directory(transactions_, name);
    if (!tx.ok()) return err(IoStep{"open recovery transaction", tx.take_error()});
    JEQ_TRY(commit::remove_leftover_temporaries(tx->get()));
    const commit::CommitLimits& lim = workspace_.limits;
    auto plan = commit::read_durable_plan(tx->get(), lim.max_plan_bytes, lim.max_operations, lim.max_path_bytes);
    if (!plan.ok() && !plan_missing(plan.error())) return err(plan.take_error());
    if (plan.ok() && vfs::digest_hex(plan->transaction) != name)
      return err(CommitError(
          RecoveryConflict{plan->transaction, "transaction directory name does not match durable plan", std::nullopt}));

    auto never_started = commit::commit_never_started(tx->get());
    JEQ_TRY(never_started);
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
      return roll_back(name, id, [&] {
        if (!stage) return Result<void, RecoveryConflict>();
        return commit::rollback_incomplete_commit(workspace_.root_fd(), *plan, commit::JournalState{}, stage->get(),
                                                  quarantine->get());
      });
    }

    auto marker = commit::read_commit_marker(tx->get(), id);
    JEQ_TRY(marker);
    if (*marker) {
      tx->reset();
      return finalize(name, *plan);
    }
    auto journal = commit::CommitJournal::read(tx->get(), lim.max_journal_bytes);
    JEQ_TRY(journal);
    auto stage = host::pin_internal_directory(tx->get(), commit::kStageName);
    if (!stage.ok()) return err(IoStep{"open recovery staging directory", stage.take_error()});
    auto quarantine = host::pin_internal_directory(tx->get(), commit::kQuarantineName);
    if (!quarantine.ok()) return err(IoStep{"open recovery quarantine directory", quarantine.take_error()});
    tx->reset();
    return roll_back(name, id, [&] {
      return commit::rollback_incomplete_commit(workspace_.root_fd(), *plan, *journal, stage->get(), quarantine->get());
    });
  }

  // A commit killed between its Revalidating record and its transaction
  // directory left only the record. Committing is recorded before any
  // change, so no such commit touched a workspace; and Revalidating only
  // under the workspace lock that recovery holds, so none is still running
  // here (one of another workspace that shares the data directory would
  // fail at its next transition, before any change).
  Result<void, CommitError> settle_revalidating_records() {
    auto ids = store_.in_state(TransactionState::Revalidating);
    if (!ids.ok()) return err(CommitError(ids.take_error()));
    for (const TransactionId& id : *ids) {
      const std::string name = vfs::digest_hex(id);
      struct stat st;
      if (::fstatat(transactions_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        JEQ_TRY(settle(name));
        continue;
      }
      if (errno != ENOENT) return err(IoStep{"inspect recovery transaction", host::last_error()});
      if (auto moved = store_.transition(id, TransactionState::Revalidating, TransactionState::Failed); !moved.ok())
        return err(CommitError(moved.take_error()));
      ++report.rolled_back;
    }
    return {};
  }

  RecoveryReport report;

 private:
  void conflict(RecoveryConflict c) { report.conflicts.push_back(std::move(c)); }

  Result<void, CommitError> remove(const std::string& name) {
    JEQ_TRY(commit::remove_transaction_workspace(transactions_, name));
    ++report.cleaned;
    return {};
  }

  // A commit whose record never reached Committing: its directory is
  // retired unread, and the record fails.
  Result<void, CommitError> untouched(const std::string& name, const TransactionId& id, TransactionState state) {
    if (auto moved = store_.transition(id, state, TransactionState::Failed); !moved.ok())
      return err(CommitError(moved.take_error()));
    ++report.rolled_back;
    return remove(name);
  }

  Result<void, CommitError> finalize(const std::string& name, const commit::CommitPlan& plan) {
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
    return remove(name);
  }

  // Rolls back with `undo` under the journal table of states; `undo` runs
  // only once the store allows it.
  template <class Undo>
  Result<void, CommitError> roll_back(const std::string& name, const TransactionId& id, Undo&& undo) {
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
    return remove(name);
  }

  int transactions_;
  const commit::WorkspaceCapability& workspace_;
  const store::TransactionStore& store_;
};

}  // namespace

Result<RecoveryReport, commit::CommitError> recover_transactions(const commit::RuntimeDirectory& directory,
                                                                 const commit::WorkspaceCapability& workspace,
                                                                 const store::TransactionStore& store) {
  auto lock = directory.lock_exclusive();
  if (!lock.ok()) return err(IoStep{"acquire recovery workspace lock", lock.take_error()});
  JEQ_TRY(commit::pin_workspace_root(workspace));
  const int transactions = directory.transactions->get();
  // A removal cut off after its rename left these; nothing in them is read.
  JEQ_TRY(commit::remove_retired_transaction_workspaces(transactions));
  auto names = transaction_names(transactions);
  JEQ_TRY(names);
  Recovery recovery(directory, workspace, store);
  for (const std::string& name : *names) {
    JEQ_TRY(recovery.settle(name));
  }
  JEQ_TRY(recovery.settle_revalidating_records());
  JEQ_TRY(commit::pin_workspace_root(workspace));
  return std::move(recovery.report);
}

Result<RecoveryReport, TransactionRuntimeError> TransactionRuntime::recover() const {
  auto report = recover_transactions(directory_, workspace_, store_);
  JEQ_TRY(report);
  return std::move(*report);
}

}  // namespace jeq::runtime
