// Test doubles shared by the snapshot, overlay and diff tests: an in-memory
// blob store that can be told to fail or to serve corrupt bytes, a content
// source whose host node can change under it, and small stamp helpers.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "vfs/blob_access.h"
#include "vfs/node.h"
#include "vfs/snapshot.h"

namespace jeq::vfs::testing {

// Unwraps the parse result without a check, so the text must be a valid path.
inline VPath P(std::string_view text) { return VPath::parse(text).value(); }

inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Every method takes mu_, so one store can serve several threads. The interface makes read and
// write const, which is why the map and the counters they change are mutable.
class MemoryBlobs : public BlobAccess {
 public:
  Result<Bytes, BlobError> read(const Digest& digest, uint64_t max_size) const override {
    std::lock_guard<std::mutex> g(mu_);
    // The read is counted and its limit noted before anything can fail, so reads() and last_max()
    // cover refused reads too.
    ++reads_;
    last_max_ = max_size;
    if (fail_reads_) return err(BlobError{"blob read refused"});
    auto it = blobs_.find(digest);
    if (it == blobs_.end()) return err(BlobError{"blob not found: " + digest_hex(digest)});
    // A copy, so corrupt(true) damages what a read sees and not the store: after corrupt(false)
    // the same blob reads well again.
    Bytes bytes = it->second;
    // The flipped byte makes the digest check below refuse the blob, so the caller gets an error
    // and not the bad bytes. An empty blob has no byte to flip and still reads.
    if (corrupt_ && !bytes.empty()) bytes[0] ^= 0xff;
    // A verifying store refuses bytes that do not match their name.
    if (blake3_digest(bytes) != digest) return err(BlobError{"blob digest mismatch: " + digest_hex(digest)});
    // A blob of exactly max_size bytes passes.
    if (bytes.size() > max_size) return err(BlobError{"blob too large"});
    return bytes;
  }
  Result<Digest, BlobError> write(ByteView bytes) const override {
    std::lock_guard<std::mutex> g(mu_);
    ++writes_;
    if (fail_writes_) return err(BlobError{"disk full"});
    Digest d = blake3_digest(bytes);
    // emplace keeps an entry that is already there, so writing the same bytes twice adds two to
    // writes() but one to count().
    blobs_.emplace(d, Bytes(bytes.begin(), bytes.end()));
    return d;
  }
  void fail_reads(bool on) {
    std::lock_guard<std::mutex> g(mu_);
    fail_reads_ = on;
  }
  void fail_writes(bool on) {
    std::lock_guard<std::mutex> g(mu_);
    fail_writes_ = on;
  }
  void corrupt(bool on) {
    std::lock_guard<std::mutex> g(mu_);
    corrupt_ = on;
  }
  size_t count() const {
    std::lock_guard<std::mutex> g(mu_);
    return blobs_.size();
  }
  int writes() const {
    std::lock_guard<std::mutex> g(mu_);
    return writes_;
  }
  int reads() const {
    std::lock_guard<std::mutex> g(mu_);
    return reads_;
  }
  uint64_t last_max() const {
    std::lock_guard<std::mutex> g(mu_);
    return last_max_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::map<Digest, Bytes> blobs_;
  mutable int reads_ = 0;
  mutable int writes_ = 0;
  mutable uint64_t last_max_ = 0;
  bool fail_reads_ = false;
  bool fail_writes_ = false;
  bool corrupt_ = false;
};

// The ctime and the first half of file_id are fixed, so two stamps differ in file_id only by their
// inode.
inline FileStamp stamp(NodeKind kind, uint64_t size, uint32_t mode = 0644, __int128 mtime = 1000, uint64_t inode = 7) {
  FileStamp s;
  s.kind = kind;
  s.size = size;
  s.mode = mode;
  s.mtime_ns = mtime;
  s.ctime_ns = 2000;
  s.file_id = {1, inode};
  return s;
}

inline FileStamp dir_stamp(uint64_t inode = 2) { return stamp(NodeKind::Directory, 0, 0755, 1000, inode); }

// A host node whose content and stamps the test controls. By default both
// stamps equal the expected one and the bytes are the configured content.
class FakeSource : public ContentSource {
 public:
  explicit FakeSource(std::string content) : content_(std::move(content)) {}

