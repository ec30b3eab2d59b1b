// The process-local home of automatically approved previews: each entry is
// the transaction's pending artifact, kept decoded, with the length of its
// encoding, so that a preview nobody commits leaves nothing on disk.
//
// Shared by every thread of a runtime. One mutex guards everything; it is
// held only for the map access itself (never while encoding, hashing or
// reading clocks, never together with another lock). A thread that leaves by
// an exception while holding it poisons the map: every later operation then
// fails with "pending artifact lock was poisoned".
//
// A commit in progress holds its entry (`claim` to `release`), and a discard
// marks the entry it is settling (`begin_discard` to `end_discard`): a
// discard leaves a held entry alone, and a commit passes a marked one by,
// so that no discard and commit of one preview both go ahead. Entries
// neither held nor marked are idle: only those may be dropped for room.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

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
  // when `id` is present; a refusal changes nothing, `artifact` included,
  // so that the caller may try again once there is room.
  Result<void, TransactionRuntimeError> insert(const TransactionId& id, store::PendingArtifact&& artifact,
                                               uint64_t encoded_size);
  // A copy of the entry, or none.
  Result<std::optional<Entry>, TransactionRuntimeError> get(const TransactionId& id) const;
  // Removes the entry, held or marked or not, and returns its artifact, or
  // none when absent.
  Result<std::optional<store::PendingArtifact>, TransactionRuntimeError> take(const TransactionId& id);
  // A copy of the entry's artifact, the entry then held for the caller's
  // commit until its `release`; none when absent or marked by a discard.
  // Any number of commits may hold one entry.
  Result<std::optional<store::PendingArtifact>, TransactionRuntimeError> claim(const TransactionId& id);
  // Ends one hold of `claim`; an entry removed meanwhile is no error.
  Result<void, TransactionRuntimeError> release(const TransactionId& id);

  enum class DiscardStart : uint8_t {
    Absent,  // no entry, or one another discard has marked
    Held,    // a commit holds the entry; nothing changed
    Marked,  // the entry is this discard's until `end_discard`
  };
  Result<DiscardStart, TransactionRuntimeError> begin_discard(const TransactionId& id);
  // Removes the marked entry and returns its artifact when `remove_entry`,
  // else unmarks it; none when the entry is gone (or is not the marked one).
  Result<std::optional<store::PendingArtifact>, TransactionRuntimeError> end_discard(const TransactionId& id,
                                                                                     bool remove_entry);
  // The state the entry's receipt holds becomes `state`; whether an entry
  // was there.
  Result<bool, TransactionRuntimeError> set_state(const TransactionId& id, store::TransactionState state);

  // The ids of the idle entries, in id order.
  Result<std::vector<TransactionId>, TransactionRuntimeError> idle_ids() const;
  // Removes each entry of `ids` that is there and idle, dropping its
  // artifact; how many it removed.
  Result<uint64_t, TransactionRuntimeError> drop_idle(const std::vector<TransactionId>& ids);

  Result<uint64_t, TransactionRuntimeError> len() const;
  Result<uint64_t, TransactionRuntimeError> encoded_bytes() const;

 private:
  class Guard;
  struct Slot {
    Entry entry;
    uint32_t holds = 0;       // commits in progress
    bool discarding = false;  // marked by a discard
  };
  using Slots = std::map<TransactionId, Slot>;

  // Erases the slot; its artifact.
  store::PendingArtifact remove(Slots::iterator it);

  const uint64_t max_entries_;
  const uint64_t max_bytes_;
  mutable std::mutex mu_;
  mutable bool poisoned_ = false;  // guarded by mu_
  Slots entries_;                  // guarded by mu_
  uint64_t encoded_bytes_ = 0;     // guarded by mu_
};

// One commit's hold on an entry, from `PreviewMap::claim` until it goes out
// of scope; empty while the commit holds none.
class PreviewHold {
 public:
  PreviewHold() = default;
  ~PreviewHold() {
    // A poisoned map refuses every later operation anyway.
    if (map_ != nullptr) (void)map_->release(id_);
  }
  PreviewHold(const PreviewHold&) = delete;
  PreviewHold& operator=(const PreviewHold&) = delete;

  // Takes over the hold that `map.claim(id)` gave.
  void adopt(PreviewMap& map, const TransactionId& id) {
    map_ = &map;
    id_ = id;
  }

 private:
  PreviewMap* map_ = nullptr;
  TransactionId id_{};
};

// The point a test may act at while the map's mutex is held (commit seam).
inline constexpr const char* kPreviewLockedSeam = "preview-map-locked";

}  // namespace jeq::runtime
