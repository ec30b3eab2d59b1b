#include "host/ownership.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/beneath.h"
#include "host/pin.h"
#include "test_dir.h"

namespace jeq::host {
namespace {

using jeq::testing::lstat_of;
using jeq::testing::TestDir;

void make_file(const std::string& p, const char* bytes = "") {
  const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes, std::char_traits<char>::length(bytes)),
            static_cast<ssize_t>(std::char_traits<char>::length(bytes)));
  ::close(fd);
}

// However many earlier ones are taken, a node goes aside to the next free
// ".displaced" name, unchanged.
TEST(SetAside, TakesTheNextFreeNameWithoutBound) {
  TestDir d;
  make_file(d.at("node"), "kept");
  ASSERT_EQ(::mkdir(d.at("node.displaced").c_str(), 0700), 0);
  for (int n = 1; n <= 1500; ++n) ASSERT_EQ(::mkdir(d.at("node.displaced." + std::to_string(n)).c_str(), 0700), 0);
  const struct stat seen = lstat_of(d.at("node"));
  auto moved = set_aside(d.fd(), "node", seen);
  ASSERT_TRUE(moved.ok()) << moved.error().text();
  EXPECT_EQ(lstat_of(d.at("node.displaced.1501")).st_ino, seen.st_ino);
  EXPECT_EQ(::access(d.at("node").c_str(), F_OK), -1);
  // A name already gone is left so.
  EXPECT_TRUE(set_aside(d.fd(), "node", seen).ok());
}

// A fresh node another open of the caller's put in place after this one
// looked is moved back, not kept aside.
TEST(SetAside, PutsBackANodeItDidNotSee) {
  TestDir d;
  make_file(d.at("seen"));
  const struct stat seen = lstat_of(d.at("seen"));
  make_file(d.at("node"));
  const ino_t fresh = lstat_of(d.at("node")).st_ino;
  ASSERT_TRUE(set_aside(d.fd(), "node", seen).ok());
  EXPECT_EQ(lstat_of(d.at("node")).st_ino, fresh);
  EXPECT_EQ(::access(d.at("node.displaced").c_str(), F_OK), -1);
}

// The caller's own nodes pass; a file with another name goes aside or is
// refused, by policy, naming its links; another user's node (as root only)
// is refused naming that user, or set aside while it holds nothing.
TEST(SettleOwn, ProvesOwnerAndLinks) {
  TestDir d;
  make_file(d.at("own"), "x");
  ASSERT_EQ(::mkdir(d.at("own dir").c_str(), 0777), 0);
  EXPECT_TRUE(settle_own(d.fd(), "own", ForeignNode::Refuse).ok());
  EXPECT_TRUE(settle_own(d.fd(), "own dir", ForeignNode::Refuse).ok());
  EXPECT_TRUE(settle_own(d.fd(), "missing", ForeignNode::Refuse).ok());

  make_file(d.at("linked"), "x");
  ASSERT_EQ(::chmod(d.at("linked").c_str(), 0666), 0);
  ASSERT_EQ(::link(d.at("linked").c_str(), d.at("other name").c_str()), 0);
  auto refused = settle_own(d.fd(), "linked", ForeignNode::SetAsideWhenEmpty);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), IoErrorKind::PermissionDenied);
  EXPECT_EQ(refused.error().text().rfind("a file with 2 links, so another name elsewhere shares it; ", 0), 0u)
      << refused.error().text();
  ASSERT_TRUE(settle_own(d.fd(), "linked", ForeignNode::SetAside).ok());
  EXPECT_EQ(lstat_of(d.at("linked.displaced")).st_ino, lstat_of(d.at("other name")).st_ino);
  EXPECT_EQ(lstat_of(d.at("other name")).st_mode & 07777, 0666u);

  if (::geteuid() != 0) GTEST_SKIP() << "only root makes nodes another user owns";
  const struct {
    const char* name;
    bool directory;
    const char* content;  // a file's bytes, or a directory's one entry
    ForeignNode policy;
    bool set_aside;
  } cases[] = {
      {"empty file", false, "", ForeignNode::SetAsideWhenEmpty, true},
      {"file with bytes", false, "records", ForeignNode::SetAsideWhenEmpty, false},
      {"empty directory", true, nullptr, ForeignNode::SetAsideWhenEmpty, true},
      {"directory with an entry", true, "entry", ForeignNode::SetAsideWhenEmpty, false},
      {"lock file", false, "", ForeignNode::SetAside, true},
      {"refused file", false, "", ForeignNode::Refuse, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = d.at(c.name);
    if (c.directory) {
      ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
      if (c.content != nullptr) make_file(path + "/" + c.content);
    } else {
      make_file(path, c.content);
    }
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    const struct stat before = lstat_of(path);
    auto r = settle_own(d.fd(), c.name, c.policy);
    if (c.set_aside) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(lstat_of(path + ".displaced").st_ino, before.st_ino);
      EXPECT_EQ(::access(path.c_str(), F_OK), -1);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text().rfind("owned by uid 65534", 0), 0u) << r.error().text();
    EXPECT_NE(r.error().text().find("remove it, or have uid 65534"), std::string::npos) << r.error().text();
    EXPECT_EQ(lstat_of(path).st_ino, before.st_ino);
  }
}