  Result<CapturedContent, std::string> capture(const FileStamp& expected) const override {
    // Counted before any failure, so calls() is the number of attempts, failed ones included.
    // Below, a throw wins over a failure text, and that over the content.
    calls_.fetch_add(1);
    std::lock_guard<std::mutex> g(mu_);
    if (throw_) throw std::runtime_error("source exploded");
    if (!failure_.empty()) return err(failure_);
    // A stamp set by the test replaces the expected one on its side alone: with only after_ set,
    // the node seems to change while it is read. Passing nullopt to the setter restores the
    // default.
    CapturedContent c{before_.value_or(expected), after_.value_or(expected), B(content_)};
    return c;
  }

  void set_content(std::string c) {
    std::lock_guard<std::mutex> g(mu_);
    content_ = std::move(c);
  }
  void set_before(std::optional<FileStamp> s) {
    std::lock_guard<std::mutex> g(mu_);
    before_ = s;
  }
  void set_after(std::optional<FileStamp> s) {
    std::lock_guard<std::mutex> g(mu_);
    after_ = s;
  }
  void set_failure(std::string f) {
    std::lock_guard<std::mutex> g(mu_);
    failure_ = std::move(f);
  }
  void set_throw(bool on) {
    std::lock_guard<std::mutex> g(mu_);
    throw_ = on;
  }
  int calls() const { return calls_.load(); }

 private:
  mutable std::mutex mu_;
  mutable std::atomic<int> calls_{0};
  std::string content_;
  std::optional<FileStamp> before_;
  std::optional<FileStamp> after_;
  std::string failure_;
  bool throw_ = false;
};

// One lazy file node over a fake source, loaded through an in-memory store.
struct LazyFile {
  MemoryBlobs blobs;
  // The size 3 is the length of the source's "abc"; change the two together.
  FileStamp expected = stamp(NodeKind::File, 3, 0600, 5000, 42);
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>("abc");
  // Built from expected and source, which must stay declared above it because members are
  // initialized in declaration order.
  NodePtr node = SnapshotNode::new_lazy(expected, source);
  VPath path = P("f");

  Result<LoadedContent, SnapshotError> load() { return node->load_content(path, blobs); }
  bool captured() const { return std::holds_alternative<ContentDigest>(node->current_observation().content); }
};

// Builds a snapshot from a compact description: a trailing "/" marks a
// directory, "@" a symbolic link ("l@target"), anything else "path=content".
struct BaseTree {
  std::shared_ptr<MemoryBlobs> blobs = std::make_shared<MemoryBlobs>();
  // Keyed by path text, so a test can reach the source of one node and count its captures.
  // Directories have no entry.
  std::map<std::string, std::shared_ptr<FakeSource>> sources;

  // Adds the items in the order given and throws at the first one the builder refuses.
  SnapshotPtr build(std::initializer_list<std::string_view> items) {
    SnapshotBuilder builder(blobs, dir_stamp(1));
    uint64_t inode = 10;
    for (std::string_view item : items) {
      // The root has inode 1 and the items count up from 11, so no two nodes of a tree share a
      // file id.
      ++inode;
      if (item.ends_with('/')) {
        auto path = P(item.substr(0, item.size() - 1));
        auto r = builder.add_captured(path, dir_stamp(inode));
        if (!r.ok()) throw std::runtime_error(r.error().text());
        continue;
      }
      size_t at = item.find('@');
      size_t eq = item.find('=');
      // Whichever of "@" and "=" comes first decides: "a=x@y" is a file holding "x@y", while
      // "l@t=1" is a link to "t=1".
      bool link = at != std::string_view::npos && (eq == std::string_view::npos || at < eq);
      size_t cut = link ? at : eq;
      // An item with neither sign is an empty file: cut is npos, so the path below takes the whole
      // item.
      std::string content = cut == std::string_view::npos ? "" : std::string(item.substr(cut + 1));
      auto path = P(item.substr(0, cut));
      auto src = std::make_shared<FakeSource>(content);
      sources[path.text()] = src;
      // The stamp's size is taken from the content, so the two agree unless the test changes one
      // later.
      auto node = SnapshotNode::new_lazy(stamp(link ? NodeKind::Symlink : NodeKind::File, content.size(),
                                               link ? 0777 : 0600, 1000, inode),
                                         src);
      auto r = builder.insert(path, node);
      if (!r.ok()) throw std::runtime_error(r.error().text());
    }
    auto snap = std::move(builder).finish();
    if (!snap.ok()) throw std::runtime_error(snap.error().text());
    return snap.value();
  }
};

}  // namespace jeq::vfs::testing
