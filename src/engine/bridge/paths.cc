/*
 * Turns a path text from the program into a workspace path, and turns failures into the exceptions
 * the program sees. prepare_os_path checks the length, calls resolve_virtual_path and converts a
 * refusal into an outcome. Later steps of a call use the resolved path for the protected-path and
 * overlay checks, but pass the original text along so that errors repeat what the program wrote.
 * The functions keep no state; counting and recording denials is left to finish_os_call.
 */
#include "engine/bridge/paths.h"

#include <cstring>
#include <vector>

#include "interp/value/text_forms.h"

namespace jeq::engine {
namespace {

using interp::ExcType;
using interp::OsFunction;

// prepare_os_path words only NulByte differently, so an error that falls to Invalid still reaches
// the program as a PermissionError.
PathRefusal from_vpath_error(vfs::VPathError e) {
  switch (e) {
    case vfs::VPathError::Empty: return PathRefusal::Empty;
    case vfs::VPathError::NulByte: return PathRefusal::NulByte;
    case vfs::VPathError::EscapesRoot: return PathRefusal::AboveRoot;
    default: return PathRefusal::Invalid;
  }
}

Result<vfs::VPath, PathRefusal> parse_relative(std::string_view text) {
  auto p = vfs::VPath::parse(text);
  if (!p.ok()) return err(from_vpath_error(p.error()));
  return std::move(*p);
}

// "/" alone, or "/" followed by components none of which is empty, "."
// or "..".
bool is_normal_absolute(std::string_view text) {
  // Needs a text that starts with "/". The root is tested apart because its remainder is one empty
  // piece, which the second test rejects, as it does the trailing slash of "/a/".
  return text == "/" ||
         each_piece(text.substr(1), [](std::string_view comp) { return !comp.empty() && comp != "." && comp != ".."; });
}

// `destination` matters for PathRename alone; functions without a case share the general wording.
std::string_view nul_message(OsFunction f, bool destination) {
  switch (f) {
    case OsFunction::PathStat: return "stat: embedded null character in path";
    case OsFunction::PathIterdir: return "scandir: embedded null character in path";
    case OsFunction::PathResolve: return "lstat: embedded null character in path";
    case OsFunction::PathMkdir: return "mkdir: embedded null character in path";
    case OsFunction::PathUnlink: return "unlink: embedded null character in path";
    case OsFunction::PathRmdir: return "rmdir: embedded null character in path";
    case OsFunction::PathRename:
      return destination ? "rename: embedded null character in dst" : "rename: embedded null character in src";
    default: return "embedded null byte";
  }
}

struct ErrnoText {
  ExcType type;
  std::string_view text;
};

// Each text ends in ": " because errno_error appends the repr directly. A new Errno needs a case
// here, or using it reaches the fatal call below.
ErrnoText errno_text(Errno e) {
  switch (e) {
    case Errno::NoSuchFile: return {ExcType::FileNotFoundError, "[Errno 2] No such file or directory: "};
    case Errno::PermissionDenied: return {ExcType::PermissionError, "[Errno 13] Permission denied: "};
    case Errno::FileExists: return {ExcType::FileExistsError, "[Errno 17] File exists: "};
    case Errno::NotADirectory: return {ExcType::NotADirectoryError, "[Errno 20] Not a directory: "};
    case Errno::IsADirectory: return {ExcType::IsADirectoryError, "[Errno 21] Is a directory: "};
    case Errno::InvalidArgument: return {ExcType::OSError, "[Errno 22] Invalid argument: "};
    case Errno::NameTooLong: return {ExcType::OSError, "[Errno 36] File name too long: "};
    case Errno::NotEmpty: return {ExcType::OSError, "[Errno 39] Directory not empty: "};
  }
  fatal("errno kind out of range");
}

}  // namespace

// Resolution works on text alone and does not consult the overlay. `root` must be absolute and
// without a trailing slash unless it is "/", since the prefix test below expects the slash right
// after it.
Result<vfs::VPath, PathRefusal> resolve_virtual_path(std::string_view root, std::string_view text) {
  // This has to come first: the code below reads text[0].
  if (text.empty()) return err(PathRefusal::Empty);
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return err(PathRefusal::NulByte);
  // Owns the converted text that `text` views from here on, so it must live as long as the
  // function does.
  std::string slashed;
  if (text.find('\\') != std::string_view::npos) {
    slashed = with_forward_slashes(text);
    text = slashed;
  }
  // Relative texts skip the rebuilding below; VPath::parse decides on their components.
  if (text[0] != '/') return parse_relative(text);

  // Most absolute texts are already normal; only the others are rebuilt.
  std::string normal;
  std::string_view normalized = text;
  if (!is_normal_absolute(text)) {
    std::vector<std::string_view> kept;
    // The virtual root gets no special treatment while ".." is applied. With root "/work",
    // "/work/../work/./a" becomes "/work/a" and is accepted, while "/work/../etc" becomes "/etc"
    // and is refused later as outside the root. Only a ".." with nothing left to remove, as in
    // "/..", stops the walk.
    const bool within = each_piece(text, [&](std::string_view comp) {
      if (comp != "..") {
        if (!comp.empty() && comp != ".") kept.push_back(comp);
        return true;
      }
      if (kept.empty()) return false;
      kept.pop_back();
      return true;
    });
    if (!within) return err(PathRefusal::AboveRoot);
    for (std::string_view comp : kept) {
      normal += '/';
      normal += comp;
    }
    // Nothing is kept for texts such as "/a/.." or "//", which name the root itself.
    if (normal.empty()) normal = "/";
    normalized = normal;
  }

  // Root "/" needs its own branch because it already ends in the slash that the general test looks
  // for after the root: in "/a" the character at index 1 is "a".
  if (root == "/") {
    if (normalized == "/") return vfs::VPath::root();
    return parse_relative(normalized.substr(1));
  }
  if (normalized == root) return vfs::VPath::root();
  // The slash after the prefix keeps siblings out. With root "/work", "/work/a" has "/" at index 5
  // and yields "a", but "/workspace/a" has "s" there and is refused.
  if (normalized.size() > root.size() && normalized.starts_with(root) && normalized[root.size()] == '/')
    return parse_relative(normalized.substr(root.size() + 1));
  return err(PathRefusal::OutsideRoot);
}

std::string with_forward_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string virtual_path_text(std::string_view root, const vfs::VPath& path) {
  if (path.is_root()) return std::string(root);
  // Root "/" contributes nothing, so "a" becomes "/a" and not "//a"; under "/work" it becomes
  // "/work/a".
  std::string out(root == "/" ? "" : root);
  out += '/';
  out += path.view();
  return out;
}

Result<vfs::VPath, OsCallOutcome> prepare_os_path(OsFunction function, std::string_view text, bool destination,
                                                  const EngineConfig& config) {
  // The limit counts the bytes as given, before any normalizing: "/work/./a" counts as 9 although
  // it names "/work/a". Going over it gives a limit outcome, which ends the run instead of raising
  // an exception the program could catch.
  if (auto over = check_limit(LimitKind::PathBytes, config.budget.max_path_bytes, text.size()))
    return err(OsCallOutcome::limit(*over));
  auto resolved = resolve_virtual_path(config.virtual_root, text);
  if (resolved.ok()) return std::move(*resolved);
  if (resolved.error() == PathRefusal::NulByte)
    return err(OsCallOutcome::raise(ExcType::ValueError, std::string(nul_message(function, destination))));
  return err(errno_error(Errno::PermissionDenied, text));
}

// For NoSuchFile and the text a, the message is "[Errno 2] No such file or directory: 'a'".
OsCallOutcome errno_error(Errno e, std::string_view text) {
  const ErrnoText t = errno_text(e);
  std::string message(t.text);
  interp::write_str_repr(text, message);
  return OsCallOutcome::raise(t.type, std::move(message));
}

OsCallOutcome errno_error(Errno e, std::string_view text, std::string_view text2) {
  const ErrnoText t = errno_text(e);
  std::string message(t.text);
  interp::write_str_repr(text, message);
  message += " -> ";
  interp::write_str_repr(text2, message);
  return OsCallOutcome::raise(t.type, std::move(message));
}

OsCallOutcome vfs_error_to_exception(const vfs::VfsError& error, std::string_view text) {
  namespace ve = vfs::vfs_error;
  if (error.as<ve::NotFound>()) return errno_error(Errno::NoSuchFile, text);
  if (error.as<ve::Exists>()) return errno_error(Errno::FileExists, text);
  if (error.as<ve::NotDirectory>()) return errno_error(Errno::NotADirectory, text);
  if (const auto* nf = error.as<ve::NotFile>()) {
    // Finding a directory has its own errno; other kinds that are not files are reported as
    // permission denied.
    return errno_error(nf->kind == vfs::NodeKind::Directory ? Errno::IsADirectory : Errno::PermissionDenied, text);
  }
  if (error.as<ve::NotSymlink>() || error.as<ve::RootImmutable>()) return errno_error(Errno::PermissionDenied, text);
  if (error.as<ve::IsDirectory>()) return errno_error(Errno::IsADirectory, text);
  if (error.as<ve::DirectoryNotEmpty>()) return errno_error(Errno::NotEmpty, text);
  if (error.as<ve::RenameOverlap>() || error.as<ve::RenameTypeMismatch>())
    return errno_error(Errno::InvalidArgument, text);
  if (error.as<ve::NameTooLong>()) return errno_error(Errno::NameTooLong, text);
  // An error matched by no test above becomes a Vfs outcome, which finish_os_call turns into a
  // failure of the run. An error the program should be able to catch therefore needs its own line
  // before this one.
  return OsCallOutcome::vfs(error);
}

// Only builds the outcome. The denial is counted and listed once the caller returns it and it
// reaches finish_os_call, so dropping the result would lose the record too.
std::optional<OsCallOutcome> protected_denial(const EngineConfig& config, const vfs::VPath& path,
                                              policy::AccessKind access) {
  if (auto match = config.protected_paths.find_match(path, access)) return OsCallOutcome::denied(std::move(*match));
  return std::nullopt;
}

// Returns at the first match, so a path protected against both accesses yields one denial and is
// counted once.
std::optional<OsCallOutcome> protected_write_denial(const EngineConfig& config, const vfs::VPath& path) {
  if (auto d = protected_denial(config, path, policy::AccessKind::Create)) return d;
  return protected_denial(config, path, policy::AccessKind::Write);
}

std::optional<OsCallOutcome> file_expected(vfs::NodeKind kind, std::string_view text) {
  if (kind == vfs::NodeKind::Directory) return errno_error(Errno::IsADirectory, text);
  if (kind == vfs::NodeKind::Symlink) return errno_error(Errno::PermissionDenied, text);
  return std::nullopt;
}

}  // namespace jeq::engine
