#include "runtime/preview_map.h"

#include <exception>

#include "commit/seam.h"
#include "runtime/stage_clock.h"

namespace jeq::runtime {

// Holds the mutex; marks the map poisoned when destroyed while an exception
// leaves the scope that held it.
class PreviewMap::Guard {
 public:
  explicit Guard(const PreviewMap& map)
      : lock_(map.mu_), poisoned_(map.poisoned_), depth_(std::uncaught_exceptions()) {}
  ~Guard() {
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

Result<void, TransactionRuntimeError> PreviewMap::insert(const TransactionId& id, store::PendingArtifact artifact,
                                                         uint64_t encoded_size) {
  Guard guard(*this);
  if (!guard.usable()) return err(runtime_error::LockPoisoned{});
  const uint64_t bytes = saturating_add(encoded_bytes_, encoded_size);
  if (entries_.size() >= max_entries_ || bytes > max_bytes_)
    return err(runtime_error::PreviewCapacity{entries_.size(), max_entries_, bytes, max_bytes_});
  auto [it, inserted] = entries_.try_emplace(id);
  if (!inserted) return err(runtime_error::ArtifactExists{id});
  it->second = Entry{std::move(artifact), encoded_size};
  encoded_bytes_ = bytes;
  return {};
}

Result<std::optional<PreviewMap::Entry>, TransactionRuntimeError> PreviewMap::get(const TransactionId& id) const {
  Guard guard(*this);
  if (!guard.usable()) return err(runtime_error::LockPoisoned{});
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::optional<Entry>();
  return std::optional<Entry>(Entry{it->second.artifact.clone(), it->second.encoded_size});
}

Result<bool, TransactionRuntimeError> PreviewMap::remove(const TransactionId& id) {
  Guard guard(*this);
  if (!guard.usable()) return err(runtime_error::LockPoisoned{});
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  encoded_bytes_ -= it->second.encoded_size;
  entries_.erase(it);
  return true;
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
