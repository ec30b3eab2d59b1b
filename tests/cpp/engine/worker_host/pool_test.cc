// The version check, the isolation of spawned workers, and the pool.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/fatal.h"
#include "worker_host_fixture.h"

namespace jeq::engine::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string version_text(const std::string& path) {
  auto pool = check_worker_version(path);
  return pool.ok() ? "ok" : pool.error().text();
}

// Whether the process is gone: killed and reaped.
bool reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Waits until a killed process has died (it stays a zombie until reaped).
void await_death(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos || text.substr(close + 2, 1) == "Z") return;
    std::this_thread::sleep_for(1ms);
  }
  FAIL() << "process " << pid << " did not die";
}

TEST_F(WorkerHostTest, VersionCheckReadsTheLastWord) {
  const struct {
    const char* name;
    const char* body;
    const char* text;
  } cases[] = {
      {"plain", "printf '0.0.22\\n'", "ok"},
      {"named", "echo jeq-tesk-worker 0.0.22", "ok"},
      {"failing", "echo 0.0.22; exit 1",
       "Tesk worker Spawn failure: worker must report exact Tesk 0.0.22; got \"0.0.22\""},
      {"older", "printf ' x\\t0.0.21 \\n'",
       "Tesk worker Spawn failure: worker must report exact Tesk 0.0.22; got \"x\\t0.0.21\""},
      {"silent", "exit 0", "Tesk worker Spawn failure: worker must report exact Tesk 0.0.22; got \"\""},
      {"long", "printf '%05000d' 0", "Tesk worker Spawn failure: worker version output exceeds 4096 bytes"},
      {"binary", "printf '0.0.22 \\377'", "Tesk worker Spawn failure: worker version output is not UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(version_text(script(c.name, c.body)), c.text) << c.name;
  EXPECT_EQ(version_text(kTeskWorker), "ok");
  // A bare name is looked up on the host's PATH.
  script("worker-on-path", "echo 0.0.22");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir_.string() + ":" + path).c_str(), 1);
  EXPECT_EQ(version_text("worker-on-path"), "ok");
  ::setenv("PATH", path.c_str(), 1);
  const std::string missing = (dir_ / "missing").string();
  EXPECT_EQ(version_text(missing),
            "Tesk worker Spawn failure: cannot inspect " + missing + ": No such file or directory (os error 2)");
}

TEST_F(WorkerHostTest, VersionCheckGivesUpAfterTenSeconds) {
  const auto start = Clock::now();
  EXPECT_EQ(version_text(script("sleeper", "exec /bin/sleep 60")),
            "Tesk worker Spawn failure: worker version check exceeded 10 seconds");
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 20s);
}

TEST_F(WorkerHostTest, VersionReadEndsAtTheDeadlineWhenADescendantHoldsThePipe) {
  const std::string pid_file = (dir_ / "sleeper.pid").string();
  const auto start = Clock::now();
  EXPECT_EQ(version_text(script("leaver", "echo 0.0.22; /bin/sleep 60 & echo $! > " + pid_file)),
            "Tesk worker Spawn failure: worker version check exceeded 10 seconds");
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 20s);
  std::ifstream in(pid_file);
  pid_t sleeper = 0;
  in >> sleeper;
  if (sleeper > 0) ::kill(sleeper, SIGKILL);
}

