// The normal form of a pure POSIX path's text, which every path value of a
// run holds: the path type's attribute reads and methods, the "/" operator
// and the values the host sends all rely on it.
#pragma once

#include <string>
#include <string_view>

namespace jeq::interp {

// Backslashes become "/", empty and "." components go, ".." stays; "/" for
// the root, "." for a text of only "." components, no trailing "/"; the
// empty text stays empty. A text already in normal form comes back in its
// own buffer, so the common case allocates nothing.
std::string normalize_posix_path(std::string text);

// A segment joined onto a base, normalised: a segment starting with "/"
// replaces the base, an empty base or "." yields the segment (an empty
// segment then gives the empty text).
std::string path_join_two(std::string_view base, std::string_view segment);

}  // namespace jeq::interp
