// The text routines of pathlib paths that attribute reads need: the
// normalised form every Path holds, its final component, stem, suffix,
// suffixes, parts and parent. Texts are "/"-separated UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "interp/value/posix_path.h"

namespace jeq::interp::types {

using ::jeq::interp::normalize_posix_path;
// A segment joined onto a base, normalised: a segment starting with "/"
// replaces the base, an empty base or "." yields the segment.
std::string path_join_two(std::string_view base, std::string_view segment);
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

}  // namespace jeq::interp::types
