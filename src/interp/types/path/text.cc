/*
 * Takes paths apart and puts them together as plain text, with '/' as the separator and no look at
 * the file system. Most routines start from the final component, the part after the last '/'. Stem
 * and suffix cut it at the same dot, so the two together give the name back; path_with_stem and
 * path_with_suffix swap one half and leave the replacement to path_with_name. Routines that return
 * views borrow from the caller's text, which must outlive them. A refusal comes back as a bare
 * message for the caller to turn into an exception.
 */
#include "interp/types/path/text.h"

#include <algorithm>

#include "interp/value/text_forms.h"
#include "unicode/utf8.h"

namespace jeq::interp::types {
namespace {

// A final component whose only dot is its first character (or that is
// "."): it has no suffix and is its own stem.
bool dot_file(std::string_view name) {
  // ".bashrc" qualifies; ".tar.gz" does not, as it has a second dot, and splits into ".tar" and
  // ".gz".
  return !name.empty() && name.front() == '.' && (name == "." || name.find('.', 1) == std::string_view::npos);
}

// A name in double quotes with the escapes of a message: \" \\ \t \r \n \0,
// and \u{..} for the other control characters.
std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < name.size()) {
    char32_t c = 0;
    // A byte that does not decode stands for the character of the same number, 0xFF for U+00FF,
    // and the position is moved here so the loop goes on.
    if (!unicode::utf8_decode(name, pos, c)) c = static_cast<unsigned char>(name[pos++]);
    if (write_short_escape(c, '"', out)) continue;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      write_braced_escape(c, out);
    } else {
      unicode::utf8_append(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string_view path_final_component(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view path_suffix(std::string_view path) {
  const std::string_view name = path_final_component(path);
  if (dot_file(name)) return {};
  const size_t dot = name.rfind('.');
  // "a/b.tar.gz" gives ".gz", from the last dot on.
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
  // A leading dot starts no suffix: ".a.b.c" gives ".b" and ".c".
  if (name.front() == '.') name.remove_prefix(1);
  size_t dot = name.find('.');
  while (dot != std::string_view::npos) {
    const size_t next = name.find('.', dot + 1);
    // In "b.tar.gz" the dots are at 1 and 5, giving ".tar" and then ".gz".
    out.push_back(name.substr(dot, (next == std::string_view::npos ? name.size() : next) - dot));
    dot = next;
  }
  return out;
}

std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> out;
  // The root is a part of its own: "/a/b" gives "/", "a" and "b".
  if (!path.empty() && path.front() == '/') out.push_back(path.substr(0, 1));
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // Repeated or trailing slashes leave empty pieces, which are skipped.
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string path_parent(std::string_view path) {
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The parent of "/a" is the root; cutting before the slash would leave an empty text.
  if (slash == 0) return "/";
  return normalize_posix_path(std::string(path.substr(0, slash)));
}

Result<std::string, std::string> path_with_name(std::string_view path, std::string_view name) {
  if (name.empty()) return err(std::string("Invalid name: empty string"));
  if (name.find('/') != std::string_view::npos) {
    return err("Invalid name: " + quoted_name(name) + " contains path separator");
  }
  // An empty path, or one ending in '/' such as the root, has no component to replace.
  if (path_final_component(path).empty()) return err(std::string("Path has no name"));
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(name);
  if (slash == 0) return "/" + std::string(name);
  std::string out(path.substr(0, slash));
  out += '/';
  out += name;
  return out;
}

Result<std::string, std::string> path_with_stem(std::string_view path, std::string_view stem) {
  if (stem.empty()) return err(std::string("Invalid stem: empty string"));
  if (stem.find('/') != std::string_view::npos) {
    return err("Invalid stem: " + quoted_name(stem) + " contains path separator");
  }
  if (path_final_component(path).empty()) return err(std::string("Path has no name"));
  // "a/b.txt" with the stem "c" becomes "a/c.txt".
  return path_with_name(path, std::string(stem) + std::string(path_suffix(path)));
}

Result<std::string, std::string> path_with_suffix(std::string_view path, std::string_view suffix) {
  if (path_final_component(path).empty()) return err(std::string("Path has no name"));
  std::string fresh;
  // "txt" is taken as ".txt", while an empty suffix stays empty and removes the old one: "a/b.txt"
  // becomes "a/b".
  if (!suffix.empty() && !suffix.starts_with('.')) fresh = ".";
  fresh += suffix;
  if (fresh.find('/') != std::string::npos) {
    return err("Invalid suffix: " + quoted_name(fresh) + " contains path separator");
  }
  return path_with_name(path, std::string(path_stem(path)) + fresh);
}

}  // namespace jeq::interp::types
