/*
 * Checks how directories and files are opened beneath a directory handle and proven to be the node
 * that the name stands for, how their modes are narrowed to the owner, and how errors, paths and
 * broken UTF-8 are turned into results. The filesystem tests build nodes by path in a temporary
 * directory of their own, call the code through that directory's handle, and compare inodes, modes
 * or exact error texts. Two things are shared by the whole process, the umask and the hook that
 * runs after a pin's open, so a test that changes either has to put it back. The remaining tests
 * are mostly tables of inputs and expected results.
 */
#include "host/pin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "host/beneath.h"
#include "host/io_error.h"
#include "host/paths.h"
#include "test_dir.h"

namespace jeq::host {
namespace {

using jeq::testing::open_fd_count;
using jeq::testing::TestDir;

// Uses lstat, so a link gives its own inode and not its target's. A missing name gives 0.
ino_t inode_of(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(Pin, DirectoryIsTheNamedOne) {
  TestDir d;
  ASSERT_EQ(::mkdir(d.at("a").c_str(), 0755), 0);
  auto fd = pin_internal_directory(d.fd(), "a");
  ASSERT_TRUE(fd.ok()) << fd.error().text();
  auto st = stat_fd(fd->get());
  ASSERT_TRUE(st.ok());
  // The left side is read from the handle and the right side from the path, so equality proves
  // that the handle holds the node now at that name.
  EXPECT_EQ(st->st_ino, inode_of(d.at("a")));

  auto missing = pin_internal_directory(d.fd(), "b");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
}

TEST(Pin, RefusesLinksAndFiles) {
  TestDir d;
  ASSERT_EQ(::mkdir(d.at("real").c_str(), 0755), 0);
  // The link leads to a real directory, so following it would succeed; the refusal below can only
  // come from the link itself.
  ASSERT_EQ(::symlink("real", d.at("link").c_str()), 0);
  std::ofstream(d.at("file")) << "x";

  auto link = pin_internal_directory(d.fd(), "link");
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().text(), "internal JEQ path is not a real directory");
  EXPECT_EQ(link.error().kind(), IoErrorKind::InvalidData);

  // Ensuring a directory never replaces what is already at the name: a file there is an error.
  auto over_file = ensure_internal_directory(d.fd(), "file");
  ASSERT_FALSE(over_file.ok());
  EXPECT_EQ(over_file.error().text(), "internal JEQ path is not a real directory");

  auto dir_as_file = pin_internal_file(d.fd(), "real", OpenOptions::read_write());
  ASSERT_FALSE(dir_as_file.ok());
  EXPECT_EQ(dir_as_file.error().text(), "internal JEQ path is not a real file");

  auto link_as_file = pin_internal_file(d.fd(), "link", OpenOptions::read_only());
  ASSERT_FALSE(link_as_file.ok());
  EXPECT_EQ(link_as_file.error().text(), "internal JEQ path is not a real file");

  // The counterpart to the refusals: the same call and options that failed on a directory succeed
  // on a regular file.
  auto file = pin_internal_file(d.fd(), "file", OpenOptions::read_write());
  ASSERT_TRUE(file.ok()) << file.error().text();
}

TEST(Pin, EnsureCreatesOnceAndKeepsExisting) {
  TestDir d;
  auto first = ensure_internal_directory(d.fd(), "new");
  ASSERT_TRUE(first.ok()) << first.error().text();
  // Remembered so that the second call can be shown to return the existing directory, not one made
  // anew.
  ino_t ino = inode_of(d.at("new"));
  auto again = ensure_internal_directory(d.fd(), "new");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(stat_fd(again->get())->st_ino, ino);
  // Only the last component is created. The parent "none" does not exist, so the call fails
  // instead of building the whole path.
  auto deep = ensure_internal_directory(d.fd(), "none/deeper");
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().kind(), IoErrorKind::NotFound);
}

// The mask 07777 drops the file type but keeps the sticky, setuid and setgid bits beside the
// permissions. A missing name gives 0, which is what the "missing" row further down expects.
mode_t mode_of(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Restores the umask a test changed, whatever way it ends.
struct ScopedUmask {
  // umask() sets the new mask and returns the old one in the same call, so one initializer does
  // both. The mask belongs to the whole process, hence the restore in the destructor, which also
  // runs when an ASSERT returns early.
  explicit ScopedUmask(mode_t mask) : before(::umask(mask)) {}
  ~ScopedUmask() { ::umask(before); }
  mode_t before;
};

// At umask 0 the internal directories, the files of the stores and the
// files made beneath a handle are still their owner's alone.
TEST(Pin, InternalNodesAreOwnerOnlyWhateverTheUmask) {
  TestDir d;
  // With nothing masked, the modes seen below are exactly those the code asked for; a usual mask
  // such as 022 could hide a request that was too wide.
  ScopedUmask open_to_all(0);
  ASSERT_TRUE(ensure_internal_directory(d.fd(), "dir").ok());
  OpenOptions create = OpenOptions::read_write();
  create.create = true;
  ASSERT_TRUE(open_stable_file(d.fd(), "store", create).ok());
  ASSERT_TRUE(create_file_beneath(d.fd(), "made").ok());
  EXPECT_EQ(mode_of(d.at("dir")), 0700u);
  for (const char* file : {"store", "made"}) EXPECT_EQ(mode_of(d.at(file)), 0600u) << file;
}

// Each node is made with the mode an earlier version left, then narrowed
// by name: only a directory or a regular file is narrowed, through a
// handle, and a link is never followed to its target.
TEST(Pin, NarrowsOnlyTheOwnersDirectoriesAndFiles) {
  TestDir d;
  // Needed for the rows' starting modes: under a mask of 022, mkdir with 0777 would give 0755, and
  // the FIFO would not have the 0666 its row expects.
  ScopedUmask open_to_all(0);
  // Narrowing clears the group and other bits and adds none: 0751 becomes 0700, 0404 becomes 0400,
  // and 01777 becomes 01700 with its sticky bit kept. `narrowed` is the expected return value,
  // false wherever the mode stays as it was: already owner-only, a FIFO, a file with a second
  // name, or nothing there.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    mode_t after;
    bool narrowed;
  } cases[] = {
      {"dir 0777", [](const std::string& p) { ::mkdir(p.c_str(), 0777); }, 0700, true},
      {"dir 0751", [](const std::string& p) { ::mkdir(p.c_str(), 0751); }, 0700, true},
      {"sticky dir",
       [](const std::string& p) {
         ::mkdir(p.c_str(), 0777);
         ::chmod(p.c_str(), 01777);
       },
       01700, true},
      {"file 0666", [](const std::string& p) { ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0666)); }, 0600, true},
      {"file 0640", [](const std::string& p) { ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0640)); }, 0600, true},
      {"file 0400", [](const std::string& p) { ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0404)); }, 0400, true},
      {"file 0600", [](const std::string& p) { ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0600)); }, 0600, false},
      {"fifo 0666", [](const std::string& p) { ::mkfifo(p.c_str(), 0666); }, 0666, false},
      // Its mode is the other name's too.
      {"file 0666 with another name",
       [](const std::string& p) {
         ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0666));
         ::link(p.c_str(), (p + " elsewhere").c_str());
       },
       0666, false},
      {"missing", [](const std::string&) {}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's name is also the node's file name, so names must differ between rows: they all
    // share one directory.
    c.make(d.at(c.name));
    EXPECT_EQ(narrow_to_owner(d.fd(), c.name), c.narrowed);
    EXPECT_EQ(mode_of(d.at(c.name)), c.after);
  }
  ::close(::open(d.at("target").c_str(), O_CREAT | O_WRONLY, 0666));
  ASSERT_EQ(::symlink("target", d.at("link").c_str()), 0);
  EXPECT_FALSE(narrow_to_owner(d.fd(), "link"));
  // The mode is read from the target, since a followed link would show as a change there and not
  // on the link.
  EXPECT_EQ(mode_of(d.at("target")), 0666u);
  ASSERT_EQ(::mkdir(d.at("sub").c_str(), 0777), 0);
  // The same refusal for a path of two components, where the link is the last one and its target
  // lies outside "sub".
  ASSERT_EQ(::symlink("../target", d.at("sub/link").c_str()), 0);
  EXPECT_FALSE(narrow_to_owner(d.fd(), "sub/link"));
  EXPECT_EQ(mode_of(d.at("target")), 0666u);

  // Another user's node is left as it is.
  if (::geteuid() == 0) {
    ::close(::open(d.at("theirs").c_str(), O_CREAT | O_WRONLY, 0666));
    ASSERT_EQ(::chown(d.at("theirs").c_str(), 65534, 65534), 0);
    // Root would be allowed to change this mode, so the refusal has to come from comparing the
    // owner and not from the system.
    EXPECT_FALSE(narrow_to_owner(d.fd(), "theirs"));
    EXPECT_EQ(mode_of(d.at("theirs")), 0666u);
  }
}

