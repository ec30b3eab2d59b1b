/*
 * Keeps idle workers for reuse behind one mutex. A worker is owned either by the pool's stack or
 * by the caller that acquired it, and release gives it back or ends it. Once poisoned, the pool
 * refuses every later acquire and release.
 */
#include "engine/worker_host/worker_pool.h"
#include "base/result.h"

#include <exception>

namespace jeq::engine {

// The count on entry is kept so that a lock taken while an exception is already unwinding does not
// poison the pool on a normal exit.
WorkerPool::Lock::Lock(WorkerPool* pool, std::unique_lock<std::mutex> lock)
    : pool_(pool), lock_(std::move(lock)), exceptions_on_entry_(std::uncaught_exceptions()) {}

WorkerPool::Lock::~Lock() {
  // Leaving by a fatal internal error may have left the stack half changed.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_on_entry_) pool_->poisoned_ = true;
}

WorkerPool::~WorkerPool() {
  std::vector<std::unique_ptr<WorkerProcess>> idle;
  {
    std::lock_guard guard(mutex_);
    idle.swap(idle_);
  }
  // Destroying each terminates it.
}

Result<WorkerPool::Lock, TeskError> WorkerPool::lock() {
  std::unique_lock guard(mutex_);
  if (poisoned_) return err(worker_failure(WorkerFailureKind::Crashed, "worker pool lock was poisoned"));
  return Lock(this, std::move(guard));
}

Result<std::unique_ptr<WorkerProcess>, TeskError> WorkerPool::acquire() {
  for (;;) {
    std::unique_ptr<WorkerProcess> worker;
    {
      auto held = lock();
      JEQ_TRY(held);
      auto& idle = held->idle();
      if (idle.empty()) break;
      // The worker released last is taken first. The lock ends with this block, so checking or
      // terminating the worker holds up no other thread.
      worker = std::move(idle.back());
      idle.pop_back();
    }
    // A worker that died or spoke while idle never serves a run.
    if (worker->ready_for_run()) return worker;
    worker->terminate();
  }
  return WorkerProcess::start(worker_path_);
}

Result<void, TeskError> WorkerPool::release(std::unique_ptr<WorkerProcess> worker) {
  auto held = lock();
  if (!held.ok()) {
    worker->terminate();
    return err(held.take_error());
  }
  if (held->idle().size() < kWorkerPoolCapacity) {
    held->idle().push_back(std::move(worker));
    return {};
  }
  // Unlocked first, so that other threads need not wait while the surplus worker is terminated.
  held->unlock();
  worker->terminate();
  return {};
}

size_t WorkerPool::idle_count() {
  std::lock_guard guard(mutex_);
  return idle_.size();
}

}  // namespace jeq::engine
