/*
 * Checks how host metadata becomes a FileStamp, how stamps and host errors print, and how names
 * are looked up beneath a directory handle. The first tests feed hand-built stat records to
 * stamp_from_stat; later ones create real nodes in a temporary directory and call stamp_at, whose
 * result has two layers: an error, or success holding either a stamp or nothing for an absent
 * name. Lookups run through either a resolver or a component walk, chosen by a switch that stays
 * set between calls, so tests that force it save the earlier setting and put it back.
 */
#include "host/stamp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>

#include <fstream>

#include "host/beneath.h"

#include "test_dir.h"

namespace jeq::host {
namespace {

using jeq::testing::TestDir;

// Fields not given stay zero, so a test that needs times, a device or an inode sets them on the
// returned record.
struct stat raw(mode_t mode, off_t size) {
  struct stat st = {};
  st.st_mode = mode;
  st.st_size = size;
  return st;
}

TEST(StampForm, MapsTypesSizesAndMode) {
  // 0104755 is a regular file (0100000) with setuid and 0755. Only the low twelve bits reach the
  // stamp: 04755 octal is 2048 + 448 + 40 + 5 = 2541.
  auto file = stamp_from_stat(raw(0104755, 77));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, NodeKind::File);
  EXPECT_EQ(file->size, 77u);
  EXPECT_EQ(file->mode, 2541u);

  // A directory's own size depends on the filesystem, so the 4096 given here must come out as 0.
  auto dir = stamp_from_stat(raw(S_IFDIR | 0755, 4096));
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->kind, NodeKind::Directory);
  EXPECT_EQ(dir->size, 0u);

  auto link = stamp_from_stat(raw(S_IFLNK | 0777, 3));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->kind, NodeKind::Symlink);
  EXPECT_EQ(link->size, 3u);

  // Node types other than file, directory and symlink yield an empty optional, whatever their
  // permission bits.
  for (mode_t t : {S_IFIFO, S_IFCHR, S_IFBLK, S_IFSOCK}) EXPECT_FALSE(stamp_from_stat(raw(t | 0644, 0))) << t;
}

TEST(StampForm, TimesIn128BitNanoseconds) {
  struct stat st = raw(S_IFREG | 0644, 0);
  // The nanosecond part counts forward even before the epoch: -2 s plus 500000000 ns is
  // -1500000000 ns, not -2500000000.
  st.st_mtim.tv_sec = -2;
  st.st_mtim.tv_nsec = 500000000;
  st.st_ctim.tv_sec = 9223372036854775807;  // would overflow 64 bits once scaled
  st.st_ctim.tv_nsec = 999999999;
  // The device fills the high half of the identity and the inode the low half. The device number
  // has bits set above the low 32, so narrowing it on the way would fail the check.
  st.st_dev = 0xffffffff00000001ull;
  st.st_ino = 42;
  auto s = stamp_from_stat(st);
  ASSERT_TRUE(s);
  EXPECT_EQ(int128_text(s->mtime_ns), "-1500000000");
  EXPECT_EQ(int128_text(*s->ctime_ns), "9223372036854775807999999999");
  EXPECT_EQ(s->file_id.high, 0xffffffff00000001ull);
  EXPECT_EQ(s->file_id.low, 42u);
}

TEST(StampForm, DebugForm) {
  FileStamp s;
  s.kind = NodeKind::File;
  s.size = 12;
  // Mode prints in decimal: 420 is octal 0644.
  s.mode = 420;
  s.mtime_ns = 1000;
  s.ctime_ns = 2000;
  s.file_id = {1, 2};
  EXPECT_EQ(stamp_debug(s),
            "FileStamp { kind: File, size: 12, mode: 420, mtime_ns: 1000, ctime_ns: Some(2000), file_id: "
            "PlatformFileId { high: 1, low: 2 } }");
  // A stamp may lack a change time, which prints as None instead of Some(...).
  s.ctime_ns.reset();
  s.kind = NodeKind::Symlink;
  s.mtime_ns = -5;
  EXPECT_EQ(stamp_debug(s),
            "FileStamp { kind: Symlink, size: 12, mode: 420, mtime_ns: -5, ctime_ns: None, file_id: "
            "PlatformFileId { high: 1, low: 2 } }");
}

