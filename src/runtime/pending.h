// Where a transaction's pending artifact lives after its run: in the
// preview map while it is an automatically approved preview nobody made
// durable, else in the blob store under the artifact identity of its
// store record.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "runtime/runtime_error.h"
#include "store/artifact/pending_artifact.h"
#include "store/record.h"

namespace jeq::runtime {

class TransactionRuntime;

// The record a process-local preview stands for: only an automatically
// approved artifact still in state AutoApproved has one (AutoApproved, no
// grant, no artifact identity yet).
Result<store::TransactionRecord, TransactionRuntimeError> preview_entry_state(const store::PendingArtifact& artifact);

// Keeps an automatically approved preview in the runtime's map. A preview
// whose transaction the store holds as ended (committed, rejected, expired,
// failed, ...; by this runtime or another on the workspace) takes no room:
// when the map would refuse, such entries are dropped and the insertion
// tried once more. A commit or approval of a dropped entry then loads the
// stored artifact and fails as it would have with the entry, naming the
// state. Refusals are the map's (capacity, an id still pending) or the
// store's.
Result<void, TransactionRuntimeError> keep_preview(const TransactionRuntime& runtime, const TransactionId& id,
                                                   store::PendingArtifact&& artifact, uint64_t encoded_size);

}  // namespace jeq::runtime
