#include <sys/file.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/runtime_fixture.h"

namespace jeq::runtime::testing {
namespace {

TEST(RuntimeThreads, TwoPreviewsAtOnceBothLand) {
  RuntimeFixture f;
  f.file("a", "x");
  f.open();
  std::atomic<int> ready{0};
  RunResult results[2] = {err(TransactionRuntimeError()), err(TransactionRuntimeError())};
  auto worker = [&](int i) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    results[i] = f.run("jeq_write('b', jeq_read('a'))", i == 0 ? "left" : "right");
  };
  std::thread left(worker, 0), right(worker, 1);
  left.join();
  right.join();
  for (const RunResult& r : results) ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_NE(results[0]->transaction, results[1]->transaction);
  EXPECT_EQ(f.previews(), 2u);
  EXPECT_TRUE(f.runtime->previews().get(results[0]->transaction).value().has_value());
  EXPECT_TRUE(f.runtime->previews().get(results[1]->transaction).value().has_value());
}

TEST(RuntimeThreads, ARunWaitsForAnExclusiveHolderOfTheWorkspaceLock) {
  RuntimeFixture f;
  f.open();
  const int fd = ::open(f.ws.at(".jeq-runtime/commit.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  std::atomic<bool> finished{false};
  RunResult result = err(TransactionRuntimeError());
  std::thread runner([&] {
    result = f.run("1 + 1", "waits");
    finished.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(finished.load());
  ::close(fd);  // lets the lock go
  runner.join();
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->state, store::TransactionState::AutoApproved);
}

}  // namespace
}  // namespace jeq::runtime::testing
