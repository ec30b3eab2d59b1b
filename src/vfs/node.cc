/*
 * Builds snapshot nodes and fetches their bytes. load_content follows the node's content: stored
 * files come from the blob store, lazy ones go through LazyContent::load, and a node without
 * content gives an error. The first successful lazy load captures from the source, checks the
 * stamps, writes the blob and publishes its digest; later loads read that blob.
 */
#include "vfs/node.h"

#include "base/fatal.h"
#include "base/result.h"

namespace jeq::vfs {

namespace se = snapshot_error;

namespace {

Result<Bytes, SnapshotError> read_blob(const Digest& digest, const BlobAccess& blobs) {
  auto bytes = blobs.read(digest, kNoBlobLimit);
  if (!bytes.ok()) return err(se::Blob{bytes.error()});
  return std::move(bytes).value();
}

// Marks the lock poisoned when a capture leaves by an exception while the
// lock is held; a normal return disarms it.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(bool& flag) : flag_(flag) {}
  ~PoisonOnUnwind() {
    if (armed_) flag_ = true;
  }
  void disarm() { armed_ = false; }

 private:
  bool& flag_;
  bool armed_ = true;
};

}  // namespace

Result<std::pair<Digest, Bytes>, SnapshotError> LazyContent::load(const VPath& path, const BlobAccess& blobs) {
  if (auto d = digest()) {
    auto bytes = read_blob(*d, blobs);
    JEQ_TRY(bytes);
    return std::pair<Digest, Bytes>{*d, std::move(bytes).value()};
  }
  std::unique_lock<std::mutex> guard(lock_);
  if (poisoned_) return err(se::Poisoned{path});
  // Another thread may have published while this one waited for the lock. Without this second look
  // the source would be captured again and `digest_` rewritten while others read it without the
  // lock.
  if (auto d = digest()) {
    // The digest is final by now, so the blob is read without holding up other callers.
    guard.unlock();
    auto bytes = read_blob(*d, blobs);
    JEQ_TRY(bytes);
    return std::pair<Digest, Bytes>{*d, std::move(bytes).value()};
  }
  // Declared after `guard`, hence destroyed before it: on an exception the flag is set while the
  // lock is still held.
  PoisonOnUnwind poison(poisoned_);
  auto result = capture_locked(path, blobs);
  // An error result also gets here, so a failed capture leaves the cell usable and a later load
  // tries again.
  poison.disarm();
  return result;
}

Result<std::pair<Digest, Bytes>, SnapshotError> LazyContent::capture_locked(const VPath& path,
                                                                            const BlobAccess& blobs) {
  auto captured = source_->capture(expected_);
  if (!captured.ok()) return err(se::CaptureFailed{path, captured.error()});
  CapturedContent& c = captured.value();
  // Both stamps must match the expected one, so a change noticed before or after the read rejects
  // the bytes. The size check below catches a read that disagrees with matching stamps, such as 9
  // bytes under a stamp of 10.
  if (c.before != expected_ || c.after != expected_) return err(se::ContentChanged{path, expected_, c.before, c.after});
  if (c.bytes.size() != c.before.size) return err(se::SizeChanged{path, c.before.size, c.bytes.size()});
  // The blob is written before the digest is published, so a reader that sees the digest can ask
  // the store for it.
  auto written = blobs.write(c.bytes);
  if (!written.ok()) return err(se::Blob{written.error()});
  digest_ = written.value();
  // The release store pairs with the acquire load in digest(): whoever sees true also sees the
  // complete `digest_`.
  published_.store(true, std::memory_order_release);
  return std::pair<Digest, Bytes>{digest_, std::move(c.bytes)};
}

NodePtr SnapshotNode::new_lazy(const FileStamp& stamp, std::shared_ptr<const ContentSource> source) {
  // Refused at once, because capture_locked uses the source without checking it.
  if (!source) fatal("lazy snapshot content needs a content source");
  NodeObservation obs{stamp, stamp.size, stamp.mode, stamp.kind};
  return std::make_shared<const SnapshotNode>(std::move(obs),
                                              LazyRef{std::make_shared<LazyContent>(stamp, std::move(source))});
}

NodePtr SnapshotNode::new_directory(const FileStamp& stamp) {
  NodeObservation obs{stamp, stamp.size, stamp.mode, NodeKind::Directory};
  return std::make_shared<const SnapshotNode>(std::move(obs), NoContent{});
}

NodePtr SnapshotNode::new_created_directory(uint32_t mode) {
  // There is no host stamp to identify this directory, so the observation holds NoContent and size
  // 0.
  NodeObservation obs{NoContent{}, 0, mode, NodeKind::Directory};
  return std::make_shared<const SnapshotNode>(std::move(obs), NoContent{});
}

NodePtr SnapshotNode::new_stored_file(const Digest& digest, uint64_t size, uint32_t mode) {
  NodeObservation obs{digest, size, mode, NodeKind::File};
  return std::make_shared<const SnapshotNode>(std::move(obs), StoredContent{digest});
}

Result<LoadedContent, SnapshotError> SnapshotNode::load_content(const VPath& path, const BlobAccess& blobs) const {
  if (const auto* stored = std::get_if<StoredContent>(&content_)) {
    auto bytes = read_blob(stored->digest, blobs);
    JEQ_TRY(bytes);
    return LoadedContent{stored->digest, std::move(bytes).value()};
  }
  if (const auto* lazy = std::get_if<LazyRef>(&content_)) {
    auto loaded = lazy->cell->load(path, blobs);
    JEQ_TRY(loaded);
    auto& [digest, bytes] = loaded.value();
    return LoadedContent{digest, std::move(bytes)};
  }
  return err(se::NoReadableContent{path, observation_.kind});
}

NodeObservation SnapshotNode::current_observation() const {
  // The node itself stays unchanged; the digest comes from the shared cell, so a capture through
  // one copy of the node shows in the others.
  if (const auto* lazy = std::get_if<LazyRef>(&content_); lazy && observation_.kind != NodeKind::Directory) {
    if (auto d = lazy->cell->digest())
      return NodeObservation{*d, observation_.size, observation_.mode, observation_.kind};
  }
  return observation_;
}

}  // namespace jeq::vfs
