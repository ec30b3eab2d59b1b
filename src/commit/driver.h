// One commit's durable protocol, from the plan written into the transaction
// directory to the store recording Committed: plan, journal, stage,
// revalidation, the operations between intent and done records, markers
// cleared, verification, completion marker. The caller has reserved the
// transaction, holds the exclusive workspace lock, moved the record to
// Revalidating and created the transaction directory; it settles failures.
#pragma once

#include <cstdint>
#include <functional>

#include "base/bytes.h"
#include "base/result.h"
#include "commit/capability.h"
#include "commit/commit_error.h"
#include "commit/plan.h"
#include "store/blob_store.h"
#include "store/transaction_store.h"
#include "vfs/digest.h"

namespace jeq::commit {

// Runs right after each checkpoint; returning true stops the commit there
// with "injected fault at {}". Only tests arm it.
using FaultHook = std::function<bool(const CommitFaultPoint&)>;

struct CommitRequest {
  const WorkspaceCapability* capability = nullptr;
  int transaction_dir = -1;
  const store::TransactionStore* store = nullptr;
  store::TransactionId transaction{};
  const CommitPlan* plan = nullptr;
  ByteView plan_bytes;
  const vfs::ReadDependencies* reads = nullptr;
  const vfs::WriteDependencies* writes = nullptr;
  const store::BlobStore* blobs = nullptr;
  FaultHook fault_hook;
};

struct CommitSummary {
  uint64_t operations = 0;
  uint64_t verified_paths = 0;
};

Result<CommitSummary, CommitError> run_commit_protocol(const CommitRequest& request);

}  // namespace jeq::commit
