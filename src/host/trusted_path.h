// Paths walked from "/" one component at a time, each name opened beneath
// the handle of the directory before it without following a link, so that
// what is proven of a node is proven of the node the walk then goes on
// from, never of a path text that can change in between.
//
// A trusted data directory lives outside the workspace, at a path the host
// names. Whoever can change that path (rename a directory on it, or
// re-point a link) can take the data directory away and put another in its
// place between two opens, and with it the owner's pending and prepared
// transactions. Such a path is therefore accepted only where nobody but the
// caller and root can change it:
//
// - every directory on it above the data directory is owned by the caller
//   or root, and may be written by nobody else unless it has the sticky
//   bit (in a sticky directory only an entry's owner, the directory's owner
//   and root may rename or remove the entry, and every entry on the path is
//   the caller's or root's). Group write counts as another user's unless
//   the group is the caller's own user-private group: named as the caller,
//   the caller's primary group, listing no other member and being no other
//   local account's primary group. Any other group may have members now or
//   later, which is not knowable here, so its write bit is refused;
// - every symbolic link on it is owned by the caller or root (a link's
//   owner may re-point it, even in a sticky directory) and is followed
//   only once that is proven.
//
// The data directory itself is not judged here: it is proven the caller's
// own and narrowed by the open that uses it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/fd.h"
#include "host/io_error.h"

namespace jeq::host {

// Why a path was refused or could not be walked: the step, the node as the
// walk reached it (links replaced by their targets) and the error.
struct PathRefusal {
  std::string step;
  std::string path;
  IoError source;
};

inline constexpr std::string_view kVerifyDataParentOwnerStep = "verify trusted data directory parent owner";
inline constexpr std::string_view kVerifyDataParentStep = "verify trusted data directory parent";
inline constexpr std::string_view kVerifyDataLinkStep = "verify trusted data directory link";
inline constexpr std::string_view kWalkDataPathStep = "walk trusted data directory path";

// Walks the absolute `path` of a trusted data directory, proving every
// directory and link on it as above, and returns a handle of the directory
// it ends at. Where `may_be_missing` is set, a name not found ends the walk
// with none: what exists so far is proven, and the rest is the caller's to
// make.
Result<std::optional<Fd>, PathRefusal> walk_trusted_path(std::string_view path, bool may_be_missing);

// Opens the directory at an absolute path that holds no link (a canonical
// path), one component at a time without following any: a link found on it
// (the path changed since it was made canonical) fails with ELOOP, and a
// name that is no directory with ENOTDIR. The handle is open for reading.
Result<Fd, IoError> open_directory_by_components(std::string_view path);

}  // namespace jeq::host
