// The process-local home of automatically approved previews: each entry is
// the transaction's pending artifact, kept decoded, with the length of its
// encoding, so that a preview nobody commits leaves nothing on disk.
//
// Shared by every thread of a runtime. One mutex guards everything; it is
// held only for the map access itself (never while encoding, hashing or
// reading clocks, never together with another lock). A thread that leaves by
// an exception while holding it poisons the map: every later operation then
// fails with "pending artifact lock was poisoned".
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "base/result.h"
#include "runtime/runtime_error.h"
#include "store/artifact/pending_artifact.h"

namespace jeq::runtime {

class PreviewMap {
 public:
  struct Entry {
    store::PendingArtifact artifact;
    uint64_t encoded_size = 0;
  };

  PreviewMap(uint64_t max_entries, uint64_t max_bytes) : max_entries_(max_entries), max_bytes_(max_bytes) {}
  PreviewMap(const PreviewMap&) = delete;
  PreviewMap& operator=(const PreviewMap&) = delete;

  // Refused when the map already holds `max_entries` previews, when the
  // encoded bytes would pass `max_bytes` (exactly the maximum passes), or
  // when `id` is present; a refusal changes nothing.
  Result<void, TransactionRuntimeError> insert(const TransactionId& id, store::PendingArtifact artifact,
                                               uint64_t encoded_size);
  // A copy of the entry, or none.
  Result<std::optional<Entry>, TransactionRuntimeError> get(const TransactionId& id) const;
  // Removes the entry and returns its artifact, or none when absent.
  Result<std::optional<store::PendingArtifact>, TransactionRuntimeError> take(const TransactionId& id);
  // The state the entry's receipt holds becomes `state`; whether an entry
  // was there.
  Result<bool, TransactionRuntimeError> set_state(const TransactionId& id, store::TransactionState state);

  Result<uint64_t, TransactionRuntimeError> len() const;
  Result<uint64_t, TransactionRuntimeError> encoded_bytes() const;

 private:
  class Guard;

  const uint64_t max_entries_;
  const uint64_t max_bytes_;
  mutable std::mutex mu_;
  mutable bool poisoned_ = false;           // guarded by mu_
  std::map<TransactionId, Entry> entries_;  // guarded by mu_
  uint64_t encoded_bytes_ = 0;              // guarded by mu_
};

// The point a test may act at while the map's mutex is held (commit seam).
inline constexpr const char* kPreviewLockedSeam = "preview-map-locked";

}  // namespace jeq::runtime