TEST_F(WorkerHostTest, WorkersInheritNoDescriptorsAndNoEnvironment) {
  // What a host holds while it runs programs: a workspace handle, a locked
  // file and a plain file, the last two deliberately without close-on-exec.
  Fd workspace(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string lock_path = (dir_ / "commit.lock").string();
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
  const int plain = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(plain, 0);

  auto pool = pool_of(fake("probe"));
  auto other = pool->acquire();  // a second live worker and its pipes
  ASSERT_TRUE(other.ok()) << other.error().text();
  auto probe = pool->acquire();
  ASSERT_TRUE(probe.ok()) << probe.error().text();
  auto out = execute(**probe, "1", fresh_overlay(), config_, timeout());
  ASSERT_TRUE(out.completed()) << failure(out);
  EXPECT_EQ(out.printed, "fds=0,1,2 env=0 err=/dev/null");
  EXPECT_EQ(version_text(fake("probe")), "ok");

  // Closed by the host, the lock is free for a new open while the workers live.
  ::close(lock_fd);
  ::close(plain);
  Fd again(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_EQ(::flock(again.get(), LOCK_EX | LOCK_NB), 0);
}

TEST_F(WorkerHostTest, FiveConcurrentRunsLeaveFourIdle) {
  auto pool = pool_of(fake("good"));
  std::vector<std::unique_ptr<vfs::Overlay>> overlays;
  for (int i = 0; i < 5; ++i) overlays.push_back(std::make_unique<vfs::Overlay>(tree_.snapshot(blobs_)));
  std::vector<std::thread> runs;
  std::vector<std::string> outcomes(5);
  // All five hold a worker at once, so the pool must have started five;
  // without this a fast run could hand its worker on to a later one.
  std::barrier all_acquired(5);
  for (int i = 0; i < 5; ++i) {
    runs.emplace_back([&, i] {
      auto worker = pool->acquire();
      if (!worker.ok()) {
        outcomes[i] = worker.error().text();
        all_acquired.arrive_and_drop();
        return;
      }
      all_acquired.arrive_and_wait();
      auto out = execute(**worker, "1", *overlays[i], config_, timeout());
      outcomes[i] = failure(dispose_worker(*pool, std::move(*worker), std::move(out), timeout()));
    });
  }
  for (auto& t : runs) t.join();
  for (const auto& o : outcomes) EXPECT_EQ(o, "ok");
  EXPECT_EQ(pool->idle_count(), 4u);
}

TEST_F(WorkerHostTest, TheLastReleasedWorkerServesNext) {
  auto pool = pool_of(fake("good"));
  auto a = pool->acquire();
  auto b = pool->acquire();
  ASSERT_TRUE(a.ok() && b.ok());
  const pid_t pa = (*a)->pid();
  const pid_t pb = (*b)->pid();
  for (auto* w : {&*a, &*b}) {
    auto out = execute(**w, "1", fresh_overlay(), config_, timeout());
    ASSERT_TRUE(dispose_worker(*pool, std::move(*w), std::move(out), timeout()).completed());
  }
  EXPECT_EQ(pool->idle_count(), 2u);
  pid_t next = 0;
  ASSERT_EQ(failure(run(*pool, "1", &next)), "ok");
  EXPECT_EQ(next, pb);
  // That run put it back on top again.
  auto top = pool->acquire();
  auto below = pool->acquire();
  ASSERT_TRUE(top.ok() && below.ok());
  EXPECT_EQ((*top)->pid(), pb);
  EXPECT_EQ((*below)->pid(), pa);
}

// A budget failure ends the worker without a reset; a reset answered with
// anything but an acknowledgement ends it too, and the run's outcome stands.
TEST_F(WorkerHostTest, WorkersAreEndedAfterBudgetFailuresAndFailedResets) {
  const struct {
    const char* mode;
    const char* outcome;
  } cases[] = {
      {"output-1048577", "execution budget failure: output bytes limit exceeded: 1048577 > 1048576"},
      {"print-on-reset", "ok"},
  };
  for (const auto& c : cases) {
    auto pool = pool_of(fake(c.mode));
    pid_t pid = 0;
    EXPECT_EQ(failure(run(*pool, "1", &pid)), c.outcome) << c.mode;
    EXPECT_EQ(pool->idle_count(), 0u) << c.mode;
    EXPECT_TRUE(reaped(pid)) << c.mode;
  }
}

TEST_F(WorkerHostTest, WorkersThatDiedOrSpokeWhileIdleAreNotReused) {
  auto killed = pool_of(fake("good"));
  pid_t first = 0;
  ASSERT_EQ(failure(run(*killed, "1", &first)), "ok");
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  await_death(first);
  pid_t second = 0;
  EXPECT_EQ(failure(run(*killed, "1", &second)), "ok");
  EXPECT_NE(second, first);
  EXPECT_TRUE(reaped(first));

  auto stray = pool_of(fake("print-after-reset-ack"));
  ASSERT_EQ(failure(run(*stray, "1", &first)), "ok");
  std::this_thread::sleep_for(200ms);  // the stray Print reaches the channel
  EXPECT_EQ(failure(run(*stray, "1", &second)), "ok");
  EXPECT_NE(second, first);
  EXPECT_TRUE(reaped(first));
}

// A killed process lives on for a moment: a run that starts at once can
// find an idle worker alive and then meet its closed pipe or the end of its
// output while configuring it. None of the run reached that worker, so a
// new one runs it.
TEST_F(WorkerHostTest, RunsRightAfterEveryIdleWorkerIsKilledSucceed) {
  auto pool = pool_of(fake("good"));
  std::vector<std::unique_ptr<WorkerProcess>> held;
  for (int i = 0; i < 3; ++i) {
    auto worker = pool->acquire();
    ASSERT_TRUE(worker.ok()) << worker.error().text();
    held.push_back(std::move(*worker));
  }
  for (auto& worker : held) {
    auto out = execute(*worker, "1", fresh_overlay(), config_, timeout());
    ASSERT_EQ(failure(dispose_worker(*pool, std::move(worker), std::move(out), timeout())), "ok");
  }
  for (int round = 0; round < 10; ++round) {
    const std::vector<pid_t> killed = idle_pids(*pool);
    ASSERT_FALSE(killed.empty());
    for (pid_t pid : killed) ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const RunRecord out = pooled(*pool);
    ASSERT_EQ(failure(out), "ok") << "round " << round;
    // "good" answers with its process id.
    EXPECT_EQ(std::count(killed.begin(), killed.end(), out.result.as_int()), 0) << "round " << round;
  }
}

// A worker that ends before it acknowledges its configuration is replaced,
// once; one that ends after it took the program is not, for a program that
// may have run is never run again. The fakes mark a file for each worker
// that the run reached.
TEST_F(WorkerHostTest, AWorkerIsReplacedOnlyBeforeItTookTheProgram) {
  const struct {
    const char* mode;
    int reached;
  } cases[] = {{"exit-at-configure", 2}, {"exit-at-execute", 1}};
  for (const auto& c : cases) {
    const auto marks = dir_ / (std::string(c.mode) + ".marks");
    config_.script_name = marks.string();
    auto pool = pool_of(fake(c.mode));
    EXPECT_EQ(failure(pooled(*pool)), "Tesk worker Crashed failure: worker exited before a turn-ending event")
        << c.mode;
    std::ifstream in(marks);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.reached) << c.mode;
    EXPECT_EQ(pool->idle_count(), 0u) << c.mode;
  }
}

TEST_F(WorkerHostTest, APoisonedPoolLockFailsEveryLaterUse) {
  auto pool = pool_of(fake("good"));
  try {
    auto held = pool->lock();
    ASSERT_TRUE(held.ok());
    fatal("a holder fails with the lock held");
  } catch (const InternalFault&) {
  }
  const std::string poisoned = "Tesk worker Crashed failure: worker pool lock was poisoned";
  auto acquired = pool->acquire();
  ASSERT_FALSE(acquired.ok());
  EXPECT_EQ(acquired.error().text(), poisoned);
  auto worker = WorkerProcess::start(fake("good"));
  ASSERT_TRUE(worker.ok());
  const pid_t pid = (*worker)->pid();
  auto released = pool->release(std::move(*worker));
  ASSERT_FALSE(released.ok());
  EXPECT_EQ(released.error().text(), poisoned);
  EXPECT_TRUE(reaped(pid));
}

}  // namespace
}  // namespace jeq::engine::testing
