// Where a transaction's pending artifact lives after its run: in the
// preview map while it is an automatically approved preview nobody made
// durable, else in the blob store under the artifact identity of its
// store record.
#pragma once

#include "base/result.h"
#include "runtime/runtime_error.h"
#include "store/artifact/pending_artifact.h"
#include "store/record.h"

namespace jeq::runtime {

// The record a process-local preview stands for: only an automatically
// approved artifact still in state AutoApproved has one (AutoApproved, no
// grant, no artifact identity yet).
Result<store::TransactionRecord, TransactionRuntimeError> preview_entry_state(const store::PendingArtifact& artifact);

}  // namespace jeq::runtime
