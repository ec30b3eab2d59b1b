// Handle-relative file access. Every name is resolved beneath an open
// directory and may not leave the tree below it. No symbolic link is ever
// followed, in the middle of a name or at its end: a link where a directory
// is needed fails with ENOTDIR, as a file there does, so a name below a link
// is as absent as a name below a file. Names may hold several components
// unless a call says otherwise. The calls that change what stable storage
// may hold report themselves to the durable-call seam (host/durable_seam.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string_view>

#include "base/result.h"
#include "host/fd.h"
#include "host/io_error.h"

namespace jeq::host {

// openat beneath `dir`; O_NOFOLLOW and O_CLOEXEC are always added.
Result<Fd, IoError> open_beneath(int dir, std::string_view name, int flags, mode_t mode = 0);

// Metadata of `name` without following a final link.
Result<struct stat, IoError> stat_beneath(int dir, std::string_view name);

Result<struct stat, IoError> stat_fd(int fd);

Result<void, IoError> mkdir_beneath(int dir, std::string_view name, mode_t mode);

// Creates a regular file for writing; fails when the name exists. Owner-only
// unless the caller gives a mode: the callers that make a node for the
// workspace set its planned mode on the handle.
Result<Fd, IoError> create_file_beneath(int dir, std::string_view name, mode_t mode = 0600);

// A symbolic link `name` beneath `dir` whose target is `target`.
Result<void, IoError> symlink_beneath(std::string_view target, int dir, std::string_view name);

// Removes a file (or, with `directory`, an empty directory) beneath `dir`.
Result<void, IoError> unlink_beneath(int dir, std::string_view name, bool directory = false);

// Renames within one directory handle.
Result<void, IoError> rename_beneath(int dir, std::string_view from, std::string_view to);

// The following take single components only (EXDEV otherwise).
// Moves `from` to `to`, failing with EEXIST instead of replacing a node at `to`.
Result<void, IoError> rename_noreplace(int from_dir, std::string_view from, int to_dir, std::string_view to);
// Gives the node `from` (never a link's target) the further name `to`.
Result<void, IoError> link_beneath(int from_dir, std::string_view from, int to_dir, std::string_view to);

// Sets the permission bits (masked with 0o7777), retrying while interrupted.
Result<void, IoError> set_mode(int fd, mode_t mode);

// Flushes the file's data and metadata to stable storage, retrying while
// interrupted.
Result<void, IoError> full_sync(int fd);

// Opens "." beneath `dir`, flushes it and closes it. The error carries no
// context; callers add their own.
Result<void, IoError> sync_directory(int dir);

// Writes all bytes at the current position, retrying short writes.
Result<void, IoError> write_all(int fd, const void* data, size_t size);

// Reads up to `size` bytes, stopping early only at end of file.
Result<size_t, IoError> read_full(int fd, void* data, size_t size);

// True once the openat2 resolver was found missing and the component walk
// is in use.
bool using_component_walk();
// Tests run the component walk on kernels that have openat2.
void force_component_walk(bool on);

}  // namespace jeq::host
