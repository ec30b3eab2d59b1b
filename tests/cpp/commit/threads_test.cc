// The coordination lock between the threads of one runtime.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "../host/test_dir.h"
#include "commit/runtime_directory.h"

namespace jeq::commit {
namespace {

using jeq::testing::TestDir;

// A fresh description of commit.lock: what another process would see.
bool fresh_description_can_lock(const std::string& path, int op) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::flock(fd, op | LOCK_NB) == 0;
  ::close(fd);
  return ok;
}

TEST(CoordinationLock, ThreadsOfOneRuntimeExcludeEachOther) {
  TestDir ws;
  auto opened = open_runtime_directory(ws.path());
  ASSERT_TRUE(opened.ok());
  const RuntimeDirectory& rd = *opened;
  std::string lock_path = ws.at(".jeq-runtime/commit.lock");

  auto a = rd.lock_exclusive();
  ASSERT_TRUE(a.ok()) << a.error().text();
  std::thread b([&] {
    auto ex = rd.try_lock_exclusive();
    ASSERT_FALSE(ex.ok());
    EXPECT_EQ(ex.error().kind(), host::IoErrorKind::WouldBlock);
    auto sh = rd.try_lock_shared();
    ASSERT_FALSE(sh.ok());
    EXPECT_EQ(sh.error().kind(), host::IoErrorKind::WouldBlock);
  });
  b.join();
  // B's failed attempts did not disturb A's lock.
  EXPECT_FALSE(fresh_description_can_lock(lock_path, LOCK_SH));

  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto sh = rd.lock_shared();
    EXPECT_TRUE(sh.ok());
    got = true;
  });
  ::usleep(20000);
  EXPECT_FALSE(got.load());
  a->release();
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_TRUE(fresh_description_can_lock(lock_path, LOCK_EX));

  // Two shared holders coexist; an exclusive attempt waits for both.
  auto s1 = rd.lock_shared();
  auto s2 = rd.try_lock_shared();
  ASSERT_TRUE(s1.ok() && s2.ok());
  EXPECT_FALSE(rd.try_lock_exclusive().ok());
  s1->release();
  EXPECT_FALSE(rd.try_lock_exclusive().ok());
  s2->release();
  EXPECT_TRUE(rd.try_lock_exclusive().ok());
}

}  // namespace
}  // namespace jeq::commit
