// Taking a file back from descriptors opened while it was open to others.
// A mode change reaches only later opens: whoever opened a file of jeq's
// own while an earlier version left it readable or writable by its group or
// others keeps that descriptor, and with it the file's lock (flock needs no
// write access) and whatever it may read or write. Such a file is therefore
// not narrowed in place but replaced: its bytes go to a new owner-only file,
// which is renamed over the name, so that the old descriptors reach only a
// file nobody uses any more.
//
// Replacers of one name take turns on a claim, "<name>.taking-back", a file
// only the caller's own processes can have open (it is made owner-only in
// the owner-only directory), which is also the replacement itself: its
// holder fills it and renames it over the name, so the claim is gone the
// moment the file is back. A claim left by a process that died is taken
// over by the next one. A replacement happens only while the name holds a
// file open to others, and a runtime's open takes each such file back
// before anything of its own locks, reads or writes it, so no lock a
// runtime holds and no record it writes is lost by the rename. A file that
// holds records is taken back under the lock that guards them, so that no
// writer of the caller's changes it between the copy and the rename.
#pragma once

#include <sys/stat.h>

#include <string_view>

#include "base/result.h"
#include "host/fd.h"
#include "host/io_error.h"

namespace jeq::host {

inline constexpr std::string_view kTakingBackSuffix = ".taking-back";

// A regular file of the caller's with one name whose mode lets its group or
// others open it.
bool open_to_others(const struct stat& st);

// Replaces the file at `name` beneath `dir`, when it is open to others, by
// an owner-only copy of its bytes (its owner's bits kept); the directory is
// flushed. True when it replaced the file, false when the name is missing
// or holds anything else (which is the business of whoever opens it).
Result<bool, IoError> take_back_file(int dir, std::string_view name);

// The lock files: takes the file at `name` back when it is open to others,
// opens it (creating an owner-only one when missing and `create` says so),
// requires it the caller's own with one name, and takes its exclusive lock,
// which is kept only while the name still holds the locked file (else the
// lock is let go and taken again on the file the name holds now). Waits
// while another process of the caller's holds the lock; nobody else can
// hold it. Interrupted waits are taken up again.
Result<Fd, IoError> lock_own_file(int dir, std::string_view name, bool create);

// True when `name` beneath `dir` still holds the file open as `fd`.
bool name_holds(int dir, std::string_view name, int fd);

}  // namespace jeq::host
