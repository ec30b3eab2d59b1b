// Operating-system errors as values. An error carries its kind (the coarse
// class callers branch on and the transaction store shows), the error number
// when the system raised it, and the layer's own text when it did not.
#pragma once

#include <string>
#include <string_view>

namespace jeq::host {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  StorageFull,
  NotSeekable,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  OutOfMemory,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  UnexpectedEof,
  Other,
  Uncategorized,
};

std::string_view io_error_kind_text(IoErrorKind kind);
IoErrorKind io_error_kind_from_errno(int code);

class IoError {
 public:
  IoError() = default;
  // An error the system reported by number.
  static IoError from_errno(int code);
  // An error this library raises itself, shown by its own text.
  static IoError own(IoErrorKind kind, std::string text);

  IoErrorKind kind() const { return kind_; }
  int os_code() const { return code_; }  // 0 for the library's own errors
  bool is_os() const { return code_ != 0; }
  // The system's text, a blank and "(os error N)"; or the own text.
  std::string text() const;

 private:
  IoErrorKind kind_ = IoErrorKind::Other;
  int code_ = 0;
  std::string own_;
};

// errno of the last failed call, as a value.
IoError last_error();

}  // namespace jeq::host
