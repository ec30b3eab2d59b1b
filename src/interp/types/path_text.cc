/*
 * Slices path texts into the pieces that attribute reads ask for. The stem, suffix and suffixes
 * start from the final component, and the string_view results point into the caller's text, so
 * they are valid no longer than that text is. Parent and join return strings of their own, and
 * what they cut or glue goes through normalize_posix_path.
 */
#include "interp/types/path_text.h"

#include <algorithm>

namespace jeq::interp::types {
namespace {

// A final component whose only dot is its first character (or that is
// "."): it has no suffix and is its own stem.
bool dot_file(std::string_view name) {
  return !name.empty() && name.front() == '.' && (name == "." || name.find('.', 1) == std::string_view::npos);
}

}  // namespace

std::string_view path_final_component(std::string_view path) {
  const size_t slash = path.rfind('/');
  // A text ending in "/", such as the root, gives an empty component.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view path_suffix(std::string_view path) {
  const std::string_view name = path_final_component(path);
  // Without this check ".bashrc" would come back whole as its own suffix.
  if (dot_file(name)) return {};
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string_view path_stem(std::string_view path) {
  const std::string_view name = path_final_component(path);
  if (dot_file(name)) return name;
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::vector<std::string_view> path_suffixes(std::string_view path) {
  std::string_view name = path_final_component(path);
  std::vector<std::string_view> out;
  if (name.empty() || name == "." || name == "..") return out;
  // The leading dot starts no suffix: ".a.b" gives just ".b".
  if (name.front() == '.') name.remove_prefix(1);
  size_t dot = name.find('.');
  while (dot != std::string_view::npos) {
    const size_t next = name.find('.', dot + 1);
    // In "a.tar.gz" the dots at 1 and 5 cut ".tar", then the end at 8 cuts ".gz".
    out.push_back(name.substr(dot, (next == std::string_view::npos ? name.size() : next) - dot));
    dot = next;
  }
  return out;
}

std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') out.push_back(path.substr(0, 1));
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // Repeated slashes leave empty stretches, which are skipped: "/a//b" gives "/", "a", "b".
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string path_parent(std::string_view path) {
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return normalize_posix_path(std::string(path.substr(0, slash)));
}

std::string path_join_two(std::string_view base, std::string_view segment) {
  if (segment.starts_with('/') || base.empty() || base == ".") return normalize_posix_path(std::string(segment));
  std::string joined(base);
  // The root already ends in "/", so "/" and "a" join to "/a".
  if (!joined.ends_with('/')) joined += '/';
  joined += segment;
  return normalize_posix_path(std::move(joined));
}

}  // namespace jeq::interp::types
