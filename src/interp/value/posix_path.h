// The normal form of a pure POSIX path's text, which every path value of a
// run holds: the path type's attribute reads and the values the host sends
// both rely on it.
#pragma once

#include <string>

namespace jeq::interp {

// Backslashes become "/", empty and "." components go, ".." stays; "/" for
// the root, "." for the current directory, no trailing "/".
std::string normalize_posix_path(std::string text);

}  // namespace jeq::interp
