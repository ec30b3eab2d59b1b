// Errors of the host file layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/io_error.h"
#include "vfs/observation.h"
#include "vfs/snapshot_error.h"

namespace jeq::host {

struct HostError {
  enum class Kind {
    Io,
    UnsupportedNode,
    NonUtf8Entry,
    NonPortableSymlinkTarget,
    NoStableFileIdentity,
    NodeChanged,
    LimitExceeded,
    Snapshot,
  };

  Kind kind = Kind::Io;
  std::string context;                                  // Io: the step; LimitExceeded: the limit's name
  std::string path;                                     // NonUtf8Entry: the entry name
  std::string parent;                                   // NonUtf8Entry: the directory below which it was found
  IoError source;                                       // Io
  std::shared_ptr<const vfs::FileStamp> before, after;  // NodeChanged
  uint64_t observed = 0, maximum = 0;                   // LimitExceeded
  std::shared_ptr<const vfs::SnapshotError> snapshot;   // Snapshot

  static HostError io(std::string context, std::string path, IoError source);
  static HostError unsupported_node(std::string path);
  // The raw entry name; it is kept as text with U+FFFD for invalid bytes.
  static HostError non_utf8_entry(std::string name, std::string parent);
  static HostError non_portable_symlink_target(std::string path);
  static HostError no_stable_file_identity(std::string path);
  static HostError node_changed(std::string path, const vfs::FileStamp& before, const vfs::FileStamp& after);
  static HostError limit_exceeded(std::string limit, uint64_t observed, uint64_t maximum);
  // A snapshot failure met while capturing; shown by its own text.
  static HostError snapshot_failure(vfs::SnapshotError error);

  std::string text() const;
};

}  // namespace jeq::host
