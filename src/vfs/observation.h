// What the system knows about one workspace node at one moment, and its one
// canonical byte encoding. Every listing, dependency and diff digest hashes
// these bytes, and the commit engine re-encodes fresh host stamps the same
// way, so the layout is a stored format.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>
#include <variant>

#include "base/bytes.h"

namespace jeq::vfs {

enum class NodeKind : uint8_t { File = 0, Directory = 1, Symlink = 2 };

std::string_view node_kind_name(NodeKind k);
std::ostream& operator<<(std::ostream& os, NodeKind k);

struct PlatformFileId {
  uint64_t high = 0;
  uint64_t low = 0;
  friend bool operator==(const PlatformFileId&, const PlatformFileId&) = default;
};

// Host metadata of a node, as the host file layer reads it.
struct FileStamp {
  NodeKind kind = NodeKind::File;
  uint64_t size = 0;
  uint32_t mode = 0;
  __int128 mtime_ns = 0;
  std::optional<__int128> ctime_ns;
  PlatformFileId file_id;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

using ContentDigest = std::array<uint8_t, 32>;

// A directory created by the run: nothing is known of its bytes.
struct NoContent {
  friend bool operator==(const NoContent&, const NoContent&) = default;
};

// Tags 0, 1 and 2 of the encoding, in variant order.
using ObservedContent = std::variant<NoContent, ContentDigest, FileStamp>;

struct NodeObservation {
  ObservedContent content;
  uint64_t size = 0;
  uint32_t mode = 0;
  NodeKind kind = NodeKind::File;

  // Full equality: kind, size, mode and content.
  friend bool operator==(const NodeObservation&, const NodeObservation&) = default;
};

void encode_node_observation(const NodeObservation& obs, Bytes& out);

// Equality with the top-level mode left out (a stamp's own mode still counts).
bool node_observation_eq(const NodeObservation& a, const NodeObservation& b);

}  // namespace jeq::vfs