TEST(StampAt, RealNodes) {
  TestDir d;
  std::ofstream(d.at("f")) << "hello";
  // Set after the write because writing to a file may clear its setuid bit; chmod also ignores the
  // umask, so the mode is exact.
  ASSERT_EQ(::chmod(d.at("f").c_str(), 04755), 0);
  struct timespec times[2] = {{-2, 500000000}, {-2, 500000000}};
  // The times go on after the content, since a later write would move the modification time to
  // now.
  ASSERT_EQ(::utimensat(d.fd(), "f", times, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_EQ(::mkdir(d.at("sub").c_str(), 0755), 0);
  // The target does not exist, so following the link would find nothing. The expected size of 3 is
  // the length of the text "xyz".
  ASSERT_EQ(::symlink("xyz", d.at("sub/link").c_str()), 0);

  auto f = stamp_at(d.fd(), "f");
  ASSERT_TRUE(f.ok()) << f.error().text();
  ASSERT_TRUE(f->has_value());
  EXPECT_EQ((*f)->kind, NodeKind::File);
  EXPECT_EQ((*f)->size, 5u);
  EXPECT_EQ((*f)->mode, 2541u);
  EXPECT_EQ(int128_text((*f)->mtime_ns), "-1500000000");
  EXPECT_TRUE((*f)->ctime_ns.has_value());
  struct stat st;
  ASSERT_EQ(::stat(d.at("f").c_str(), &st), 0);
  EXPECT_EQ((*f)->file_id, (PlatformFileId{st.st_dev, st.st_ino}));

  auto dir = stamp_at(d.fd(), "sub");
  ASSERT_TRUE(dir.ok() && dir->has_value());
  EXPECT_EQ((*dir)->kind, NodeKind::Directory);
  EXPECT_EQ((*dir)->size, 0u);

  // Several components resolve beneath the handle; the final link is not followed.
  auto link = stamp_at(d.fd(), "sub/link");
  ASSERT_TRUE(link.ok() && link->has_value()) << (link.ok() ? "" : link.error().text());
  EXPECT_EQ((*link)->kind, NodeKind::Symlink);
  EXPECT_EQ((*link)->size, 3u);

  // Absence is a successful lookup with no stamp, at the top level as well as below a
  // subdirectory.
  auto missing = stamp_at(d.fd(), "nope");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  auto missing_deep = stamp_at(d.fd(), "sub/nope");
  ASSERT_TRUE(missing_deep.ok());
  EXPECT_FALSE(missing_deep->has_value());
}

TEST(StampAt, RefusesUnsupportedNodesAndEscapes) {
  TestDir d;
  ASSERT_EQ(::mkfifo(d.at("p").c_str(), 0644), 0);
  auto fifo = stamp_at(d.fd(), "p");
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().text(), "unsupported host node at p");

  ASSERT_EQ(::mkdir(d.at("sub").c_str(), 0755), 0);
  // One step down and two up ends above the handle. That must be an error, not an absent name,
  // although the parent directory does exist.
  auto escape = stamp_at(d.fd(), "sub/../..");
  ASSERT_FALSE(escape.ok());
  EXPECT_EQ(escape.error().kind, HostError::Kind::Io);
  EXPECT_EQ(escape.error().context, "read metadata");
  auto up = stamp_at(d.fd(), "..");
  ASSERT_FALSE(up.ok());
}

// A name below a file or a link denotes nothing: the lookup reports it
// absent, whether the resolver or the component walk runs it, and never
// looks through the link (not even at a node inside the tree).
TEST(StampAt, NamesBelowAFileOrALinkAreAbsent) {
  // The file x really exists behind the "out" link, so a lookup that followed the link would
  // report it present and fail the case.
  TestDir outside;
  std::ofstream(outside.at("x")) << "outside";
  TestDir d;
  ASSERT_EQ(::mkdir(d.at("sub").c_str(), 0755), 0);
  std::ofstream(d.at("sub/f")) << "abc";
  std::ofstream(d.at("file")) << "plain";
  ASSERT_EQ(::symlink("sub", d.at("inner").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), d.at("out").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", d.at("dangling").c_str()), 0);
  ASSERT_EQ(::symlink("file", d.at("sub/to_file").c_str()), 0);
  struct Case {
    const char* name;
    bool present;
  };
  const Case cases[] = {
      {"sub/f", true},  {"file/x", false},     {"file/x/y", false},      {"inner/f", false},
      {"out/x", false}, {"dangling/x", false}, {"sub/to_file/x", false}, {"inner/f/g", false},
  };
  const bool was = using_component_walk();
  // Both lookup methods must give the same answers and the same errno values for every name below.
  for (bool walk : {false, true}) {
    force_component_walk(walk);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (walk ? " (walk)" : " (resolver)"));
      auto s = stamp_at(d.fd(), c.name);
      ASSERT_TRUE(s.ok()) << s.error().text();
      EXPECT_EQ(s->has_value(), c.present);
    }
    // Opening through a link fails as a file on the way does; a link at the
    // end of the name is refused by the open itself.
    for (const char* name : {"inner/f", "file/x", "out/x"}) {
      auto opened = open_beneath(d.fd(), name, O_RDONLY);
      ASSERT_FALSE(opened.ok()) << name;
      EXPECT_EQ(opened.error().os_code(), ENOTDIR) << name;
    }
    // With O_DIRECTORY, a link in the last place gives ENOTDIR; the open of the same name without
    // that flag, further down, gives ELOOP.
    for (const char* name : {"inner/f", "sub/to_file"}) {
      auto as_dir = open_beneath(d.fd(), name, O_RDONLY | O_DIRECTORY);
      ASSERT_FALSE(as_dir.ok()) << name;
      EXPECT_EQ(as_dir.error().os_code(), ENOTDIR) << name;
    }
    auto last = open_beneath(d.fd(), "sub/to_file", O_RDONLY);
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(last.error().os_code(), ELOOP);
  }
  force_component_walk(was);
}

