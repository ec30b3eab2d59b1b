// From the program's path texts to workspace paths and back, and the
// CPython-worded errors that name them. The program sees the workspace under
// the virtual root; absolute texts under that root and texts relative to the
// workspace root (its working directory) are accepted, backslashes count as
// slashes, and everything else is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/bridge/engine_config.h"
#include "engine/bridge/outcome.h"
#include "interp/value/os_call.h"
#include "policy/access.h"
#include "vfs/path.h"
#include "vfs/vfs_error.h"

namespace jeq::engine {

enum class PathRefusal : uint8_t { Empty, NulByte, AboveRoot, OutsideRoot, Invalid };

// Calls `f` on each "/"-separated piece of `text` in order, empty pieces
// included, until `f` returns false; false when it was stopped.
template <class F>
bool each_piece(std::string_view text, F&& f) {
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (!f(text.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

// `text` with every backslash turned into a slash.
std::string with_forward_slashes(std::string_view text);

// Maps a program's path text onto the workspace path it names under `root`.
Result<vfs::VPath, PathRefusal> resolve_virtual_path(std::string_view root, std::string_view text);

// The absolute text by which the program sees `path`.
std::string virtual_path_text(std::string_view root, const vfs::VPath& path);

// The first step of every call that takes a path: the path-bytes limit,
// then the resolution. A NUL byte raises ValueError worded for `function`
// (`destination` picks rename's "dst"); any other refusal raises
// PermissionError with the repr of the text as the program gave it.
Result<vfs::VPath, OsCallOutcome> prepare_os_path(interp::OsFunction function, std::string_view text, bool destination,
                                                  const EngineConfig& config);

// The CPython-worded exception for an overlay error, naming the repr of
// `text`; errors without a Python counterpart stay internal VFS failures.
OsCallOutcome vfs_error_to_exception(const vfs::VfsError& error, std::string_view text);

// The errno texts the bridge and the tools raise.
enum class Errno : uint8_t {
  NoSuchFile,        // FileNotFoundError  [Errno 2]
  PermissionDenied,  // PermissionError    [Errno 13]
  FileExists,        // FileExistsError    [Errno 17]
  NotADirectory,     // NotADirectoryError [Errno 20]
  IsADirectory,      // IsADirectoryError  [Errno 21]
  InvalidArgument,   // OSError            [Errno 22]
  NameTooLong,       // OSError            [Errno 36]
  NotEmpty,          // OSError            [Errno 39]
};
// "[Errno N] {strerror}: {repr of text}" with its exception type.
OsCallOutcome errno_error(Errno e, std::string_view text);
// "[Errno N] {strerror}: {repr of text} -> {repr of text2}", as a call of
// two paths names both.
OsCallOutcome errno_error(Errno e, std::string_view text, std::string_view text2);

// The denial of `access` to `path` by the protected paths, if any.
std::optional<OsCallOutcome> protected_denial(const EngineConfig& config, const vfs::VPath& path,
                                              policy::AccessKind access);

// The questions of every call that writes a node, in order: WriteContent
// (code 3), then Create (code 4).
std::optional<OsCallOutcome> protected_write_denial(const EngineConfig& config, const vfs::VPath& path);

// The error where a file's content is wanted but `kind` is a Directory or a
// Symlink (symbolic links are never followed); none for a File.
std::optional<OsCallOutcome> file_expected(vfs::NodeKind kind, std::string_view text);

}  // namespace jeq::engine
