/*
 * Turns errno values into error kinds and both into text. An error is made either from a system
 * number or from a kind with the layer's own words, and the stored number tells the two apart
 * afterwards: zero means the layer raised it. Callers can therefore branch on the kind alone, or
 * on the number where the kind is too coarse.
 */
#include "host/io_error.h"

#include <cerrno>
#include <cstring>

#include "base/os_error.h"

namespace jeq::host {

std::string_view io_error_kind_text(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "entity not found";
    case IoErrorKind::PermissionDenied: return "permission denied";
    case IoErrorKind::ConnectionRefused: return "connection refused";
    case IoErrorKind::ConnectionReset: return "connection reset";
    case IoErrorKind::AlreadyExists: return "entity already exists";
    case IoErrorKind::WouldBlock: return "operation would block";
    case IoErrorKind::NotADirectory: return "not a directory";
    case IoErrorKind::IsADirectory: return "is a directory";
    case IoErrorKind::DirectoryNotEmpty: return "directory not empty";
    case IoErrorKind::ReadOnlyFilesystem: return "read-only filesystem or storage medium";
    case IoErrorKind::StorageFull: return "no storage space";
    case IoErrorKind::NotSeekable: return "seek on unseekable file";
    case IoErrorKind::FileTooLarge: return "file too large";
    case IoErrorKind::ResourceBusy: return "resource busy";
    case IoErrorKind::ExecutableFileBusy: return "executable file busy";
    case IoErrorKind::Deadlock: return "deadlock";
    case IoErrorKind::CrossesDevices: return "cross-device link or rename";
    case IoErrorKind::TooManyLinks: return "too many links";
    case IoErrorKind::FilesystemLoop: return "filesystem loop or indirection limit (e.g. symlink loop)";
    case IoErrorKind::StaleNetworkFileHandle: return "stale network file handle";
    case IoErrorKind::InvalidFilename: return "invalid filename";
    case IoErrorKind::ArgumentListTooLong: return "argument list too long";
    case IoErrorKind::Interrupted: return "operation interrupted";
    case IoErrorKind::Unsupported: return "unsupported";
    case IoErrorKind::OutOfMemory: return "out of memory";
    case IoErrorKind::InvalidInput: return "invalid input parameter";
    case IoErrorKind::InvalidData: return "invalid data";
    case IoErrorKind::TimedOut: return "timed out";
    case IoErrorKind::WriteZero: return "write zero";
    case IoErrorKind::UnexpectedEof: return "unexpected end of file";
    case IoErrorKind::Other: return "other error";
    case IoErrorKind::Uncategorized: return "uncategorized error";
  }
  // Reached only by a value outside the listed enumerators. The switch has no default, so
  // compilers that check enum switches can point out a kind added without a text.
  return "uncategorized error";
}

// Several numbers may share a kind, so the mapping cannot be reversed. InvalidData, WriteZero,
// UnexpectedEof and Other never come from here; they are left to errors made with own().
IoErrorKind io_error_kind_from_errno(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EPERM:
    case EACCES: return IoErrorKind::PermissionDenied;
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case EEXIST: return IoErrorKind::AlreadyExists;
    // A non-blocking flock on a lock held elsewhere fails with EWOULDBLOCK, which on Linux is the
    // same number as EAGAIN, so it lands here.
    case EAGAIN: return IoErrorKind::WouldBlock;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case EISDIR: return IoErrorKind::IsADirectory;
    case ENOTEMPTY: return IoErrorKind::DirectoryNotEmpty;
    case EROFS: return IoErrorKind::ReadOnlyFilesystem;
    case ENOSPC:
    case EDQUOT: return IoErrorKind::StorageFull;
    case ESPIPE: return IoErrorKind::NotSeekable;
    case EFBIG: return IoErrorKind::FileTooLarge;
    case EBUSY: return IoErrorKind::ResourceBusy;
    case ETXTBSY: return IoErrorKind::ExecutableFileBusy;
    case EDEADLK: return IoErrorKind::Deadlock;
    case EXDEV: return IoErrorKind::CrossesDevices;
    case EMLINK: return IoErrorKind::TooManyLinks;
    case ELOOP: return IoErrorKind::FilesystemLoop;
    case ESTALE: return IoErrorKind::StaleNetworkFileHandle;
    case ENAMETOOLONG: return IoErrorKind::InvalidFilename;
    case E2BIG: return IoErrorKind::ArgumentListTooLong;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    case EINVAL: return IoErrorKind::InvalidInput;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    // Only the kind is lost for an unlisted number: EIO becomes Uncategorized, yet from_errno
    // keeps the number and text() still describes it.
    default: return IoErrorKind::Uncategorized;
  }
}

// The code must not be zero, or the result would pass for one of the layer's own errors and show
// an empty text.
IoError IoError::from_errno(int code) {
  IoError e;
  e.kind_ = io_error_kind_from_errno(code);
  e.code_ = code;
  return e;
}

// Leaves the code at zero, which is what makes is_os() false and text() return these words.
IoError IoError::own(IoErrorKind kind, std::string text) {
  IoError e;
  e.kind_ = kind;
  e.own_ = std::move(text);
  return e;
}

std::string IoError::text() const {
  if (code_ == 0) return own_;
  return os_error_text(code_);
}

// Call it straight after the failed call, since any library or system call in between, such as
// closing a descriptor, may overwrite errno.
IoError last_error() { return IoError::from_errno(errno); }

}  // namespace jeq::host