TEST(StampOpen, HandlesAndLabels) {
  TestDir d;
  auto s = stamp_open_directory(d.fd(), ".");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->kind, NodeKind::Directory);
  // Descriptor -1 makes the metadata call fail with EBADF, which shows that file and directory
  // handles carry different labels in their messages.
  auto bad = stamp_open_file(-1, "lost");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "read open-file metadata at lost: Bad file descriptor (os error 9)");
  auto bad_dir = stamp_open_directory(-1, ".");
  ASSERT_FALSE(bad_dir.ok());
  EXPECT_EQ(bad_dir.error().text(), "read open-directory metadata at .: Bad file descriptor (os error 9)");
}

TEST(HostErrorText, AllVariants) {
  // An untouched stamp prints as a File with zero size, mode and time and no change time, as the
  // left half of the expected text shows.
  FileStamp a;
  a.file_id = {1, 2};
  FileStamp b = a;
  b.size = 3;
  b.ctime_ns = 7;
  EXPECT_EQ(HostError::node_changed("x/y", a, b).text(),
            "host node changed during capture at x/y: FileStamp { kind: File, size: 0, mode: 0, mtime_ns: 0, "
            "ctime_ns: None, file_id: PlatformFileId { high: 1, low: 2 } } -> FileStamp { kind: File, size: 3, "
            "mode: 0, mtime_ns: 0, ctime_ns: Some(7), file_id: PlatformFileId { high: 1, low: 2 } }");
  // The lone byte FF is not valid UTF-8, so the message carries U+FFFD (EF BF BD) in its place.
  EXPECT_EQ(HostError::non_utf8_entry("a\xFF", "d").text(), "non-UTF-8 entry a\xEF\xBF\xBD below d");
  EXPECT_EQ(HostError::non_portable_symlink_target("l").text(), "symlink target at l is not portable UTF-8");
  EXPECT_EQ(HostError::no_stable_file_identity("n").text(), "host did not expose a stable file identity for n");
  EXPECT_EQ(HostError::limit_exceeded("entry", 5, 4).text(), "snapshot entry limit exceeded: observed 5, maximum 4");
  EXPECT_EQ(HostError::io("read metadata", "q", IoError::from_errno(ENOENT)).text(),
            "read metadata at q: No such file or directory (os error 2)");
  vfs::SnapshotError dup = vfs::snapshot_error::DuplicatePath{vfs::VPath::parse("a/b").value()};
  // The wrapper adds no prefix of its own. The last check rules out the two texts matching merely
  // because both are empty.
  HostError wrapped = HostError::snapshot_failure(dup);
  EXPECT_EQ(wrapped.kind, HostError::Kind::Snapshot);
  EXPECT_EQ(wrapped.text(), dup.text());
  EXPECT_NE(wrapped.text(), "");
}

}  // namespace
}  // namespace jeq::host

