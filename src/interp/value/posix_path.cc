/*
 * Brings path text to one normal form and joins two texts into it. normalize_posix_path first
 * turns backslashes into slashes, then lets needs_walk choose between trimming the text in place
 * and rebuilding it component by component. path_join_two glues its parts and hands the result to
 * the same routine.
 */
#include "interp/value/posix_path.h"

#include <cstring>

namespace jeq::interp {
namespace {

// Whether the text needs the component walk: it holds "//" or "/.", or
// begins with "./". memchr scans a word or more at a time, and a normal path
// holds few slashes.
bool needs_walk(std::string_view text) {
  if (text.starts_with("./")) return true;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const void* slash = std::memchr(p, '/', static_cast<size_t>(end - p));
    if (slash == nullptr) return false;
    p = static_cast<const char*>(slash) + 1;
    // Hidden names and ".." also match here, as in "a/.b"; that costs a walk, which keeps them
    // unchanged.
    if (p < end && (*p == '/' || *p == '.')) return true;
  }
  return false;
}

}  // namespace

std::string normalize_posix_path(std::string text) {
  if (std::memchr(text.data(), '\\', text.size()) != nullptr) {
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
  }
  if (!needs_walk(text)) {
    // Stopping at one character keeps the root "/" from becoming empty.
    size_t n = text.size();
    while (n > 1 && text[n - 1] == '/') --n;
    text.resize(n);
    return text;
  }
  // front() needs a non-empty text, and needs_walk returns false for an empty one.
  const bool absolute = text.front() == '/';
  std::string out = absolute ? "/" : "";
  out.reserve(text.size());
  bool first = true;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part = std::string_view(text).substr(start, end - start);
    if (!part.empty() && part != ".") {
      // The root slash is already in out, so the first component gets no separator: "/a//./b/"
      // becomes "/a/b".
      if (!first) out += '/';
      out += part;
      first = false;
    }
    start = end + 1;
  }
  // No component survived the walk: "/." gives "/" and "./" gives ".".
  if (first) return absolute ? "/" : ".";
  return out;
}

std::string path_join_two(std::string_view base, std::string_view segment) {
  if (segment.starts_with('/') || base.empty() || base == ".") return normalize_posix_path(std::string(segment));
  std::string joined;
  joined.reserve(base.size() + 1 + segment.size());
  joined += base;
  if (!joined.ends_with('/')) joined += '/';
  joined += segment;
  return normalize_posix_path(std::move(joined));
}

}  // namespace jeq::interp
