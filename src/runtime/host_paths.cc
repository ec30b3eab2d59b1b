/*
 * Turns path text into the absolute and canonical forms the open compares, and creates the data
 * directory. The lexical functions split a path into components, work on that list and write it
 * back as text, while canonicalize leaves links to realpath. A relative path is first joined onto
 * the current directory, so a failing getcwd fails these calls too.
 */
#include "runtime/host_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/result.h"
#include "host/paths.h"
#include "host/pin.h"

namespace jeq::runtime {

namespace {

std::optional<std::string> current_directory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return std::nullopt;
  return std::string(cwd.get());
}

std::string from_components(const std::vector<std::string_view>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (std::string_view p : parts) {
    out += '/';
    out += p;
  }
  return out;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string join_path(std::string_view base, std::string_view name) {
  std::string out(base);
  // A base of "/" gives "/name" rather than "//name", and an empty base also gives "/name".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<std::string> absolute_form(std::string_view path) {
  // Declared out here because `path`, and the component views kept below, point into it until the
  // result is written.
  std::string joined;
  if (path.empty() || path.front() != '/') {
    auto cwd = current_directory();
    if (!cwd) return std::nullopt;
    joined = join_path(*cwd, path);
    path = joined;
  }
  std::vector<std::string_view> kept;
  for (std::string_view c : host::path_components(path)) {
    if (c != "..") {
      kept.push_back(c);
    } else if (kept.empty()) {
      // "/a/../.." ends here: the first ".." removes "a", the second finds nothing left.
      return std::nullopt;
    } else {
      kept.pop_back();
    }
  }
  return from_components(kept);
}

Result<std::string, host::IoError> canonicalize(std::string_view path) {
  const std::string text(path);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(text.c_str(), nullptr), &std::free);
  if (!real) return err(host::last_error());
  return std::string(real.get());
}

std::optional<std::string> canonical_through_ancestor(std::string_view path) {
  std::vector<std::string_view> parts = host::path_components(path);
  std::vector<std::string_view> removed;
  for (;;) {
    auto canonical = canonicalize(from_components(parts));
    if (canonical.ok()) {
      std::string out = std::move(*canonical);
      // With only "/a" present and resolving to "/r", "/a/b/c" has removed "c" then "b"; going
      // backwards gives "/r/b/c".
      for (auto it = removed.rbegin(); it != removed.rend(); ++it) out = join_path(out, *it);
      return out;
    }
    // The emptiness test must come before back(), and it also ends the loop once "/" itself has
    // been tried.
    if (canonical.error().os_code() != ENOENT || parts.empty() || parts.back() == "..") return std::nullopt;
    removed.push_back(parts.back());
    parts.pop_back();
  }
}

Result<std::string, host::IoError> make_absolute(std::string_view path) {
  if (path.empty())
    return err(host::IoError::own(host::IoErrorKind::InvalidInput, "cannot make an empty path absolute"));
  std::string joined;
  if (path.front() != '/') {
    auto cwd = current_directory();
    if (!cwd) return err(host::last_error());
    joined = join_path(*cwd, path);
    path = joined;
  }
  std::string out = from_components(host::path_components(path));
  return out;
}

namespace {

Result<void, host::IoError> create_directories(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  // Saved now, since the stat in is_directory may overwrite errno.
  const int code = errno;
  if (is_directory(path)) return {};
  if (code != ENOENT) return err(host::IoError::from_errno(code));
  const size_t cut = path.find_last_of('/');
  // A cut at 0 means the parent is "/", which leaves no ancestor to create.
  if (cut == std::string::npos || cut == 0) return err(host::IoError::from_errno(code));
  // The ancestors are the host's own places, but on a trusted data
  // directory's path, which only its user and root may change: nobody else
  // may write them, whatever the umask.
  JEQ_TRY(create_directories(path.substr(0, cut), 0755));
  // The second test accepts a directory that another process made in the meantime.
  if (::mkdir(path.c_str(), mode) == 0 || is_directory(path)) return {};
  return err(host::last_error());
}

}  // namespace

Result<void, host::IoError> create_directory_all(const std::string& path) {
  // The mode reaches only the last component, and a directory that already exists keeps its own.
  return create_directories(path, host::kOwnerOnlyDirectory);
}

}  // namespace jeq::runtime