// The paths for one exchange: `from` is moved to `aside`, then `replacement` takes its name. The
// hook gets a plain pointer to this struct, so it must live until the hook is cleared.
struct Swap {
  std::string from, aside, replacement;
  bool done = false;
};

// Runs between a pin's open and its second look at the name. It only renames, so it serves files
// as well as directories.
void swap_directory(void* ctx) {
  auto* s = static_cast<Swap*>(ctx);
  // Without this guard a second call would move the replacement to `aside` and find nothing to put
  // in its place, leaving the name missing instead of exchanged.
  if (s->done) return;
  s->done = true;
  ::rename(s->from.c_str(), s->aside.c_str());
  ::rename(s->replacement.c_str(), s->from.c_str());
}

TEST(Pin, DetectsSwapBetweenOpenAndSecondReading) {
  TestDir d;
  ASSERT_EQ(::mkdir(d.at("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(d.at("other").c_str(), 0755), 0);
  std::ofstream(d.at("f")) << "x";
  std::ofstream(d.at("g")) << "y";
  // Counted after the setup and before the first pin, so that a handle left open by a failed pin
  // would show as a higher number.
  int before = open_fd_count();

  // Both nodes are real directories, so a check of the type would pass; only comparing the
  // identity of the opened node with that of the name reveals the exchange.
  Swap dirs{d.at("a"), d.at("a.old"), d.at("other")};
  seam::set_after_pin_open(swap_directory, &dirs);
  auto pinned = ensure_internal_directory(d.fd(), "a");
  // Cleared before any ASSERT, because one that fails returns at once and would leave the hook
  // holding a pointer to a dead local.
  seam::set_after_pin_open(nullptr, nullptr);
  ASSERT_FALSE(pinned.ok());
  EXPECT_EQ(pinned.error().text(), "internal JEQ directory changed while it was being pinned");
  EXPECT_EQ(pinned.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(open_fd_count(), before);

  // "f" and "g" are both regular files, so here too only their identity differs.
  Swap files{d.at("f"), d.at("f.old"), d.at("g")};
  seam::set_after_pin_open(swap_directory, &files);
  auto file = pin_internal_file(d.fd(), "f", OpenOptions::read_only());
  seam::set_after_pin_open(nullptr, nullptr);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().text(), "internal JEQ file changed while it was being pinned");
  EXPECT_EQ(open_fd_count(), before);
}

TEST(StableFile, RegularFilesOnly) {
  TestDir d;
  OpenOptions create = OpenOptions::read_write();
  create.create = true;
  auto made = open_stable_file(d.fd(), "s", create);
  ASSERT_TRUE(made.ok()) << made.error().text();
  struct stat st;
  ASSERT_EQ(::stat(d.at("s").c_str(), &st), 0);
  // Looks at the node through its path, independently of the handle that was returned.
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // A FIFO must fail the check, not block the open.
  ASSERT_EQ(::mkfifo(d.at("p").c_str(), 0644), 0);
  // A plain read-only open of a FIFO waits until some process opens it for writing, and nothing
  // does so here: a blocking open would hang the test. The second set of options shows that
  // `create` accepts an existing node no more readily.
  for (auto opts : {OpenOptions::read_only(), create}) {
    auto fifo = open_stable_file(d.fd(), "p", opts);
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.error().text(), "internal JEQ file is not a stable real file");
    EXPECT_EQ(fifo.error().kind(), IoErrorKind::InvalidData);
  }
  ASSERT_EQ(::mkdir(d.at("dir").c_str(), 0755), 0);
  auto dir = open_stable_file(d.fd(), "dir", OpenOptions::read_only());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().text(), "internal JEQ file is not a stable real file");

  ASSERT_EQ(::symlink("s", d.at("l").c_str()), 0);
  auto link = open_stable_file(d.fd(), "l", OpenOptions::read_only());
  ASSERT_FALSE(link.ok());
  // This is the system's own refusal, ELOOP from the open, whereas the FIFO and the directory are
  // opened first and then rejected with the fixed text above.
  EXPECT_EQ(link.error().text(), "Too many levels of symbolic links (os error 40)");

  OpenOptions fresh = OpenOptions::read_write();
  // Unlike `create`, which opens an existing file, `create_new` insists on making one, so the "s"
  // made earlier is an error.
  fresh.create_new = true;
  auto exists = open_stable_file(d.fd(), "s", fresh);
  ASSERT_FALSE(exists.ok());
  EXPECT_EQ(exists.error().kind(), IoErrorKind::AlreadyExists);
}

TEST(SyncDirectory, FlushesAndReportsBadHandles) {
  TestDir d;
  EXPECT_TRUE(sync_directory(d.fd()).ok());
  // -1 is never an open descriptor, so the system's EBADF must come back as an error and not be
  // swallowed.
  auto bad = sync_directory(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "Bad file descriptor (os error 9)");
}

TEST(SameFileIdentity, ComparesDeviceAndInode) {
  TestDir d;
  struct stat st;
  ASSERT_EQ(::stat(d.path().c_str(), &st), 0);
  EXPECT_TRUE(same_file_identity(st.st_dev, st.st_ino, d.path()));
  // The device still matches, so this fails on the inode alone.
  EXPECT_FALSE(same_file_identity(st.st_dev, st.st_ino + 1, d.path()));
  // A path that cannot be examined counts as different; the caller gets false and no error.
  EXPECT_FALSE(same_file_identity(st.st_dev, st.st_ino, d.at("missing")));
  EXPECT_EQ(not_real_directory_io_error().text(), "internal JEQ path is not a real directory");
  EXPECT_EQ(directory_changed_io_error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(directory_changed_io_error().text(), "internal JEQ directory changed while it was being pinned");
}

// An error has two texts: text() carries the system's message with its number, while the kind is a
// coarser class that several codes may share, as EACCES and EPERM do. EIO has no class of its own
// and becomes "uncategorized error", which is distinct from the "other error" of
// IoErrorKind::Other.
TEST(IoErrorText, KindsAndOsTexts) {
  EXPECT_EQ(IoError::from_errno(ELOOP).text(), "Too many levels of symbolic links (os error 40)");
  struct Case {
    int code;
    const char* kind;
  } cases[] = {{ENOENT, "entity not found"},
               {EACCES, "permission denied"},
               {EPERM, "permission denied"},
               {EEXIST, "entity already exists"},
               {ENOTDIR, "not a directory"},
               {EISDIR, "is a directory"},
               {ENOSPC, "no storage space"},
               {EROFS, "read-only filesystem or storage medium"},
               {EINTR, "operation interrupted"},
               {EBUSY, "resource busy"},
               {EAGAIN, "operation would block"},
               {EINVAL, "invalid input parameter"},
               {ELOOP, "filesystem loop or indirection limit (e.g. symlink loop)"},
               {EIO, "uncategorized error"}};
  for (const auto& c : cases) {
    EXPECT_EQ(io_error_kind_text(IoError::from_errno(c.code).kind()), c.kind) << c.code;
  }
  // These kinds do not come from any code in the table, so they are checked directly.
  EXPECT_EQ(io_error_kind_text(IoErrorKind::UnexpectedEof), "unexpected end of file");
  EXPECT_EQ(io_error_kind_text(IoErrorKind::WriteZero), "write zero");
  EXPECT_EQ(io_error_kind_text(IoErrorKind::Other), "other error");
}

// Two paths overlap when they are equal or one contains the other, in either order. The comparison
// goes by component: "/a/b" is a textual prefix of "/a/bc", yet they are siblings and do not
// overlap. A trailing slash makes no difference, and the root overlaps with "/a".
TEST(PathsOverlap, WholeComponents) {
  struct Case {
    const char *a, *b;
    bool overlap;
  } cases[] = {{"/a", "/a/b", true},     {"/a/b", "/a", true}, {"/a", "/a", true},    {"/a/b", "/a/bc", false},
               {"/a/bc", "/a/b", false}, {"/x", "/y", false},  {"/a/", "/a/b", true}, {"/", "/a", true}};
  for (const auto& c : cases) EXPECT_EQ(paths_overlap(c.a, c.b), c.overlap) << c.a << " " << c.b;
}

}  // namespace
}  // namespace jeq::host

#include "host/text.h"

namespace jeq::host {
namespace {

// `r` is U+FFFD in UTF-8. A cut-off but so far valid start counts as one error: E2 82 gives one
// replacement, and an "x" after it is kept. A byte that cannot continue its predecessor starts a
// new error: ED allows only 80 to 9F next, so in ED A0 80 each of the three bytes is replaced by
// itself. Valid sequences, the four-byte one included, pass through unchanged.
TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain/path", "plain/path"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82", r},  // truncated three-byte sequence: one replacement
      {"\xE2\x82x", r + "x"},
      {"\xED\xA0\x80", r + r + r},  // surrogate: the second byte is out of range
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", r + r},  // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace jeq::host
