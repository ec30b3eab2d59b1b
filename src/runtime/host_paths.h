// Path forms the open compares before it trusts a data directory: the
// lexical absolute form, the canonical form, and the canonical form reached
// through the nearest ancestor that exists.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/io_error.h"

namespace jeq::runtime {

// Computed from the text alone: a relative path is joined onto the current
// directory (none when it cannot be read), "." components vanish and ".."
// removes the last component (none at the root). Nothing on disk is read.
std::optional<std::string> absolute_form(std::string_view path);

// Every link resolved; the path must exist.
Result<std::string, host::IoError> canonicalize(std::string_view path);

// The canonical form of an absolute path of which only an ancestor may
// exist: the nearest existing ancestor canonicalised, the missing names
// appended back. None when a missing name is not a plain name, when no
// ancestor exists, or on any failure other than a missing name.
std::optional<std::string> canonical_through_ancestor(std::string_view path);

// The path joined onto the current directory when relative, with "." and
// repeated separators dropped and ".." kept. An empty path is refused.
Result<std::string, host::IoError> make_absolute(std::string_view path);

// Creates a data directory, owner-only, and its missing ancestors (mode
// 0o755 before the umask, so that no other user may change its path). A name that exists is accepted when it is a
// directory, links followed; anything else there is an error.
Result<void, host::IoError> create_directory_all(const std::string& path);

// `base` joined with `name` by one separator.
std::string join_path(std::string_view base, std::string_view name);

}  // namespace jeq::runtime