// Every pinned handle is proven the caller's own on the handle itself: a
// file with a further name is refused by each opener that may write it,
// unless the caller says it proved the node otherwise, and read as it is;
// another user's node (as root only) is refused by each opener, naming
// that user, and left as it was.
TEST(ProvenHandles, RefuseWhatIsNotTheCallersOwn) {
  TestDir d;
  make_file(d.at("linked"), "x");
  ASSERT_EQ(::link(d.at("linked").c_str(), d.at("other name").c_str()), 0);
  OpenOptions any = OpenOptions::read_only();
  any.any_owner = true;
  const auto refused = [](const Result<Fd, IoError>& r, const std::string& start) {
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(is_not_own_error(r.error())) << r.error().text();
    EXPECT_EQ(r.error().text().rfind(start, 0), 0u) << r.error().text();
  };
  refused(pin_internal_file(d.fd(), "linked", OpenOptions::read_write()), "a file with 2 links");
  OpenOptions append;
  append.write = true;
  refused(open_stable_file(d.fd(), "linked", append), "a file with 2 links");
  EXPECT_TRUE(pin_internal_file(d.fd(), "linked", OpenOptions::read_only()).ok());
  EXPECT_TRUE(open_stable_file(d.fd(), "linked", OpenOptions::read_only()).ok());
  any.write = true;
  EXPECT_TRUE(pin_internal_file(d.fd(), "linked", any).ok());
  EXPECT_TRUE(open_stable_file(d.fd(), "linked", any).ok());
  any.write = false;
  // A refusal the system made is no ownership refusal.
  EXPECT_FALSE(is_not_own_error(IoError::from_errno(EACCES)));

  if (::geteuid() != 0) GTEST_SKIP() << "only root makes nodes another user owns";
  ASSERT_EQ(::mkdir(d.at("their dir").c_str(), 0700), 0);
  make_file(d.at("their file"), "records");
  for (const char* name : {"their dir", "their file"}) ASSERT_EQ(::chown(d.at(name).c_str(), 65534, 65534), 0);
  const struct stat dir_before = lstat_of(d.at("their dir"));
  const std::string theirs = "owned by uid 65534";
  refused(pin_internal_directory(d.fd(), "their dir"), theirs);
  refused(ensure_internal_directory(d.fd(), "their dir"), theirs);
  refused(ensure_store_directory(d.fd(), "their dir"), theirs);
  refused(pin_internal_file(d.fd(), "their file", OpenOptions::read_write()), theirs);
  refused(open_stable_file(d.fd(), "their file", OpenOptions::read_only()), theirs);
  EXPECT_EQ(lstat_of(d.at("their dir")).st_ino, dir_before.st_ino);
  EXPECT_EQ(lstat_of(d.at("their dir")).st_uid, 65534u);
  EXPECT_TRUE(open_stable_file(d.fd(), "their file", any).ok());
}

// A place of jeq's own is made owner-only, or narrowed where an earlier
// version left it wide; another user's goes aside while it holds nothing
// and a fresh one takes its place, and is refused, untouched, while it
// holds anything. A node of the caller's at the name (a kept original) is
// never moved.
TEST(EnsureOwnDirectory, MakesNarrowsSetsAsideOrRefuses) {
  TestDir d;
  auto made = ensure_own_directory(d.fd(), "fresh");
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_EQ(lstat_of(d.at("fresh")).st_mode & 07777, 0700u);
  ASSERT_EQ(::mkdir(d.at("wide").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(d.at("wide").c_str(), 0777), 0);
  ASSERT_TRUE(ensure_own_directory(d.fd(), "wide").ok());
  EXPECT_EQ(lstat_of(d.at("wide")).st_mode & 07777, 0700u);
  make_file(d.at("own file"), "kept original");
  const struct stat own_before = lstat_of(d.at("own file"));
  EXPECT_FALSE(ensure_own_directory(d.fd(), "own file").ok());
  EXPECT_EQ(lstat_of(d.at("own file")).st_ino, own_before.st_ino);
  EXPECT_EQ(::access(d.at("own file.displaced").c_str(), F_OK), -1);

  if (::geteuid() != 0) GTEST_SKIP() << "only root makes nodes another user owns";
  ASSERT_EQ(::mkdir(d.at("their empty").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(d.at("their full").c_str(), 0777), 0);
  make_file(d.at("their full/swapped"), "FORGED");
  for (const char* name : {"their empty", "their full"}) ASSERT_EQ(::chown(d.at(name).c_str(), 65534, 65534), 0);
  const struct stat empty_before = lstat_of(d.at("their empty"));
  auto fresh = ensure_own_directory(d.fd(), "their empty");
  ASSERT_TRUE(fresh.ok()) << fresh.error().text();
  EXPECT_EQ(lstat_of(d.at("their empty.displaced")).st_ino, empty_before.st_ino);
  const struct stat now = lstat_of(d.at("their empty"));
  EXPECT_NE(now.st_ino, empty_before.st_ino);
  EXPECT_EQ(now.st_uid, ::geteuid());
  EXPECT_EQ(now.st_mode & 07777, 0700u);
  EXPECT_EQ(stat_fd(fresh->get()).value().st_ino, now.st_ino);

  const struct stat full_before = lstat_of(d.at("their full"));
  auto refused = ensure_own_directory(d.fd(), "their full");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(is_not_own_error(refused.error())) << refused.error().text();
  EXPECT_EQ(lstat_of(d.at("their full")).st_ino, full_before.st_ino);
  EXPECT_EQ(lstat_of(d.at("their full")).st_mode, full_before.st_mode);
  EXPECT_EQ(::access(d.at("their full.displaced").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace jeq::host
