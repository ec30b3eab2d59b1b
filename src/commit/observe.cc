/*
 * Compares workspace nodes with what was recorded of them, and reads file or link content only if
 * the node holds still meanwhile. `capture` is the core: it stamps the node by path, streams its
 * bytes into a `Sink`, and stamps it again, failing on any difference. The content and digest
 * captures differ only in the sink they pass. `observe_host_node` picks the cheapest comparison
 * the recorded form allows and hashes content only when a digest was recorded.
 */
#include "commit/observe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/result.h"
#include "blake3.h"
#include "commit/seam.h"
#include "host/beneath.h"
#include "host/stamp.h"

namespace jeq::commit {

using host::HostError;
using host::IoError;
using host::IoErrorKind;
using vfs::NodeKind;

namespace {

constexpr size_t kChunk = 64 * 1024;

using Hasher = vfs::Blake3Hasher;

HostError disappeared(std::string_view path) {
  return HostError::io("capture content", std::string(path), IoError::own(IoErrorKind::NotFound, "node disappeared"));
}

// Receives the bytes of one capture: kept whole, or only hashed.
struct Sink {
  // Both targets are borrowed and must outlive the capture; a null one is skipped.
  Bytes* bytes = nullptr;
  Hasher* hasher = nullptr;
  void add(const uint8_t* p, size_t n) {
    if (bytes != nullptr) bytes->insert(bytes->end(), p, p + n);
    if (hasher != nullptr) hasher->update(p, n);
  }
};

Result<uint64_t, HostError> read_link(int dir, std::string_view path, const FileStamp& s, Sink& sink) {
  auto fd = host::open_beneath(dir, path, O_PATH);
  if (!fd.ok()) return err(HostError::io("read symlink target", std::string(path), fd.error()));
  // One byte more than the stamped size, because `readlinkat` cuts a long target without saying
  // so. A 12-byte target in a 13-byte buffer leaves room, which proves it whole; a full buffer is
  // doubled and read again.
  std::string buf(static_cast<size_t>(std::min<uint64_t>(s.size, 1 << 20)) + 1, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(fd->get(), "", buf.data(), buf.size());
    if (n < 0) return err(HostError::io("read symlink target", std::string(path), host::last_error()));
    if (static_cast<size_t>(n) < buf.size()) {
      sink.add(reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(n));
      return static_cast<uint64_t>(n);
    }
    // Growth stops at 16 MiB. What was read is passed on, and `capture` still compares its length
    // with the stamped size.
    if (buf.size() >= (size_t{1} << 24)) {
      sink.add(reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(n));
      return static_cast<uint64_t>(n);
    }
    buf.resize(buf.size() * 2);
  }
}

Result<uint64_t, HostError> read_file(int dir, std::string_view path, const FileStamp& s, Sink& sink) {
  // Without `O_NONBLOCK`, a FIFO put at the path since the stamp would block the open until a
  // writer came. Here the open returns and the stamp comparison refuses the node.
  auto fd = host::open_beneath(dir, path, O_RDONLY | O_NONBLOCK);
  if (!fd.ok()) return err(HostError::io("open file content", std::string(path), fd.error()));
  auto first = host::stamp_open_file(fd->get(), path);
  JEQ_TRY(first);
  // Ties the open handle to the node stamped by path: a file swapped in between the two is caught
  // before a byte is read.
  if (*first != s) return err(HostError::node_changed(std::string(path), s, *first));
  seam::reach("capture-opened");
  if (sink.bytes != nullptr) sink.bytes->reserve(static_cast<size_t>(s.size) + 1);
  std::vector<uint8_t> chunk(kChunk);
  uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd->get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(HostError::io("read file content", std::string(path), host::last_error()));
    }
    if (n == 0) break;
    sink.add(chunk.data(), static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  seam::reach("capture-read", &total);
  // The seam gets the address of `total` and can change it; the kept bytes are made to agree with
  // the count that `capture` checks.
  if (sink.bytes != nullptr && sink.bytes->size() != total) sink.bytes->resize(static_cast<size_t>(total));
  auto second = host::stamp_open_file(fd->get(), path);
  JEQ_TRY(second);
  if (*second != s) return err(HostError::node_changed(std::string(path), s, *second));
  return total;
}

Result<FileStamp, HostError> capture(int dir, std::string_view path, Sink& sink) {
  auto first = host::stamp_at(dir, path);
  JEQ_TRY(first);
  if (!first->has_value()) return err(disappeared(path));
  FileStamp s = **first;
  if (s.kind == NodeKind::Directory) {
    return err(HostError::io("capture directory content", std::string(path),
                             IoError::own(IoErrorKind::InvalidInput, "directories have no byte content")));
  }
  auto count = s.kind == NodeKind::Symlink ? read_link(dir, path, s, sink) : read_file(dir, path, s, sink);
  JEQ_TRY(count);
  // The handle's stamps cannot show that the path now leads to another node, so the path is
  // stamped once more.
  auto again = host::stamp_at(dir, path);
  JEQ_TRY(again);
  if (!again->has_value()) return err(disappeared(path));
  if (**again != s) return err(HostError::node_changed(std::string(path), s, **again));
  // Equal stamps do not prove that every byte arrived: 9 bytes read under a stamped size of 10
  // fail here.
  if (*count != s.size) {
    return err(HostError::io("capture stable content", std::string(path),
                             IoError::own(IoErrorKind::InvalidData, "captured byte length does not match metadata")));
  }
  return s;
}

}  // namespace

// The content is the whole stamp, so an observation made here and later passed as `expected` is
// compared by stamp, without reading the file.
NodeObservation stamp_observation(const FileStamp& stamp) {
  NodeObservation o;
  o.kind = stamp.kind;
  o.size = stamp.size;
  o.mode = stamp.mode;
  o.content = stamp;
  return o;
}

Result<CapturedContent, HostError> capture_stable_content(int dir, std::string_view path) {
  Bytes bytes;
  Sink sink{&bytes, nullptr};
  auto s = capture(dir, path, sink);
  JEQ_TRY(s);
  // One stamp serves as both before and after, since `capture` succeeds only when they are equal.
  return CapturedContent{*s, *s, std::move(bytes)};
}

Result<StableDigest, HostError> capture_stable_digest(int dir, std::string_view path) {
  Hasher h;
  Sink sink{nullptr, &h};
  auto s = capture(dir, path, sink);
  JEQ_TRY(s);
  return StableDigest{*s, h.finish()};
}

Result<CapturedContent, std::string> capture_lazy_content(int root, std::string_view path, const FileStamp& recorded) {
  auto c = capture_stable_content(root, path);
  if (!c.ok()) return err(c.error().text());
  // The capture proves only that the node was stable during the read; this proves it is still the
  // node the snapshot recorded.
  if (c->before != recorded || c->after != recorded)
    return err(std::string("snapshot node changed before lazy capture"));
  return std::move(*c);
}

Result<Observation, HostError> observe_host_node(int dir, std::string_view path,
                                                 const std::optional<NodeObservation>& expected) {
  auto st = host::stamp_at(dir, path);
  JEQ_TRY(st);
  // Absence is an answer and not an error: it matches exactly when nothing was expected.
  if (!st->has_value()) return Observation{!expected.has_value(), std::nullopt};
  const FileStamp& s = **st;
  if (!expected) return Observation{false, stamp_observation(s)};
  const NodeObservation& want = *expected;
  if (const auto* ws = std::get_if<FileStamp>(&want.content)) {
    return Observation{s == *ws, stamp_observation(s)};
  }
  // Only a directory can match here. Its size is reported as 0 instead of the host's figure, so
  // the recorded size must be 0 too.
  if (std::holds_alternative<vfs::NoContent>(want.content)) {
    if (s.kind != NodeKind::Directory) return Observation{false, stamp_observation(s)};
    NodeObservation o;
    o.kind = NodeKind::Directory;
    o.size = 0;
    o.mode = s.mode;
    o.content = vfs::NoContent{};
    bool same = want.kind == o.kind && want.size == o.size && want.mode == o.mode;
    return Observation{same, o};
  }
  const auto& digest = std::get<vfs::ContentDigest>(want.content);
  // Kind, size and mode come from the stamp already taken, so a difference in them saves reading
  // and hashing the file.
  if (s.kind != want.kind || s.size != want.size || s.mode != want.mode) {
    return Observation{false, stamp_observation(s)};
  }
  auto d = capture_stable_digest(dir, path);
  JEQ_TRY(d);
  NodeObservation o;
  o.kind = s.kind;
  o.size = s.size;
  o.mode = s.mode;
  o.content = d->digest;
  return Observation{d->digest == digest, o};
}

vfs::Digest listing_digest(std::vector<ListingEntry> entries) {
  // Sorted by path so that the digest does not depend on the order the caller gathered the entries
  // in, as long as their paths are distinct.
  std::sort(entries.begin(), entries.end(),
            [](const ListingEntry& a, const ListingEntry& b) { return a.path < b.path; });
  Bytes data;
  for (const auto& e : entries) {
    // The length in front fixes where each path ends, so path bytes cannot pass for part of the
    // observation that follows.
    put_u64(data, e.path.text().size());
    put_bytes(data, e.path.view());
    vfs::encode_node_observation(e.observation, data);
  }
  return vfs::directory_digest(data);
}

}  // namespace jeq::commit
