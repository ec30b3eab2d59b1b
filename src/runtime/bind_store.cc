#include "runtime/bind_store.h"
#include "base/result.h"

#include <utility>

#include "runtime/pending.h"

namespace jeq::runtime {

namespace {

// The receipt as returned: the artifact's, with the two closing times.
store::TransactionReceipt closing_receipt(const store::PendingArtifact& artifact, Instant bind_start,
                                          Instant total_start) {
  store::TransactionReceipt receipt = artifact.receipt.clone();
  const Instant now = monotonic_now();
  receipt.times.bind_and_store_ns = elapsed_ns(bind_start, now);
  receipt.times.total_ns = elapsed_ns(total_start, now);
  return receipt;
}

}  // namespace

Result<store::TransactionReceipt, TransactionRuntimeError> bind_and_store(const TransactionRuntime& runtime,
                                                                          store::TransactionRecord record,
                                                                          store::PendingArtifact artifact, RunMode mode,
                                                                          Instant bind_start, Instant total_start) {
  auto encoded = artifact.encode(runtime.config().limits.artifact_limits());
  JEQ_TRY(encoded);

  if (mode != RunMode::Preview || artifact.receipt.state != store::TransactionState::AutoApproved) {
    auto blob = runtime.blobs().write(ByteView(encoded->data(), encoded->size()));
    JEQ_TRY(blob);
    record.artifact = *blob;
    // A failure from here on leaves the blob unreferenced: it is immutable
    // and content-addressed, so nothing ever reads it wrongly.
    JEQ_TRY(runtime.store().insert(record));
    return closing_receipt(artifact, bind_start, total_start);
  }

  const uint64_t encoded_size = encoded->size();
  // Only the length is kept: the encoding proved the artifact storable.
  encoded = store::ArtifactBytes();
  store::TransactionReceipt receipt = closing_receipt(artifact, bind_start, total_start);
  const store::TransactionId id = vfs::transaction_digest(artifact.binding);
  auto inserted = keep_preview(runtime, id, std::move(artifact), encoded_size);
  JEQ_TRY(inserted);
  return receipt;
}

}  // namespace jeq::runtime
