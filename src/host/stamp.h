// Host metadata fingerprints. Two equal stamps prove a node did not change
// between two readings; the identity inside tells one node from another.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/host_error.h"
#include "vfs/observation.h"

namespace jeq::host {

using vfs::FileStamp;
using vfs::NodeKind;
using vfs::PlatformFileId;

// None for a node type the system does not handle (FIFO, device, socket).
std::optional<FileStamp> stamp_from_stat(const struct stat& st);

// Nanoseconds since the epoch from the raw seconds and nanoseconds fields.
inline __int128 nanos_of(int64_t sec, int64_t nsec) { return static_cast<__int128>(sec) * 1000000000 + nsec; }

std::string int128_text(__int128 v);
// FileStamp { kind: File, size: 12, mode: 420, mtime_ns: 1000, ctime_ns: Some(2000),
// file_id: PlatformFileId { high: 1, low: 2 } }
std::string stamp_debug(const FileStamp& s);

// Absent when the name does not exist, also when a component on the way is a
// file or a symbolic link (which is never followed).
Result<std::optional<FileStamp>, HostError> stamp_at(int dir, std::string_view name);
// Stamp of an open handle; any node the system handles, not only directories.
Result<FileStamp, HostError> stamp_open_directory(int fd, std::string_view label);
Result<FileStamp, HostError> stamp_open_file(int fd, std::string_view label);

}  // namespace jeq::host
