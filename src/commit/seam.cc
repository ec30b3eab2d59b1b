/*
 * Keeps one process-wide hook with its context in two atomics, which reach() loads and calls on
 * the reaching thread.
 */
#include "commit/seam.h"

#include <atomic>

namespace jeq::commit::seam {

namespace {
std::atomic<Hook> g_hook{nullptr};
std::atomic<void*> g_context{nullptr};
}  // namespace

void set(Hook hook, void* context) {
  // Stored before the hook, so a reach() that loads the new hook finds its context already in
  // place.
  g_context.store(context);
  g_hook.store(hook);
}

void clear() { g_hook.store(nullptr); }

void reach(std::string_view point, uint64_t* count) {
  Hook h = g_hook.load(std::memory_order_acquire);
  if (h != nullptr) h(g_context.load(), point, count);
}

}  // namespace jeq::commit::seam
