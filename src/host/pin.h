// Pinned handles: an internal directory or file is opened by name beneath a
// directory handle, and the handle is proven to be the node the name denotes
// by comparing its identity with a second reading of the name, and to be the
// caller's own (host/ownership.h): owned by the caller's user, who alone
// could change it while jeq reads, locks or acts by it, and, for a file
// opened for writing, with no other name, as a write would change what that
// name shows too. Reading a file of the caller's that has another name (a
// commit's file a power loss left under its temporary name too) changes
// nothing. A handle that fails the proof is never returned (the refusal is
// host::not_own_error, which is_not_own_error tells).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/fd.h"
#include "host/io_error.h"

namespace jeq::host {

inline constexpr std::string_view kNotRealDirectory = "internal JEQ path is not a real directory";
inline constexpr std::string_view kDirectoryChanged = "internal JEQ directory changed while it was being pinned";
inline constexpr std::string_view kNotRealFile = "internal JEQ path is not a real file";
inline constexpr std::string_view kFileChanged = "internal JEQ file changed while it was being pinned";
inline constexpr std::string_view kNotStableFile = "internal JEQ file is not a stable real file";

IoError invalid_data(std::string_view text);

// JEQ's own directories and files are its owner's alone, whatever the
// umask: another user who could open a lock file could hold its lock for
// ever, and one who could write the store or a blob could rewrite it. The
// umask can only narrow these further.
inline constexpr mode_t kOwnerOnlyDirectory = 0700;
inline constexpr mode_t kOwnerOnlyFile = 0600;

struct OpenOptions {
  bool read = false;
  bool write = false;
  bool create = false;      // create when missing
  bool create_new = false;  // create, failing when the name exists
  bool truncate = false;
  mode_t mode = kOwnerOnlyFile;
  // Only for a reader that proves what it reads by itself (a blob by its
  // digest, read whole before it is used), or one that proved the node
  // otherwise: the node may be another user's or have further names.
  bool any_owner = false;

  static OpenOptions read_only() { return {true, false, false, false, false, kOwnerOnlyFile, false}; }
  static OpenOptions read_write() { return {true, true, false, false, false, kOwnerOnlyFile, false}; }
  int flags() const;
};

Result<Fd, IoError> pin_internal_directory(int dir, std::string_view name);
// Creates the directory (owner-only) when missing, then pins it; one that
// exists and is not the caller's own is refused, never used.
Result<Fd, IoError> ensure_internal_directory(int dir, std::string_view name);
Result<Fd, IoError> pin_internal_file(int dir, std::string_view name, const OpenOptions& options);

// Opens a file (creating it as the options say) and requires that the handle
// and the name are the same regular file, the caller's own unless the
// options say `any_owner`. Internal files are opened
// non-blocking so that a FIFO planted at the name fails the check instead of
// hanging the open.
Result<Fd, IoError> open_stable_file(int dir, std::string_view name, const OpenOptions& options);

// The data directory's own stores use the same pinned creation.
Result<Fd, IoError> ensure_store_directory(int parent, std::string_view name);

// An internal directory or regular file that the caller owns, left open to
// its group or others by an earlier version, loses those bits (a file that
// holds a lock or records is taken back instead, host/take_back.h: a mode
// change leaves whoever opened it meanwhile their descriptor); anything
// else (another user's node, a symbolic link, a regular file with further
// links, a FIFO, a device) is left as it is.
// The mode is changed through a handle proven to be the node the name
// showed, never by the name. Returns true when the node was narrowed. Best
// effort: a node that cannot be inspected or changed is left alone, as the
// open it serves must not fail for an entry it does not need to change.
bool narrow_to_owner(int dir, std::string_view name);
// The same for a node already held open.
bool narrow_handle_to_owner(int fd);

// True when `path` opens as a directory with this device and inode.
bool same_file_identity(uint64_t device, uint64_t inode, const std::string& path);

// The refusals of a data directory that is not the one that was opened.
inline constexpr std::string_view kVerifyDataDirectoryStep = "verify trusted data directory";
IoError not_real_directory_io_error();
IoError directory_changed_io_error();

namespace seam {
// Called by pinning between opening the name and reading it the second
// time; lets tests swap the node at the worst moment.
using PinHook = void (*)(void* context);
void set_after_pin_open(PinHook hook, void* context);
}  // namespace seam

}  // namespace jeq::host