namespace jeq::host {
namespace {

// Without openat2 the walk stays beneath the handle and follows no link on
// the way, also no in-tree one.
TEST(ComponentWalk, StaysBeneathAndRefusesLinks) {
  jeq::testing::TestDir d;
  ASSERT_EQ(::mkdir(d.at("sub").c_str(), 0755), 0);
  std::ofstream(d.at("sub/f")) << "abc";
  ASSERT_EQ(::symlink("sub", d.at("inner").c_str()), 0);
  // All lookups run before the first assertion on their results, because a failed ASSERT returns
  // at once and would leave the walk forced for later tests.
  bool was = using_component_walk();
  force_component_walk(true);
  auto f = stamp_at(d.fd(), "sub/f");
  auto via_link = stamp_at(d.fd(), "inner/f");
  // The second ".." would leave the handle's directory, so the walk must fail even though no x is
  // expected there.
  auto up = stamp_at(d.fd(), "sub/../../x");
  // A doubled slash counts as one separator.
  auto opened = open_beneath(d.fd(), "sub//f", O_RDONLY);
  force_component_walk(was);
  ASSERT_TRUE(f.ok() && f->has_value());
  EXPECT_EQ((*f)->size, 3u);
  ASSERT_TRUE(via_link.ok());
  EXPECT_FALSE(via_link->has_value());
  ASSERT_FALSE(up.ok());
  EXPECT_TRUE(opened.ok());
}

}  // namespace
}  // namespace jeq::host

namespace jeq::host {
namespace {

TEST(StampAt, PermissionFaultIsAnError) {
  jeq::testing::TestDir d;
  // mkdtemp makes the directory 0700, which would stop the unprivileged child here instead of at
  // "locked".
  ASSERT_EQ(::chmod(d.path().c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(d.at("locked").c_str(), 0777), 0);
  std::ofstream(d.at("locked/x")) << "x";
  // Without search permission on "locked" the child cannot tell whether x exists, so the lookup
  // must report the fault and not absence. The mode is removed last because x has to be created
  // first.
  ASSERT_EQ(::chmod(d.at("locked").c_str(), 0), 0);
  std::string want = "read metadata at locked/x: Permission denied (os error 13)";
  // The body runs in a forked child, where gtest failures would not reach this process, so the
  // exit code carries the outcome: 1 for an unexpected success, 2 for a different message.
  int code = jeq::testing::run_unprivileged([&] {
    auto s = stamp_at(d.fd(), "locked/x");
    if (s.ok()) return 1;
    return s.error().text() == want ? 0 : 2;
  });
  ::chmod(d.at("locked").c_str(), 0755);
  if (code == -1) GTEST_SKIP() << "cannot drop root privileges here";
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace jeq::host
