#include "vfs/observation.h"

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
  put_u8(out, static_cast<uint8_t>(obs.kind) + 1);
  put_u64(out, obs.size);
  put_u32(out, obs.mode);
  put_u8(out, static_cast<uint8_t>(obs.content.index()));
  if (const auto* digest = std::get_if<ContentDigest>(&obs.content)) {
    put_bytes(out, *digest);
  } else if (const auto* stamp = std::get_if<FileStamp>(&obs.content)) {
    put_u8(out, static_cast<uint8_t>(stamp->kind) + 1);
    put_u64(out, stamp->size);
    put_u32(out, stamp->mode);
    put_i128(out, stamp->mtime_ns);
    if (stamp->ctime_ns) {
      put_u8(out, 1);
      put_i128(out, *stamp->ctime_ns);
    } else {
      put_u8(out, 0);
    }
    put_u64(out, stamp->file_id.high);
    put_u64(out, stamp->file_id.low);
  }
}

bool node_observation_eq(const NodeObservation& a, const NodeObservation& b) {
  return a.kind == b.kind && a.size == b.size && a.content == b.content;
}

}  // namespace jeq::vfs
