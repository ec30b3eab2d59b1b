// Recovery of interrupted commits: every transaction directory a commit
// left under ".jeq-runtime/transactions" is settled under the exclusive
// workspace lock, in name order; `reservations` is the data directory's
// directory of reservation locks.
#pragma once

#include "base/result.h"
#include "commit/capability.h"
#include "commit/commit_error.h"
#include "commit/runtime_directory.h"
#include "runtime/recovery_report.h"
#include "store/transaction_store.h"

namespace jeq::runtime {

Result<RecoveryReport, commit::CommitError> recover_transactions(const commit::RuntimeDirectory& directory,
                                                                 const commit::WorkspaceCapability& workspace,
                                                                 const store::TransactionStore& store,
                                                                 int reservations);
// The same, for a caller that already holds the exclusive workspace lock.
Result<RecoveryReport, commit::CommitError> recover_transactions_locked(const commit::RuntimeDirectory& directory,
                                                                        const commit::WorkspaceCapability& workspace,
                                                                        const store::TransactionStore& store,
                                                                        int reservations);

}  // namespace jeq::runtime
