/*
 * Turns raw metadata into stamps that can be compared and printed. A name is read through its
 * directory handle and an open node through its own handle, but both readings end in the same
 * conversion, so a stamp taken by name can be compared with one taken from a handle. A node type
 * the conversion does not know becomes an unsupported-node error in the callers that return a
 * Result.
 */
#include "host/stamp.h"

#include <cerrno>

#include "host/beneath.h"

namespace jeq::host {

std::optional<FileStamp> stamp_from_stat(const struct stat& st) {
  FileStamp s;
  if (S_ISREG(st.st_mode)) {
    s.kind = NodeKind::File;
    s.size = static_cast<uint64_t>(st.st_size);
  } else if (S_ISDIR(st.st_mode)) {
    s.kind = NodeKind::Directory;
    // A directory's raw size describes how its entries are stored, so it is left out of the stamp.
    s.size = 0;
  } else if (S_ISLNK(st.st_mode)) {
    s.kind = NodeKind::Symlink;
    s.size = static_cast<uint64_t>(st.st_size);
  } else {
    return std::nullopt;
  }
  // Keeps the permission, set-id and sticky bits; the type bits are already told by the kind.
  s.mode = static_cast<uint32_t>(st.st_mode) & 07777;
  s.mtime_ns = nanos_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  s.ctime_ns = nanos_of(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  // Linux's device number is already an unsigned 64-bit value; no widening.
  s.file_id = PlatformFileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return s;
}

std::string int128_text(__int128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  // Negated as unsigned, because the lowest __int128 has no positive counterpart and negating it
  // as signed would overflow.
  unsigned __int128 u = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string digits;
  while (u > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  // Digits are gathered from the lowest up, so the sign goes last and the reversal puts it first:
  // -120 is built as "021-".
  if (neg) digits.push_back('-');
  return std::string(digits.rbegin(), digits.rend());
}

std::string stamp_debug(const FileStamp& s) {
  std::string out = "FileStamp { kind: ";
  out += vfs::node_kind_name(s.kind);
  out += ", size: " + std::to_string(s.size);
  out += ", mode: " + std::to_string(s.mode);
  out += ", mtime_ns: " + int128_text(s.mtime_ns);
  out += ", ctime_ns: ";
  out += s.ctime_ns ? "Some(" + int128_text(*s.ctime_ns) + ")" : std::string("None");
  out += ", file_id: PlatformFileId { high: " + std::to_string(s.file_id.high) +
         ", low: " + std::to_string(s.file_id.low) + " } }";
  return out;
}

Result<std::optional<FileStamp>, HostError> stamp_at(int dir, std::string_view name) {
  auto st = stat_beneath(dir, name);
  if (!st.ok()) {
    // A name below a file or a link (never followed) denotes no node, as
    // surely as a name its directory lacks.
    const int code = st.error().os_code();
    // Only these two codes mean absence; any other failure stays an error, so an unreadable name
    // is not taken for a missing one.
    if (code == ENOENT || code == ENOTDIR) return std::optional<FileStamp>();
    return err(HostError::io("read metadata", std::string(name), st.error()));
  }
  auto s = stamp_from_stat(*st);
  if (!s) return err(HostError::unsupported_node(std::string(name)));
  return s;
}

namespace {

// An open handle has no "absent" outcome, so every failure here is an error, with `context`
// telling which reading failed.
Result<FileStamp, HostError> stamp_fd(int fd, std::string_view label, const char* context) {
  auto st = stat_fd(fd);
  if (!st.ok()) return err(HostError::io(context, std::string(label), st.error()));
  auto s = stamp_from_stat(*st);
  if (!s) return err(HostError::unsupported_node(std::string(label)));
  return *s;
}

}  // namespace

Result<FileStamp, HostError> stamp_open_directory(int fd, std::string_view label) {
  return stamp_fd(fd, label, "read open-directory metadata");
}

Result<FileStamp, HostError> stamp_open_file(int fd, std::string_view label) {
  return stamp_fd(fd, label, "read open-file metadata");
}

}  // namespace jeq::host
