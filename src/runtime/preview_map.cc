/*
 * Stores decoded preview artifacts under their transaction ids, within a limit on entries and a
 * limit on encoded bytes. The public operations here build a guard first and touch the slots only
 * once it reports the map usable. Claims and discards exclude each other through two fields of the
 * slot, a hold count and a mark, each tested and changed under one locking. Removal goes through
 * one helper, which keeps the byte total in step with the slots.
 */
#include "runtime/preview_map.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "commit/seam.h"
#include "runtime/stage_clock.h"

namespace jeq::runtime {

// Holds the mutex; marks the map poisoned when destroyed while an exception
// leaves the scope that held it.
class PreviewMap::Guard {
 public:
  // Records how many exceptions are already in flight. A `release` run by `PreviewHold`'s
  // destructor during unwinding starts at 1 and ends at 1, so it does not poison the map.
  explicit Guard(const PreviewMap& map)
      : lock_(map.mu_), poisoned_(map.poisoned_), depth_(std::uncaught_exceptions()) {}
  ~Guard() {
    // Runs before `lock_` is destroyed, so the flag is written with the mutex still held.
    if (std::uncaught_exceptions() > depth_) poisoned_ = true;
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // False once the map is poisoned. Reached with the mutex held.
  bool usable() const {
    commit::seam::reach(kPreviewLockedSeam);
    return !poisoned_;
  }

 private:
  std::lock_guard<std::mutex> lock_;
  bool& poisoned_;
  int depth_;
};

Result<void, TransactionRuntimeError> PreviewMap::insert(const TransactionId& id, store::PendingArtifact&& artifact,
                                                         uint64_t encoded_size) {
  Guard guard(*this);
  if (!guard.usable()) return err(runtime_error::LockPoisoned{});
  // Saturates because a wrapped sum would look small and pass the limit. With a maximum of 100 and
  // 60 held, 40 more is accepted and 41 more is refused.
  const uint64_t bytes = saturating_add(encoded_bytes_, encoded_size);
  if (entries_.size() >= max_entries_ || bytes > max_bytes_)
    return err(runtime_error::PreviewCapacity{entries_.size(), max_entries_, bytes, max_bytes_});
  // Only the key is passed, so `artifact` is not moved from until the id is known to be new;
  // `keep_preview` relies on that to try again.
  auto [it, inserted] = entries_.try_emplace(id);
  if (!inserted) return err(runtime_error::ArtifactExists{id});
  it->second.entry = Entry{std::move(artifact), encoded_size};
  encoded_bytes_ = bytes;
  return {};
}

Result<std::optional<PreviewMap::Entry>, TransactionRuntimeError> PreviewMap::get(const TransactionId& id) const {
  Guard guard(*this);
  if (!guard.usable()) return err(runtime_error::LockPoisoned{});
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::optional<Entry>();
  const Entry& entry = it->second.entry;
  // Cloned under the mutex, since another thread may erase the slot as soon as it is released.
  return std::optional<Entry>(Entry{entry.artifact.clone(), entry.encoded_size});
}

// The caller must hold the mutex and pass a valid iterator, which is dead afterwards. The
// subtraction is clamped so that the unsigned total cannot wrap below zero.
store::PendingArtifact PreviewMap::remove(Slots::iterator it) {
  encoded_bytes_ -= std::min(encoded_bytes_, it->second.entry.encoded_size);
  store::PendingArtifact artifact = std::move(it->second.entry.artifact);
  entries_.erase(it);
  return artifact;
}

Result<std::optional<store::PendingArtifact>, TransactionRuntimeError> PreviewMap::take(const TransactionId& id) {
  Guard guard(*this);
  if (!guard.usable()) return err(runtime_error::LockPoisoned{});
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::optional<store::PendingArtifact>();
  return std::optional<store::PendingArtifact>(remove(it));
}

Result<std::optional<store::PendingArtifact>, TransactionRuntimeError> PreviewMap::claim(const TransactionId& id) {
  Guard guard(*this);
  if (!guard.usable()) return err(runtime_error::LockPoisoned{});
  auto it = entries_.find(id);
  // A marked entry looks absent, which sends `load_for_commit` to the store.
  if (it == entries_.end() || it->second.discarding) return std::optional<store::PendingArtifact>();
  ++it->second.holds;
  return std::optional<store::PendingArtifact>(it->second.entry.artifact.clone());
}

Result<void, TransactionRuntimeError> PreviewMap::release(const TransactionId& id) {
  Guard guard(*this);
  if (!guard.usable()) return err(runtime_error::LockPoisoned{});
  auto it = entries_.find(id);
  // The entry may have been taken and the id inserted anew with no holds; decrementing then would
  // wrap the count.
  if (it != entries_.end() && it->second.holds > 0) --it->second.holds;
  return {};
}

Result<PreviewMap::DiscardStart, TransactionRuntimeError> PreviewMap::begin_discard(const TransactionId& id) {
  Guard guard(*this);
  if (!guard.usable()) return err(runtime_error::LockPoisoned{});
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.discarding) return DiscardStart::Absent;
  if (it->second.holds > 0) return DiscardStart::Held;
  it->second.discarding = true;
  return DiscardStart::Marked;
}

Result<std::optional<store::PendingArtifact>, TransactionRuntimeError> PreviewMap::end_discard(const TransactionId& id,
                                                                                               bool remove_entry) {
  Guard guard(*this);
  if (!guard.usable()) return err(runtime_error::LockPoisoned{});
  auto it = entries_.find(id);
  if (it == entries_.end() || !it->second.discarding) return std::optional<store::PendingArtifact>();
  // No commit can hold the entry here: marking required zero holds, and `claim` passes marked
  // entries by.
  if (remove_entry) return std::optional<store::PendingArtifact>(remove(it));
  it->second.discarding = false;
  return std::optional<store::PendingArtifact>();
}

Result<bool, TransactionRuntimeError> PreviewMap::set_state(const TransactionId& id, store::TransactionState state) {
  Guard guard(*this);
  if (!guard.usable()) return err(runtime_error::LockPoisoned{});
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  // `encoded_size` stays as counted at insertion, so a later removal subtracts exactly what was
  // added.
  it->second.entry.artifact.receipt.state = state;
  return true;
}

Result<std::vector<TransactionId>, TransactionRuntimeError> PreviewMap::idle_ids() const {
  Guard guard(*this);
  if (!guard.usable()) return err(runtime_error::LockPoisoned{});
  std::vector<TransactionId> ids;
  for (const auto& [id, slot] : entries_) {
    // Only a snapshot: an entry may be claimed once the mutex is released, so `drop_idle` tests
    // again.
    if (slot.holds == 0 && !slot.discarding) ids.push_back(id);
  }
  return ids;
}

Result<uint64_t, TransactionRuntimeError> PreviewMap::drop_idle(const std::vector<TransactionId>& ids) {
  // Declared before the guard: the artifacts are freed once the mutex is
  // released.
  std::vector<store::PendingArtifact> dropped;
  // Reserved before locking, so a failed allocation here cannot poison the map and the pushes
  // below never reallocate.
  dropped.reserve(ids.size());
  Guard guard(*this);
  if (!guard.usable()) return err(runtime_error::LockPoisoned{});
  for (const TransactionId& id : ids) {
    auto it = entries_.find(id);
    // An id listed twice is counted once, as the second lookup finds nothing.
    if (it == entries_.end() || it->second.holds > 0 || it->second.discarding) continue;
    dropped.push_back(remove(it));
  }
  return static_cast<uint64_t>(dropped.size());
}

Result<uint64_t, TransactionRuntimeError> PreviewMap::len() const {
  Guard guard(*this);
  if (!guard.usable()) return err(runtime_error::LockPoisoned{});
  return static_cast<uint64_t>(entries_.size());
}

Result<uint64_t, TransactionRuntimeError> PreviewMap::encoded_bytes() const {
  Guard guard(*this);
  if (!guard.usable()) return err(runtime_error::LockPoisoned{});
  return encoded_bytes_;
}

}  // namespace jeq::runtime
