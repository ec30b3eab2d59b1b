#include "host/trusted_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "test_dir.h"

namespace jeq::host {
namespace {

using jeq::testing::lstat_of;
using jeq::testing::TestDir;

ino_t inode_of_walk(const std::string& path) {
  auto walked = walk_trusted_path(path, false);
  if (!walked.ok()) {
    ADD_FAILURE() << path << ": " << walked.error().step << " at " << walked.error().path << ": "
                  << walked.error().source.text();
    return 0;
  }
  struct stat st = {};
  ::fstat((*walked)->get(), &st);
  return st.st_ino;
}

// The walk resolves as the kernel does: links relative to where they stand
// or from "/", ".." to the directory the walk came through, and it ends at
// the directory the path names.
TEST(TrustedPath, WalksLinksAndDotDotAsTheKernelDoes) {
  TestDir d;
  ASSERT_EQ(::mkdir(d.at("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(d.at("a/b").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("a/b", d.at("rel").c_str()), 0);
  ASSERT_EQ(::symlink(d.at("a").c_str(), d.at("abs").c_str()), 0);
  const ino_t a = lstat_of(d.at("a")).st_ino, b = lstat_of(d.at("a/b")).st_ino;
  EXPECT_EQ(inode_of_walk(d.at("rel")), b);
  EXPECT_EQ(inode_of_walk(d.at("rel/..")), a);
  EXPECT_EQ(inode_of_walk(d.at("abs/b")), b);
  EXPECT_EQ(inode_of_walk(d.at("a/./b/../b")), b);
}

// A missing name ends the walk with none where that is allowed, and is an
// error naming the place otherwise; a loop of links and a file on the way
// fail as the kernel's lookup would.
TEST(TrustedPath, TellsMissingNamesLoopsAndFiles) {
  TestDir d;
  ASSERT_EQ(::mkdir(d.at("a").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("loop", d.at("loop").c_str()), 0);
  ASSERT_EQ(::close(::creat(d.at("file").c_str(), 0644)), 0);
  auto missing = walk_trusted_path(d.at("a/missing/data"), true);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  struct Case {
    std::string path, at;
    int code;
  };
  const Case cases[] = {
      {d.at("a/missing/data"), d.at("a/missing"), ENOENT},
      {d.at("loop/data"), d.at("loop"), ELOOP},
      {d.at("file/data"), d.at("file"), ENOTDIR},
  };
  for (const Case& c : cases) {
    auto walked = walk_trusted_path(c.path, false);
    ASSERT_FALSE(walked.ok()) << c.path;
    EXPECT_EQ(walked.error().step, kWalkDataPathStep);
    EXPECT_EQ(walked.error().path, c.at);
    EXPECT_EQ(walked.error().source.os_code(), c.code) << c.path;
  }
}

// A canonical path is opened without following any link: one put on it
// since fails instead of leading elsewhere.
TEST(TrustedPath, OpensACanonicalPathFollowingNoLink) {
  TestDir d;
  ASSERT_EQ(::mkdir(d.at("ws").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("ws", d.at("link").c_str()), 0);
  auto opened = open_directory_by_components(d.at("ws"));
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  struct stat st = {};
  ASSERT_EQ(::fstat(opened->get(), &st), 0);
  EXPECT_EQ(st.st_ino, lstat_of(d.at("ws")).st_ino);
  auto through_link = open_directory_by_components(d.at("link"));
  ASSERT_FALSE(through_link.ok());
  EXPECT_EQ(through_link.error().os_code(), ELOOP);
}

// As root: a directory on the path that another user owns or may write
// without the sticky bit, or another user's link, is refused at that node;
// the data directory itself is the open's to prove, not the walk's.
TEST(TrustedPath, RefusesWhatAnotherUserCouldChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make nodes another user owns";
  TestDir d;
  ASSERT_EQ(::mkdir(d.at("p").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(d.at("p/data").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(d.at("p/data").c_str(), 0777), 0);
  ASSERT_EQ(::chown(d.at("p/data").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::symlink("p", d.at("link").c_str()), 0);
  const std::string data = d.at("p/data");
  EXPECT_NE(inode_of_walk(data), 0u);
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    gid_t group;
    std::string_view step;
  };
  const Case cases[] = {
      {"every user may write", 0777, 0, 0, kVerifyDataParentStep},
      {"another group may write", 0775, 0, 65534, kVerifyDataParentStep},
      {"another user owns", 0755, 65534, 0, kVerifyDataParentOwnerStep},
      {"sticky", 01777, 0, 0, {}},
      {"sticky, another group", 01775, 0, 65534, {}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chown(d.at("p").c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(d.at("p").c_str(), c.mode), 0);
    auto walked = walk_trusted_path(data, false);
    if (c.step.empty()) {
      EXPECT_TRUE(walked.ok()) << c.what;
      continue;
    }
    ASSERT_FALSE(walked.ok()) << c.what;
    EXPECT_EQ(walked.error().step, c.step) << c.what;
    EXPECT_EQ(walked.error().path, d.at("p")) << c.what;
  }
  ASSERT_EQ(::chown(d.at("p").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(d.at("p").c_str(), 0755), 0);
  EXPECT_EQ(inode_of_walk(d.at("link/data")), lstat_of(data).st_ino);
  ASSERT_EQ(::lchown(d.at("link").c_str(), 65534, 65534), 0);
  auto through_theirs = walk_trusted_path(d.at("link/data"), false);
  ASSERT_FALSE(through_theirs.ok());
  EXPECT_EQ(through_theirs.error().step, kVerifyDataLinkStep);
  EXPECT_EQ(through_theirs.error().path, d.at("link"));
  EXPECT_NE(through_theirs.error().source.text().find("uid 65534"), std::string::npos);
}

}  // namespace
}  // namespace jeq::host
