// Keeping a transaction that was not denied: its pending artifact is encoded
// and stored durably (blob store, then the transaction record), except for
// an automatically approved preview, which is kept only in the runtime's
// preview map. Either way the receipt gets its final bind-and-store and
// total times.
#pragma once

#include "base/result.h"
#include "runtime/runtime.h"
#include "runtime/stage_clock.h"
#include "store/artifact/pending_artifact.h"
#include "store/record.h"

namespace jeq::runtime {

// `record` carries the id, base snapshot and state (AutoApproved or
// PendingApproval) and no artifact; `bind_start` and `total_start` are the
// run's readings before its binding digests and at its start.
Result<store::TransactionReceipt, TransactionRuntimeError> bind_and_store(const TransactionRuntime& runtime,
                                                                          store::TransactionRecord record,
                                                                          store::PendingArtifact artifact, RunMode mode,
                                                                          Instant bind_start, Instant total_start);

}  // namespace jeq::runtime
