#include "host/take_back.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/fd.h"
#include "test_dir.h"

namespace jeq::host {
namespace {

using jeq::testing::lstat_of;
using jeq::testing::TestDir;

void make_file(const std::string& p, const std::string& bytes, mode_t mode) {
  const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(::fchmod(fd, mode), 0);
  ::close(fd);
}

std::string read_all(int fd) {
  std::string out;
  char buf[256];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

std::string read_path(const std::string& p) {
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.valid() ? read_all(fd.get()) : "<missing>";
}

// A file open to its group or others is replaced by a copy of its bytes that
// keeps the owner's bits: what a descriptor opened before writes reaches
// only the old file, and what the name is given later never reaches that
// descriptor. A file open only to its owner stays the same file.
TEST(TakeBack, ReplacesAFileOpenToOthersByAnOwnerOnlyCopy) {
  const struct {
    mode_t mode;
    bool replaced;
    mode_t after;
  } cases[] = {
      {0666, true, 0600}, {0644, true, 0600},  {0640, true, 0600},  {0604, true, 0600},
      {0460, true, 0400}, {0600, false, 0600}, {0400, false, 0400},
  };
  const std::string records("records\0with a NUL and more", 27);
  for (const auto& c : cases) {
    TestDir d;
    make_file(d.at("store"), records, c.mode);
    const ino_t before = lstat_of(d.at("store")).st_ino;
    Fd kept(::open(d.at("store").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(kept.valid());
    auto taken = take_back_file(d.fd(), "store");
    ASSERT_TRUE(taken.ok()) << taken.error().text();
    EXPECT_EQ(*taken, c.replaced) << std::oct << c.mode;
    const struct stat after = lstat_of(d.at("store"));
    EXPECT_EQ(after.st_ino != before, c.replaced) << std::oct << c.mode;
    EXPECT_EQ(after.st_mode & 07777, c.after) << std::oct << c.mode;
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_EQ(read_path(d.at("store")), records) << std::oct << c.mode;
    EXPECT_EQ(::access(d.at("store.taking-back").c_str(), F_OK), -1);
    if (!c.replaced) continue;
    // Written through the name now: the old descriptor reads nothing new.
    make_file(d.at("store"), "new record", 0600);
    EXPECT_EQ(read_all(kept.get()), records);
  }
}

// What a descriptor opened for writing while the file was open writes after
// it is taken back changes nothing the name holds.
TEST(TakeBack, WritesThroughAnEarlierDescriptorReachOnlyTheOldFile) {
  TestDir d;
  make_file(d.at("workspace-id"), "JEQWSID1 thirty-two bytes of identity", 0666);
  Fd writer(::open(d.at("workspace-id").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  ASSERT_TRUE(take_back_file(d.fd(), "workspace-id").ok());
  ASSERT_EQ(::pwrite(writer.get(), "FORGED", 6, 0), 6);
  EXPECT_EQ(read_path(d.at("workspace-id")), "JEQWSID1 thirty-two bytes of identity");
}

// Only a regular file of the caller's with one name is taken back; a link
// is never followed, and nothing else at the name is touched.
TEST(TakeBack, LeavesEverythingButASingleNamedFileAlone) {
  TestDir d;
  make_file(d.at("target"), "not jeq's", 0666);
  ASSERT_EQ(::symlink(d.at("target").c_str(), d.at("link").c_str()), 0);
  make_file(d.at("linked"), "shared", 0666);
  ASSERT_EQ(::link(d.at("linked").c_str(), d.at("other name").c_str()), 0);
  ASSERT_EQ(::mkdir(d.at("dir").c_str(), 0777), 0);
  ASSERT_EQ(::mkfifo(d.at("fifo").c_str(), 0666), 0);
  for (const char* name : {"link", "linked", "dir", "fifo", "missing"}) {
    const struct stat before = lstat_of(d.at(name));
    auto taken = take_back_file(d.fd(), name);
    ASSERT_TRUE(taken.ok()) << name << ": " << taken.error().text();
    EXPECT_FALSE(*taken) << name;
    EXPECT_EQ(lstat_of(d.at(name)).st_ino, before.st_ino) << name;
    EXPECT_EQ(lstat_of(d.at(name)).st_mode, before.st_mode) << name;
  }
  EXPECT_EQ(lstat_of(d.at("target")).st_mode & 07777, 0666u);
  EXPECT_EQ(lstat_of(d.at("other name")).st_ino, lstat_of(d.at("linked")).st_ino);
}

// A claim a process left when it died (a part of a copy in it) is taken
// over and the copy made whole; a claim others could have opened is moved
// aside, never waited on.
TEST(TakeBack, TakesOverAClaimLeftBehindAndSetsAsideAnOpenOne) {
  for (mode_t claim_mode : {mode_t{0600}, mode_t{0644}}) {
    TestDir d;
    make_file(d.at("transactions.lock"), "JEQCT001 control slots", 0644);
    make_file(d.at("transactions.lock.taking-back"), "JEQCT001 a much longer partial copy left behind", claim_mode);
    const ino_t claim = lstat_of(d.at("transactions.lock.taking-back")).st_ino;
    Fd held(::open(d.at("transactions.lock.taking-back").c_str(), O_RDONLY | O_CLOEXEC));
    auto taken = take_back_file(d.fd(), "transactions.lock");
    ASSERT_TRUE(taken.ok()) << taken.error().text();
    EXPECT_TRUE(*taken);
    EXPECT_EQ(read_path(d.at("transactions.lock")), "JEQCT001 control slots");
    EXPECT_EQ(lstat_of(d.at("transactions.lock")).st_mode & 07777, 0600u);
    EXPECT_EQ(::access(d.at("transactions.lock.taking-back").c_str(), F_OK), -1);
    if (claim_mode == 0600) {
      EXPECT_EQ(lstat_of(d.at("transactions.lock")).st_ino, claim);
    } else {
      EXPECT_NE(lstat_of(d.at("transactions.lock")).st_ino, claim);
      EXPECT_EQ(lstat_of(d.at("transactions.lock.taking-back.displaced")).st_ino, claim);
    }
  }
}

// A file that cannot be copied (here its owner may not read it) is refused,
// naming it and what to do, and left as it was, with no claim behind.
TEST(TakeBack, RefusesAFileItCannotCopyNamingIt) {
  TestDir d;
  ASSERT_EQ(::chmod(d.path().c_str(), 0777), 0);
  const std::string dir = d.path();
  const int rc = jeq::testing::run_unprivileged([&dir] {
    Fd at(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd made(::open((dir + "/store").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    if (!made.valid() || ::write(made.get(), "records", 7) != 7 || ::fchmod(made.get(), 0066) != 0) return 1;
    const struct stat before = lstat_of(dir + "/store");
    auto taken = take_back_file(at.get(), "store");
    if (taken.ok()) return 2;
    const std::string text = taken.error().text();
    if (text.rfind("store was open to other users and could not be replaced by an owner-only copy (", 0) != 0 ||
        text.find("then open again") == std::string::npos)
      return 3;
    const struct stat after = lstat_of(dir + "/store");
    if (after.st_ino != before.st_ino || after.st_mode != before.st_mode) return 4;
    return ::access((dir + "/store.taking-back").c_str(), F_OK) == -1 ? 0 : 5;
  });
  if (rc == -1) GTEST_SKIP() << "could not run without root's privileges";
  EXPECT_EQ(rc, 0);
}

// A lock file found open to others is taken back before it is locked: a
// lock held through a descriptor opened while it was open is not waited on,
// and the lock taken is on the file the name holds.
TEST(LockOwnFile, NeverWaitsOnALockHeldThroughAnEarlierDescriptor) {
  TestDir d;
  make_file(d.at("binding.lock"), "", 0644);
  Fd earlier(::open(d.at("binding.lock").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(earlier.get(), LOCK_EX | LOCK_NB), 0);
  // Taken back on its own first, so that a fault fails here and does not
  // leave the test waiting below.
  ASSERT_TRUE(take_back_file(d.fd(), "binding.lock").ok());
  make_file(d.at("binding.lock"), "", 0644);
  ASSERT_EQ(::flock(earlier.get(), LOCK_UN), 0);
  earlier = Fd(::open(d.at("binding.lock").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(earlier.get(), LOCK_EX | LOCK_NB), 0);

  auto locked = lock_own_file(d.fd(), "binding.lock", true);
  ASSERT_TRUE(locked.ok()) << locked.error().text();
  EXPECT_TRUE(name_holds(d.fd(), "binding.lock", locked->get()));
  EXPECT_EQ(lstat_of(d.at("binding.lock")).st_mode & 07777, 0600u);
  Fd other(::open(d.at("binding.lock").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);

  // A missing one is made owner-only, or refused where it may not be made.
  auto refused = lock_own_file(d.fd(), "missing.lock", false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().os_code(), ENOENT);
  auto made = lock_own_file(d.fd(), "made.lock", true);
  ASSERT_TRUE(made.ok()) << made.error().text();
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(lstat_of(d.at("made.lock")).st_mode & 07777, 0600u & ~mask);
}

}  // namespace
}  // namespace jeq::host
