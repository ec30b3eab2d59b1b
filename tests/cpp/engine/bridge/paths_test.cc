/*
 * These tests pin how path text given by a program becomes a path below the virtual root and how
 * it is shown again as absolute text. They also pin how a failed file operation reaches the
 * program as a Python exception, and how an operating system call's path argument is checked
 * before use. Each table runs one function over many inputs and compares plain text, so results,
 * exceptions and exceeded limits are all read the same way.
 */
#include "engine/bridge/paths.h"

#include <gtest/gtest.h>

#include "bridge_fixture.h"

namespace jeq::engine::testing {
namespace {

using interp::OsFunction;

TEST(VirtualPaths, ResolveUnderTheRoot) {
  struct Case {
    std::string root;
    std::string text;
    // The number is the error enumerator's integer value, so the table also fixes the order of the
    // refusals.
    std::string want;  // the VPath text, or "refused <n>"
  };
  // Containment is judged after the dots are folded: "/workspace/a/../../workspace/c" passes
  // through "/" and is accepted as "c". Relative text that climbs above its start is refused as 2,
  // while absolute text that ends outside the root is refused as 3. The root matches by whole
  // component, so "/workspacex/a" is outside "/workspace".
  const Case cases[] = {
      {"/workspace", "a/b", "a/b"},
      {"/workspace", "/workspace/a/b", "a/b"},
      {"/workspace", "/workspace//a/./b", "a/b"},
      {"/workspace", "a\\b", "a/b"},
      {"/workspace", "\\workspace\\a", "a"},
      {"/workspace", "/workspace", "."},
      {"/workspace", "/workspace/", "."},
      {"/workspace", ".", "."},
      {"/workspace", "a/../b", "b"},
      {"/workspace", "/workspace/a/../../workspace/c", "c"},
      {"/workspace", "", "refused 0"},
      {"/workspace", std::string("x\0y", 3), "refused 1"},
      {"/workspace", "../x", "refused 2"},
      {"/workspace", "/..", "refused 2"},
      {"/workspace", "/etc/passwd", "refused 3"},
      {"/workspace", "/", "refused 3"},
      {"/workspace", "/workspace/../x", "refused 3"},
      {"/workspace", "/workspacex/a", "refused 3"},
      {"/workspace", "C:/x", "refused 4"},
      {"/", "/a/b", "a/b"},
      {"/", "/", "."},
      {"/", "a//b/", "a/b"},
  };
  for (const Case& c : cases) {
    auto r = resolve_virtual_path(c.root, c.text);
    const std::string got = r.ok() ? r->text() : "refused " + std::to_string(static_cast<int>(r.error()));
    EXPECT_EQ(got, c.want) << c.root << " " << c.text;
  }
  // The way back must add exactly one slash: the root itself gets no trailing one, and a root of
  // "/" is not doubled into "//a/b".
  EXPECT_EQ(virtual_path_text("/workspace", vfs::testing::P("a/b")), "/workspace/a/b");
  EXPECT_EQ(virtual_path_text("/workspace", vfs::VPath::root()), "/workspace");
  EXPECT_EQ(virtual_path_text("/", vfs::testing::P("a/b")), "/a/b");
  EXPECT_EQ(virtual_path_text("/", vfs::VPath::root()), "/");
}

TEST(VirtualPaths, VfsErrorsBecomePythonExceptions) {
  namespace ve = vfs::vfs_error;
  // The errors carry "p" while the messages must show "it", which proves that the shown text comes
  // from the second argument and not from the path inside the error.
  const vfs::VPath p = vfs::testing::P("p");
  struct Case {
    vfs::VfsError error;
    std::string want;
  };
  // NotFile splits by node kind: a directory becomes errno 21, a symlink errno 13. The last two
  // errors have no Python counterpart here and come back as internal VFS failures that keep their
  // own text.
  const Case cases[] = {
      {ve::NotFound{p}, "raise FileNotFoundError: [Errno 2] No such file or directory: 'it'"},
      {ve::Exists{p}, "raise FileExistsError: [Errno 17] File exists: 'it'"},
      {ve::NotDirectory{p, vfs::NodeKind::File}, "raise NotADirectoryError: [Errno 20] Not a directory: 'it'"},
      {ve::NotFile{p, vfs::NodeKind::Directory}, "raise IsADirectoryError: [Errno 21] Is a directory: 'it'"},
      {ve::NotFile{p, vfs::NodeKind::Symlink}, "raise PermissionError: [Errno 13] Permission denied: 'it'"},
      {ve::NotSymlink{p, vfs::NodeKind::File}, "raise PermissionError: [Errno 13] Permission denied: 'it'"},
      {ve::IsDirectory{p}, "raise IsADirectoryError: [Errno 21] Is a directory: 'it'"},
      {ve::DirectoryNotEmpty{p}, "raise OSError: [Errno 39] Directory not empty: 'it'"},
      {ve::RootImmutable{}, "raise PermissionError: [Errno 13] Permission denied: 'it'"},
      {ve::RenameOverlap{p, p}, "raise OSError: [Errno 22] Invalid argument: 'it'"},
      {ve::RenameTypeMismatch{p, p}, "raise OSError: [Errno 22] Invalid argument: 'it'"},
      {ve::NameTooLong{p}, "raise OSError: [Errno 36] File name too long: 'it'"},
      {ve::Path{vfs::VPathError::Empty}, "vfs " + vfs::VfsError(ve::Path{vfs::VPathError::Empty}).text()},
      {ve::InvalidDiff{"bad", std::nullopt}, "vfs " + vfs::VfsError(ve::InvalidDiff{"bad", std::nullopt}).text()},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(vfs_error_to_exception(c.error, "it")), c.want);
  // The path shows as the program's text, in Python's repr.
  EXPECT_EQ(describe(vfs_error_to_exception(ve::NotFound{p}, "it's")),
            "raise FileNotFoundError: [Errno 2] No such file or directory: \"it's\"");
}

TEST(VirtualPaths, NulWordingByFunction) {
  EngineConfig config = EngineConfig::make("/workspace");
  struct Case {
    OsFunction f;
    bool destination;
    std::string message;
  };
  // The wording depends on the function: some name the system call behind them, so iterdir says
  // "scandir" and resolve says "lstat", and others use a general text. The destination flag
  // selects "dst" over "src" for a rename.
  const Case cases[] = {
      {OsFunction::PathStat, false, "stat: embedded null character in path"},
      {OsFunction::PathIterdir, false, "scandir: embedded null character in path"},
      {OsFunction::PathResolve, false, "lstat: embedded null character in path"},
      {OsFunction::PathMkdir, false, "mkdir: embedded null character in path"},
      {OsFunction::PathUnlink, false, "unlink: embedded null character in path"},
      {OsFunction::PathRmdir, false, "rmdir: embedded null character in path"},
      {OsFunction::PathRename, false, "rename: embedded null character in src"},
      {OsFunction::PathRename, true, "rename: embedded null character in dst"},
      {OsFunction::PathReadText, false, "embedded null byte"},
      {OsFunction::Open, false, "embedded null byte"},
      {OsFunction::PathAbsolute, false, "embedded null byte"},
  };
  for (const Case& c : cases) {
    // The explicit length 3 keeps the NUL and the "b"; built from the bare literal, the view would
    // end at "a" and hold nothing to refuse.
    auto r = prepare_os_path(c.f, std::string_view("a\0b", 3), c.destination, config);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(describe(r.error()), "raise ValueError: " + c.message);
  }
}

TEST(VirtualPaths, PathBytesComeFirst) {
  EngineConfig config = EngineConfig::make("/workspace");
  // The limit is inclusive: exactly 16384 bytes pass.
  EXPECT_TRUE(prepare_os_path(OsFunction::PathStat, std::string(16384, 'a'), false, config).ok());
  std::string long_nul(16385, 'a');
  long_nul[3] = '\0';
  // All three texts are 16385 bytes long. The second also holds a NUL and the third also lies
  // outside the root, yet each must report its length, so the size check has to run before the
  // other two.
  for (const std::string& text : {std::string(16385, 'a'), long_nul, "/etc/" + std::string(16380, 'a')}) {
    auto r = prepare_os_path(OsFunction::PathStat, text, false, config);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(describe(r.error()), "limit path bytes limit exceeded: " + std::to_string(text.size()) + " > 16384");
  }
}

}  // namespace
}  // namespace jeq::engine::testing
