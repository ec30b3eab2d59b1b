/*
 * Turns node observations into the bytes that digests hash, and compares them; integers go out at
 * fixed width, low byte first.
 */
#include "vfs/observation.h"

#include <cstring>

#include "base/fatal.h"

namespace jeq::vfs {

std::string_view node_kind_name(NodeKind k) {
  switch (k) {
    case NodeKind::File: return "File";
    case NodeKind::Directory: return "Directory";
    case NodeKind::Symlink: return "Symlink";
  }
  fatal("invalid NodeKind value");
}

std::ostream& operator<<(std::ostream& os, NodeKind k) { return os << node_kind_name(k); }

void encode_node_observation(const NodeObservation& obs, Bytes& out) {
  // Assembled on the stack and appended once: snapshots encode every node.
  uint8_t buf[76];
  // The longest form fills buf exactly: 14 bytes of head plus 62 for a stamp with a ctime. Nothing
  // checks n, so a new or wider field needs a larger buf.
  size_t n = 0;
  auto u8 = [&](uint8_t v) { buf[n++] = v; };
  // The width comes from the argument's type, so widening a field changes the layout. Mode 0644
  // (0x1A4) becomes A4 01 00 00.
  auto le = [&](auto v) {
    for (size_t i = 0; i < sizeof(v); ++i) buf[n++] = static_cast<uint8_t>(v >> (8 * i));
  };
  u8(static_cast<uint8_t>(obs.kind) + 1);
  le(obs.size);
  le(obs.mode);
  u8(static_cast<uint8_t>(obs.content.index()));
  if (const auto* digest = std::get_if<ContentDigest>(&obs.content)) {
    std::memcpy(buf + n, digest->data(), digest->size());
    n += digest->size();
  } else if (const auto* stamp = std::get_if<FileStamp>(&obs.content)) {
    u8(static_cast<uint8_t>(stamp->kind) + 1);
    le(stamp->size);
    le(stamp->mode);
    le(static_cast<unsigned __int128>(stamp->mtime_ns));
    // The flag tells a missing ctime from a zero one.
    u8(stamp->ctime_ns ? 1 : 0);
    if (stamp->ctime_ns) le(static_cast<unsigned __int128>(*stamp->ctime_ns));
    le(stamp->file_id.high);
    le(stamp->file_id.low);
  }
  out.insert(out.end(), buf, buf + n);
}

// Observations equal here can still encode differently, since the encoding includes the top-level
// mode.
bool node_observation_eq(const NodeObservation& a, const NodeObservation& b) {
  return a.kind == b.kind && a.size == b.size && a.content == b.content;
}

}  // namespace jeq::vfs
