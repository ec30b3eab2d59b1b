// The workers of one runtime: up to four idle worker processes, reset and
// waiting for the next run, the most recently released on top. Shared by
// every thread that runs programs on the runtime: any thread may call
// acquire, release and idle_count at any time, and each worker handed out
// belongs to that caller alone until it gives it back with release. The
// pool's lock is held only while the idle stack is popped, counted or
// pushed, so checking, starting and stopping processes never happen under
// it. Every idle worker is terminated when the pool goes away.
//
// A worker can die while it waits here (the out-of-memory killer picks
// idle processes too). acquire hands out only a worker whose process has
// not exited and whose output has stayed silent; one that is killed after
// that check, or whose kill has not yet ended it, is left for the run to
// find (execute_pooled replaces it while none of the program reached it).
//
// The lock does not poison on its own: a holder that leaves by a fatal
// internal error marks it, and every later lock fails as Crashed.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/bridge/tesk_error.h"
#include "engine/worker_host/worker_process.h"

namespace jeq::engine {

inline constexpr size_t kWorkerPoolCapacity = 4;

class WorkerPool {
 public:
  explicit WorkerPool(std::string worker_path) : worker_path_(std::move(worker_path)) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // The held lock and, through it, the idle stack.
  class Lock {
   public:
    Lock(Lock&&) noexcept = default;
    ~Lock();
    std::vector<std::unique_ptr<WorkerProcess>>& idle() { return pool_->idle_; }
    void unlock() { lock_.unlock(); }

   private:
    friend class WorkerPool;
    Lock(WorkerPool* pool, std::unique_lock<std::mutex> lock);
    WorkerPool* pool_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_on_entry_;
  };

  const std::string& worker_path() const { return worker_path_; }

  // Crashed "worker pool lock was poisoned" once a holder failed.
  Result<Lock, TeskError> lock();
  // An idle worker that is alive and clean (others are terminated on the
  // way), else a newly started one.
  Result<std::unique_ptr<WorkerProcess>, TeskError> acquire();
  // Takes back a worker that was just reset: it joins the idle stack while
  // fewer than four wait, else it is terminated.
  Result<void, TeskError> release(std::unique_ptr<WorkerProcess> worker);
  size_t idle_count();

 private:
  std::string worker_path_;
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  std::vector<std::unique_ptr<WorkerProcess>> idle_;
};

// Runs `path --version` (10 seconds at most, output read under the same
// deadline) and accepts it when it exits successfully and the last word of
// its output is the interpreter version: a new, empty pool for the path.
Result<std::unique_ptr<WorkerPool>, TeskError> check_worker_version(const std::string& path);

}  // namespace jeq::engine
