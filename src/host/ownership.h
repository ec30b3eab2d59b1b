// What jeq keeps beside a workspace is used only when it is the caller's
// own: a node another user owns could be rewritten, or its lock held for
// ever, by that user; a regular file with more than one link shares its
// content and mode with a name elsewhere, which a narrowing or a write here
// would change. A node that fails this proof is either moved aside within
// its directory (where the place is jeq's own and what the node held can be
// made anew) or refused with a text that names the node, its owner and what
// to do. Nothing here waits on a lock.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/fd.h"
#include "host/io_error.h"

namespace jeq::host {

// The user's number and, where the host knows it, name: "65534 (nobody)".
std::string describe_user(uid_t uid);

// Why the node is not the caller's own (owned by another user, or a regular
// file with further links), or none when it is.
std::optional<std::string> not_own(const struct stat& st);

// The refusal of a node that is not the caller's own, naming its owner (or
// its links) and what to do; of kind "permission denied".
IoError not_own_error(const struct stat& st);

// Whether `e` is a refusal made by not_own_error (or by a pinning that
// proved a handle, host/pin.h).
bool is_not_own_error(const IoError& e);

// The same proof of an open handle.
Result<void, IoError> prove_own_handle(int fd);

// Moves the node at `name` aside within `dir`, never deleting it, to
// "<name>.displaced", or "<name>.displaced.1", ".2" and on where that is
// taken; there is no bound, so such names never stop an open. A node found
// gone is left so. When what was moved is not the node `seen` showed (a
// concurrent open put its own in place), it is put back where the name is
// still free.
Result<void, IoError> set_aside(int dir, std::string_view name, const struct stat& seen);

enum class ForeignNode {
  SetAside,           // what it held is made anew
  SetAsideWhenEmpty,  // an empty directory or file goes aside; one that holds anything is refused
  Refuse,
};

// Proves the node at `name` beneath `dir` the caller's own. A missing name
// passes, and so does a node of the caller's that is no regular file (its
// kind is the business of whoever opens it). Otherwise the node is set
// aside or refused as `policy` says; the refusal is not_own_error.
Result<void, IoError> settle_own(int dir, std::string_view name, ForeignNode policy);

// The directory `name` beneath `dir`, for a place of jeq's own that holds
// what the owner must be able to trust (a kept original): made owner-only
// where missing; another user's node is set aside while it holds nothing
// (an empty directory or file) and made anew, and refused otherwise; a
// node of the caller's that is no directory is refused and left where it
// is; a directory of the caller's that an earlier version left wider is
// narrowed. The handle is proven the caller's own directory before it is
// returned.
Result<Fd, IoError> ensure_own_directory(int dir, std::string_view name);

}  // namespace jeq::host
