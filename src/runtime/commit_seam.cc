/*
 * Keeps two process-wide callbacks behind one mutex; setters replace them and readers copy them
 * out under the lock, so replacing a hook leaves copies already taken unchanged.
 */
#include "runtime/commit_seam.h"

#include <mutex>
#include <utility>

namespace jeq::runtime::commit_seam {

namespace {

std::mutex& hook_mutex() {
  static std::mutex mu;
  return mu;
}
commit::FaultHook& installed() {
  static commit::FaultHook hook;
  return hook;
}

std::function<void()>& reservation_hook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void set_reservation_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hook_mutex());
  reservation_hook() = std::move(hook);
}

void reached_reservation() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(hook_mutex());
    hook = reservation_hook();
  }
  // Runs the copy after the lock is released, so a hook that sets or clears hooks does not
  // deadlock on the non-recursive mutex.
  if (hook) hook();
}

void set_fault_hook(commit::FaultHook hook) {
  std::lock_guard<std::mutex> lock(hook_mutex());
  installed() = std::move(hook);
}

void clear_fault_hook() { set_fault_hook({}); }

commit::FaultHook fault_hook() {
  std::lock_guard<std::mutex> lock(hook_mutex());
  return installed();
}

}  // namespace jeq::runtime::commit_seam
