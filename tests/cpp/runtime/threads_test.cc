/*
 * Races previews, commits, discards and recoveries on one runtime against each other from several
 * threads, and checks which of them wait, which land and what is left behind. Races with no fixed
 * winner start from a spin on an atomic counter, so that the threads enter the runtime close
 * together. Where a commit must be caught midway, a commit_seam hook parks it: the hook fulfils
 * one promise to say it is there and waits on another until the test lets it go. Hooks capture
 * locals of the test, so they are taken out again once the commit has ended.
 */
#include <sys/file.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/commit_seam.h"
#include "support/runtime_fixture.h"
#include "support/tesk_render.h"

namespace jeq::runtime::testing {
namespace {

// Both runs send the same code and read the same file; only their intents differ, and each must
// end up with an entry of its own.
TEST(RuntimeThreads, TwoPreviewsAtOnceBothLand) {
  RuntimeFixture f;
  f.file("a", "x");
  f.open();
  std::atomic<int> ready{0};
  // Both slots start as errors, so a slot that no worker filled fails the ok() check below.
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
  // flock locks belong to the open file description, so this separate open conflicts with the
  // runtime's own lock even within one process. There is no O_CREAT: the runtime has to be opened
  // first for the file to exist.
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
  // A runner that is slow to start cannot fail this check; only a run that got past the held lock
  // can.
  EXPECT_FALSE(finished.load());
  ::close(fd);  // lets the lock go
  // The join has to come after the close, or the runner would wait forever, and before the read of
  // result, which is a plain variable written by that thread.
  runner.join();
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->state, store::TransactionState::AutoApproved);
}

// A commit holds the workspace lock from before its first change to after
// its last: a run's capture and a recovery both wait for all of it.
TEST(RuntimeThreads, ACommitInProgressHoldsOffRunsAndRecovery) {
  RuntimeFixture f;
  f.open();
  const auto id = f.preview("jeq_write('x', 'hi')", "held");
  std::promise<void> reached, release;
  std::shared_future<void> released = release.get_future().share();
  commit_seam::set_fault_hook([&](const commit::CommitFaultPoint& p) {
    // Only the first intent parks the commit. A second set_value on the same promise would throw.
    if (p.kind == commit::CommitFaultPoint::Kind::IntentSynced && p.index == 0) {
      reached.set_value();
      released.wait();
    }
    return false;
  });
  auto a = std::async(std::launch::async, [&] { return f.runtime->commit(id, 0); });
  reached.get_future().wait();
  auto b = std::async(std::launch::async, [&] { return f.run("jeq_read('x')", "reader"); });
  auto c = std::async(std::launch::async, [&] { return f.runtime->recover(); });
  // Neither can pass the lock while the commit holds it.
  EXPECT_EQ(b.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Zero is enough here: c was started before the 200 ms wait on b, so it has had that time too.
  EXPECT_EQ(c.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  auto committed = a.get();
  commit_seam::clear_fault_hook();
  ASSERT_TRUE(committed.ok()) << committed.error().text();
  EXPECT_EQ(committed->state, TransactionState::Committed);
  auto report = c.get();
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(report->rolled_back + report->finalized_commits + report->cleaned, 0u);
  auto read = b.get();
  ASSERT_TRUE(read.ok()) << read.error().text();
  // The file did not exist before the commit, so reading 'hi' shows that the run captured the
  // workspace after the commit's change.
  EXPECT_EQ(interp::testing::render_tesk(read->result), "'hi'");
  EXPECT_EQ(f.runtime->store().get(id).value().state, TransactionState::Committed);
  EXPECT_EQ(f.read("x"), "hi");
}

// A commit holds its preview from before it stores it to its end: a discard
// meanwhile, from another thread, forgets nothing, and the commit lands.
TEST(RuntimeThreads, ADiscardLeavesAPreviewACommitHolds) {
  RuntimeFixture f;
  f.open();
  const auto id = f.preview("jeq_write('x', 'hi')", "held");
  std::promise<void> reached, release;
  std::shared_future<void> released = release.get_future().share();
  commit_seam::set_reservation_hook([&] {
    reached.set_value();
    released.wait();
  });
  auto commit = std::async(std::launch::async, [&] { return f.runtime->commit(id, 0); });
  // The wait is bounded so that a commit which ends without reaching the hook shows up as a
  // failure, not as a hang.
  ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // This runs on the thread that releases the commit afterwards, so the discard must return while
  // the commit is still parked; waiting for it would deadlock.
  auto discarded = f.runtime->discard_preview(id);
  release.set_value();
  auto committed = commit.get();
  commit_seam::set_reservation_hook({});
  ASSERT_TRUE(discarded.ok()) << discarded.error().text();
  // Success without a value means that there was nothing the discard could take.
  EXPECT_FALSE(discarded->has_value());
  ASSERT_TRUE(committed.ok()) << committed.error().text();
  EXPECT_EQ(f.state_of(id), TransactionState::Committed);
  EXPECT_EQ(f.read("x"), "hi");
  EXPECT_EQ(f.previews(), 0u);
}

// Commit and discard of one preview from two threads at once, kept only in
// memory or stored too: exactly one of them goes ahead.
TEST(RuntimeThreads, ACommitAndADiscardOfOnePreviewNeverBothGoAhead) {
  RuntimeFixture f;
  f.open();
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "f" + std::to_string(i);
    const auto id = f.preview("jeq_write('" + name + "', 'x')", name);
    // Even rounds race over a preview held in memory only, odd ones over a stored one: 20 rounds
    // of each.
    const bool stored = i % 2 == 1;
    if (stored) {
      ASSERT_TRUE(f.runtime->prepare_commit(id).ok());
    }
    std::atomic<int> ready{0};
    auto start = [&] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
    };
    auto commit = std::async(std::launch::async, [&] {
      start();
      return f.runtime->commit(id, 0);
    });
    auto discard = std::async(std::launch::async, [&] {
      start();
      return f.runtime->discard_preview(id);
    });
    auto committed = commit.get();
    auto discarded = discard.get();
    ASSERT_TRUE(discarded.ok()) << discarded.error().text();
    // The discard won. A stored transaction is still found, now as Rejected, and the commit cannot
    // reserve it; one that lived only in memory is gone, so its id is unknown.
    if (discarded->has_value()) {
      ASSERT_FALSE(committed.ok());
      EXPECT_EQ(committed.error().text(),
                stored ? "transaction " + vfs::digest_hex(id) + " is not reservable from Rejected"
                       : "unknown transaction: " + vfs::digest_hex(id));
      EXPECT_EQ(f.read(name), "<absent>");
    } else {
      ASSERT_TRUE(committed.ok()) << committed.error().text();
      EXPECT_EQ(f.state_of(id), TransactionState::Committed);
      EXPECT_EQ(f.read(name), "x");
    }
    EXPECT_EQ(f.previews(), 0u);
  }
}

// Previews racing for the room that ended transactions hold: each sweep
// may find the entries another one dropped already, yet every preview that
// fits lands, and no pending one is dropped.
TEST(RuntimeThreads, PreviewsAtOnceShareTheRoomEndedOnesGiveBack) {
  constexpr int kThreads = 6;
  RuntimeFixture f;
  // Room for 7: the pending preview and the 6 ended ones below fill it exactly, so each new run
  // needs a place that an ended one gives back.
  f.config.limits.preview_max_entries = kThreads + 1;
  f.open();
  const auto pending = f.preview("1 + 1", "pending");
  for (int i = 0; i < kThreads; ++i) {
    const auto id = f.preview("1 + 1", "ended" + std::to_string(i));
    ASSERT_TRUE(f.runtime->prepare_commit(id).ok());
    ASSERT_TRUE(f.runtime->store().transition(id, TransactionState::AutoApproved, TransactionState::Rejected).ok());
  }
  std::atomic<int> ready{0};
  std::vector<std::future<RunResult>> runs;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, since the loop moves on while the task runs.
    runs.push_back(std::async(std::launch::async, [&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      return f.run("1 + 1", "new" + std::to_string(i));
    }));
  }
  for (auto& run : runs) {
    auto r = run.get();
    EXPECT_TRUE(r.ok()) << r.error().text();
  }
  EXPECT_EQ(f.previews(), static_cast<uint64_t>(kThreads + 1));
  EXPECT_TRUE(f.runtime->previews().get(pending).value().has_value());
  // The 7 entries are now the pending preview and the 6 new ones. None has ended, so no room can
  // be made and an eighth is refused.
  auto refused = f.run("1 + 1", "one more");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), 15);
}

// The latest recovery report is read while other threads record theirs:
// every reader gets a whole report, the open's or one a pass recorded.
TEST(RuntimeThreads, TheLatestRecoveryReportIsReadWhileOthersRecordTheirs) {
  RuntimeFixture f;
  f.open();
  std::atomic<bool> stop{false};
  std::thread readers[2];
  for (std::thread& t : readers) {
    t = std::thread([&] {
      while (!stop.load()) {
        // The shared pointer keeps this report alive while a recovery puts a newer one in its
        // place.
        std::shared_ptr<const RecoveryReport> seen = f.runtime->last_recovery();
        ASSERT_NE(seen, nullptr);
        EXPECT_TRUE(seen->conflicts.empty());
        EXPECT_TRUE(seen->kept_aside.empty());
      }
    });
  }
  std::thread recovering([&] {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(f.runtime->recover().ok());
  });
  // The readers are stopped only after the last of the 20 passes, so they keep reading through all
  // of them.
  recovering.join();
  stop.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(f.runtime->last_recovery()->finalized_commits, 0u);
}

}  // namespace
}  // namespace jeq::runtime::testing
