// The text routines of pathlib paths: the normalised form every Path
// holds, its final component, stem, suffix, suffixes, parts and parent, and
// the texts of a path with a part replaced. Texts are "/"-separated UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "interp/value/posix_path.h"

namespace jeq::interp::types {

using ::jeq::interp::normalize_posix_path;
using ::jeq::interp::path_join_two;
// The text after the last "/" (the whole text without one).
std::string_view path_final_component(std::string_view path);
// The final component without its last suffix; a leading dot starts none.
std::string_view path_stem(std::string_view path);
// The last ".ext" of the final component, or empty.
std::string_view path_suffix(std::string_view path);
// Every suffix of the final component: ".tar", ".gz" of "a.tar.gz".
std::vector<std::string_view> path_suffixes(std::string_view path);
// "/" first for an absolute path, then the non-empty components.
std::vector<std::string_view> path_parts(std::string_view path);
// The normalised text before the final "/": "/" for the root and for a
// top-level entry, "." without any "/".
std::string path_parent(std::string_view path);

// The path with its final component, stem or suffix replaced, or the
// message of the refusal: an empty or "/"-holding name or stem, a suffix
// holding "/" (a missing leading dot is added first), a path without a name.
Result<std::string, std::string> path_with_name(std::string_view path, std::string_view name);
Result<std::string, std::string> path_with_stem(std::string_view path, std::string_view stem);
Result<std::string, std::string> path_with_suffix(std::string_view path, std::string_view suffix);

}  // namespace jeq::interp::types
