/*
 * Keeps a process-wide table of named steps due to fail, filled by the testing calls and used up
 * one check at a time.
 */
#include "host/fault.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace jeq::host {

namespace {

std::atomic<bool> g_armed{false};
std::mutex g_mu;
struct Armed {
  int skip = 0;
  int times = 0;
};
std::map<std::string, Armed, std::less<>> g_faults;  // guarded by g_mu

}  // namespace

bool fault_injected(std::string_view step) {
  // Relaxed order is enough: the flag only hints, and the table itself is read under the mutex.
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_faults.find(step);
  if (it == g_faults.end()) return false;
  // With skip 2 and times 1, two checks pass, the third fails and erases the entry.
  if (it->second.skip > 0) {
    --it->second.skip;
    return false;
  }
  if (--it->second.times <= 0) g_faults.erase(it);
  g_armed.store(!g_faults.empty(), std::memory_order_relaxed);
  return true;
}

void testing::inject_fault(std::string_view step, int times, int skip) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_faults[std::string(step)] = Armed{skip, times};
  g_armed.store(true, std::memory_order_relaxed);
}

void testing::clear_faults() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_faults.clear();
  g_armed.store(false, std::memory_order_relaxed);
}

}  // namespace jeq::host
